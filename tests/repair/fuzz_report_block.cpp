// The report block is written by the browser too: reading the starting document must stay inside
// the block whatever it holds.
#include "repair/report_ledger.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> block(data, data + size); // exact size, so ASan sees any overrun
    auto text = pixmend::ReportStartText(block.data(), block.size());
    if (!text.empty() && text.size() * 2 + 4 > block.size())
        __builtin_trap();
    pixmend::WriteReportText(block.data(), block.size(), text);
    return 0;
}
