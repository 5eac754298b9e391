/*
 * Keeps the last-error code in a per-thread variable that starts at 0.
 */
#include "common/last_error.h"

namespace om {
namespace {
thread_local uint32_t g_last_error = 0;
}
void set_last_error(uint32_t code) {
    g_last_error = code;
}
uint32_t get_last_error() {
    return g_last_error;
}
} // namespace om
