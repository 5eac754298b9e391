// The report's bookkeeping under any order of requests, completions, dropped windows and report
// passes, some of which the writer could not write: every image path of a window that still
// exists is reported exactly once and in order, and a pass that was not written loses nothing.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "repair/report_ledger.h"

using namespace pixmend;

namespace {
std::u16string Number(int n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReportLedger ledger;
    std::map<WindowId, std::deque<std::u16string>> expected; // paths not yet reported
    int made = 0;
    auto pass = [&](size_t limit, bool written) {
        std::vector<WindowId> order;
        for (const auto& r : ledger.Records())
            if (!r.reported)
                order.push_back(r.window);
        auto updates = ledger.PeekReportPass(limit);
        if (updates.size() != order.size())
            __builtin_trap();
        size_t images = 0;
        for (size_t i = 0; i < updates.size(); ++i) {
            auto& queue = expected[order[i]];
            if (updates[i].imagePaths.size() > queue.size())
                __builtin_trap();
            for (size_t k = 0; k < updates[i].imagePaths.size(); ++k)
                if (updates[i].imagePaths[k] != queue[k])
                    __builtin_trap(); // out of order, duplicated or made up
            images += updates[i].imagePaths.size();
        }
        if (images > limit)
            __builtin_trap();
        if (!written)
            return;
        ledger.CommitReportPass(limit);
        for (size_t i = 0; i < updates.size(); ++i)
            expected[order[i]].erase(expected[order[i]].begin(),
                                     expected[order[i]].begin() +
                                         static_cast<long>(updates[i].imagePaths.size()));
    };
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t op = data[i] % 7, arg = data[i + 1];
        const WindowId window = 1 + arg % 4;
        const ItemId id = arg % 8;
        switch (op) {
        case 0:
            ledger.Add(arg >> 4, window, id);
            break;
        case 1: {
            const bool success = arg & 0x80;
            // Every path is new: a repeated one would hide a duplicate.
            const std::u16string path = success ? u"p" + Number(made++) : u"";
            for (WindowId w : ledger.Complete(id, success, path))
                if (!path.empty())
                    expected[w].push_back(path);
            break;
        }
        case 2:
            ledger.RemovePending(window, id);
            break;
        case 3:
            ledger.CountFailure(window);
            break;
        case 4:
            ledger.DropWindow(window);
            expected.erase(window);
            break;
        case 5:
            pass(arg % 4 == 3 ? SIZE_MAX : arg % 4, arg & 0x80);
            break;
        default:
            ledger.IdleCheck();
            break;
        }
    }
    // Passes that are written, one image at a time, report everything that is left.
    for (int guard = 0; guard < 10000; ++guard) {
        bool left = false;
        for (const auto& [w, q] : expected)
            left = left || !q.empty();
        if (!left)
            return 0;
        pass(1, true);
    }
    __builtin_trap();
}
