/*
 * Cuts one folder name out of raw bytes with a forward scan and a backward trim, returning an
 * owned copy.
 */
#include "downloader/shell/settings_core.h"

namespace pd {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

std::string SaveDirFromFileBytes(std::span<const std::byte> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (size_t zero = text.find('\0'); zero != std::string_view::npos)
        text = text.substr(0, zero);
    size_t start = 0;
    // Line breaks count as space here, so blank lines are skipped too: "\r\n C:\a b \r\n" gives
    // "C:\a b".
    while (start < text.size() && IsSpace(text[start]))
        ++start;
    size_t stop = start;
    while (stop < text.size() && text[stop] != '\n' && text[stop] != '\r')
        ++stop;
    while (stop > start && IsSpace(text[stop - 1]))
        --stop;
    return std::string(text.substr(start, stop - start));
}

} // namespace pd
