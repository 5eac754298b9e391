// Unique names for any safe name and any set of names already taken: the result is new, safe and
// within the length limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "components/haulcore/core/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The name, then the taken names, separated by newlines; a lone newline-free input takes its
    // own name and its first few numbered forms.
    std::u16string text = om::utf8_to_utf16(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\n') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    std::u16string safe = haul::make_safe_file_name(parts[0]);
    if (safe.empty())
        return 0;
    std::vector<std::u16string> taken(parts.begin() + 1, parts.end());
    taken.push_back(safe);
    auto isTaken = [&](const std::u16string& n) {
        return std::find(taken.begin(), taken.end(), n) != taken.end();
    };
    for (int round = 0; round < 4; ++round) {
        std::u16string next = haul::unique_file_name(safe, isTaken);
        if (next.empty() || isTaken(next) || next.size() > haul::kMaxNameLength ||
            haul::make_safe_file_name(next) != next)
            __builtin_trap();
        taken.push_back(next);
    }
    return 0;
}
