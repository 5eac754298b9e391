/*
 * Turns byte counts into the batch dialog's size texts and maps tick and pointer states to an
 * image cell and to enabled commands. The two formatters pick a unit by range and share the same
 * helpers, and nothing here keeps state between calls.
 */
#include "downloader/shell/batch_sizes.h"

#include <cinttypes>
#include <cstdio>

namespace pd {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

std::u16string Widen(const char* text) {
    std::u16string out;
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

// 1536 bytes with the KiB unit give "1.50KB". The unit is chosen before rounding, so 1048575 bytes
// read "1024.00KB".
std::u16string Scaled(std::uint64_t bytes, std::uint64_t unit, const char* suffix) {
    char text[64];
    const float value = static_cast<float>(bytes) / static_cast<float>(unit);
    std::snprintf(text, sizeof text, "%.2f%s", static_cast<double>(value), suffix);
    return Widen(text);
}

std::u16string Bytes(std::int64_t bytes) {
    char text[40];
    std::snprintf(text, sizeof text, "%" PRId64 "Byte", bytes);
    return Widen(text);
}

} // namespace

std::u16string FormatBatchTotal(std::uint64_t total) {
    if (total < kKiB)
        return Bytes(static_cast<std::int64_t>(total));
    if (total < kMiB)
        return Scaled(total, kKiB, "KB");
    if (total < kGiB)
        return Scaled(total, kMiB, "M");
    return Scaled(total, kGiB, "G");
}

std::u16string FormatBatchRowSize(std::int64_t size) {
    // The comparison must stay signed: as an unsigned number, -1 would be huge and take the M
    // branch.
    if (size < static_cast<std::int64_t>(kKiB))
        return Bytes(size);
    const auto bytes = static_cast<std::uint64_t>(size);
    if (bytes < kMiB)
        return Scaled(bytes, kKiB, "KB");
    return Scaled(bytes, kMiB, "M");
}

int CheckCell(bool checked, bool hovered, CheckHover state) {
    if (!hovered)
        return checked ? 3 : 0;
    static constexpr int kChecked[] = {3, 4, 5, 7};
    static constexpr int kUnchecked[] = {0, 1, 2, 6};
    // The enum's order is the index into both tables, so the two must change together.
    const auto index = static_cast<int>(state);
    return checked ? kChecked[index] : kUnchecked[index];
}

// With 2 of 3 rows ticked all three commands are on; with 3 of 3 checking all is off.
BatchCommandStates BatchCommands(std::size_t checked, std::size_t rows) {
    return {checked > 0, checked != rows, checked > 0};
}

} // namespace pd
