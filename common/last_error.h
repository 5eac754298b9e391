// The library's failure convention: results say that something failed; the thread's last-error
// slot says why. The one code of our own marks arguments an operation rejected.
#pragma once
#include <cstdint>

namespace om {

// "wrong input parameter"
inline constexpr uint32_t kErrorWrongInputParameter = 20100001;

// The thread's last-error slot: the system's own on Windows (so callers can read it with
// GetLastError), a thread-local value in the portable build.
void set_last_error(uint32_t code);
uint32_t get_last_error();

} // namespace om
