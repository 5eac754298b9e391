/*
 * Forwards the last-error calls to the calling thread's own Windows slot.
 */
#include <windows.h>

#include "common/last_error.h"

namespace om {
void set_last_error(uint32_t code) {
    ::SetLastError(code);
}
uint32_t get_last_error() {
    return ::GetLastError();
}
} // namespace om
