/*
 * Splits a file name at its last dot: "setup.tar.gz" gives 9, ".profile" gives 8.
 */
#include "downloader/dialogs/name_selection.h"

namespace pd {

size_t NameSelectionEnd(std::u16string_view name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0)
        return name.size();
    return dot;
}

} // namespace pd
