// Judging a server's answer to a ranged request, on any headers: a body is written at an offset
// only when the answer proves it holds exactly the bytes asked for, of the same file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "components/haulcore/core/resume_validator.h"

namespace {

// Splits the input at its first three zero bytes into the validators and Content-Range.
std::string_view Field(std::string_view& rest) {
    size_t zero = rest.find('\0');
    std::string_view field = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace haul;
    int64_t numbers[4] = {};
    if (size < sizeof numbers + 2)
        return 0;
    std::memcpy(numbers, data, sizeof numbers);
    std::string_view rest(reinterpret_cast<const char*>(data) + sizeof numbers, size - sizeof numbers);
    const int statuses[] = {200, 206, 416, 301, 500};
    RemoteFacts facts;
    facts.status = statuses[static_cast<uint8_t>(rest[0]) % 5];
    const uint8_t shape = static_cast<uint8_t>(rest[1]);
    rest.remove_prefix(2);
    ResumeRecord known;
    known.total = (shape & 1) ? -1 : numbers[0] % (int64_t{1} << 50);
    known.etag = std::string(Field(rest));
    facts.etag = (shape & 2) ? known.etag : std::string(Field(rest));
    facts.lastModified = std::string(Field(rest));
    facts.contentRange = std::string(rest);
    facts.contentLength = numbers[1] % (int64_t{1} << 50);
    const int64_t from = numbers[2] < 0 ? 0 : numbers[2] % (int64_t{1} << 50);
    const int64_t to =
        (shape & 4) ? kOpenEnd : from + 1 + (numbers[3] < 0 ? 0 : numbers[3] % (int64_t{1} << 40));

    const RangeAnswer answer = JudgeRangedAnswer(known, from, to, facts);
    if (answer != RangeAnswer::Exact)
        return 0;
    auto range = ParseContentRange(facts.contentRange);
    if (facts.status != 206 || !range || range->first != from || range->last < range->first ||
        RemoteChanged(known, facts))
        __builtin_trap();
    if (to != kOpenEnd && range->last >= to)
        __builtin_trap(); // more bytes than were asked for
    if (range->total >= 0 && range->last >= range->total)
        __builtin_trap();
    if (facts.contentLength >= 0 && facts.contentLength != range->last - range->first + 1)
        __builtin_trap();
    return 0;
}
