// Which part of a proposed file name the run-or-save prompt selects, so that typing replaces the
// name and keeps the extension.
#pragma once

#include <cstddef>
#include <string_view>

namespace pd {

// End of the selection that starts at 0: just before the last ".", or the whole name when it
// has no "." or its last "." is its first character (".profile").
size_t NameSelectionEnd(std::u16string_view name);

} // namespace pd
