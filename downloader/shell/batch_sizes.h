// Texts and looks of the batch dialog that need no window: the size texts of the total and of a
// row, the check-image cell of a row, and which of the dialog's commands are enabled.
#pragma once

#include <cstdint>
#include <string>

namespace pd {

// The total of all offered entries: "%I64dByte" below 1024, then KB, M and G with two decimals
// (divided in single precision).
std::u16string FormatBatchTotal(std::uint64_t total);
// One row's size: as the total, without the G step. A negative size (the browser did not know
// it) shows as its bytes.
std::u16string FormatBatchRowSize(std::int64_t size);

// The pointer's state over the hovered row's check box.
enum class CheckHover { Normal, Hover, Pressed, Other };

// Cell of check_standard.png: 3 checked, 0 unchecked; the hovered row moves through the hover
// cells (checked 3, 4, 5, 7; unchecked 0, 1, 2, 6).
int CheckCell(bool checked, bool hovered, CheckHover state);

struct BatchCommandStates {
    bool start = false;      // "开始下载"
    bool checkAll = false;   // "全选"
    bool uncheckAll = false; // "反选"
    bool operator==(const BatchCommandStates&) const = default;
};

// With `checked` of `rows` rows ticked.
BatchCommandStates BatchCommands(std::size_t checked, std::size_t rows);

} // namespace pd
