/*
 * Reads Content-Range, builds the Range and If-Range values of a resumed request, and judges the
 * response against what the task recorded. JudgeRangedAnswer ties these together: it sorts by
 * status, lets RemoteChanged compare size and validators, and only then checks a 206's range
 * against the one asked for. That order matters, since a 206 for another file has to come out as
 * Changed even when its range is wrong too. The functions share no state.
 */
#include "components/haulcore/core/resume_validator.h"

namespace haul {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Takes digits only, so a sign or an inner space fails. Eighteen digits fit in int64_t, so `r`
// cannot overflow, and `v` is untouched on failure.
bool ParseDecimal(std::string_view s, int64_t& v) {
    if (s.empty() || s.size() > 18)
        return false;
    int64_t r = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        r = r * 10 + (c - '0');
    }
    v = r;
    return true;
}

// Only `s` is lowered, so `prefix` must be given in lower case.
bool IEqualsPrefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    value = Trim(value);
    if (!IEqualsPrefix(value, "bytes "))
        return std::nullopt;
    value = Trim(value.substr(6));
    size_t slash = value.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view span = value.substr(0, slash);
    std::string_view total = value.substr(slash + 1);
    ContentRange r;
    if (total != "*" && !ParseDecimal(total, r.total))
        return std::nullopt;
    if (span == "*") {
        if (r.total < 0)
            return std::nullopt;
        return r;
    }
    size_t dash = span.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    if (!ParseDecimal(span.substr(0, dash), r.first) || !ParseDecimal(span.substr(dash + 1), r.last)) {
        return std::nullopt;
    }
    // `last` is inclusive: with total 100, "0-99" passes and "0-100" is refused.
    if (r.last < r.first || (r.total >= 0 && r.last >= r.total))
        return std::nullopt;
    return r;
}

std::string RangeHeaderValue(int64_t from, int64_t to) {
    std::string v = "bytes=" + std::to_string(from) + "-";
    if (to != kOpenEnd)
        v += std::to_string(to - 1);
    return v;
}

std::string IfRangeValue(const ResumeRecord& known) {
    // A weak ETag may not be used with If-Range.
    if (!known.etag.empty() && known.etag.rfind("W/", 0) != 0)
        return known.etag;
    return known.lastModified;
}

int64_t RemoteTotal(const RemoteFacts& facts) {
    // A 206's Content-Length covers only the part sent, so the full size has to come from
    // Content-Range.
    if (facts.status == 206 || facts.status == 416) {
        auto range = ParseContentRange(facts.contentRange);
        return range ? range->total : -1;
    }
    if (facts.status == 200)
        return facts.contentLength;
    return -1;
}

bool RemoteChanged(const ResumeRecord& known, const RemoteFacts& facts) {
    int64_t total = RemoteTotal(facts);
    // Sizes count only when both sides know theirs.
    if (known.total >= 0 && total >= 0 && known.total != total)
        return true;
    bool etags = !known.etag.empty() && !facts.etag.empty();
    bool dates = !known.lastModified.empty() && !facts.lastModified.empty();
    if (etags && known.etag != facts.etag)
        return true;
    if (dates && known.lastModified != facts.lastModified)
        return true;
    // The task knew the file by a validator the server no longer gives: it cannot prove sameness.
    bool knewAny = !known.etag.empty() || !known.lastModified.empty();
    // At least one validator must have been compared. A task that recorded none is judged by size
    // alone.
    return knewAny && !etags && !dates;
}

RangeAnswer JudgeRangedAnswer(const ResumeRecord& known, int64_t from, int64_t to, const RemoteFacts& facts) {
    if (facts.status == 416)
        return RangeAnswer::Changed;
    if (facts.status != 200 && facts.status != 206)
        return RangeAnswer::Other;
    if (RemoteChanged(known, facts))
        return RangeAnswer::Changed;
    if (facts.status == 200)
        return RangeAnswer::Ignored;

    auto range = ParseContentRange(facts.contentRange);
    if (!range || range->first != from)
        return RangeAnswer::Wrong;
    // An open request must run to the last byte of a known total. A bounded one ends at to - 1, or
    // earlier at the end of the file: to = 1000 with total 800 expects last = 799.
    if (to == kOpenEnd) {
        if (range->total < 0 || range->last != range->total - 1)
            return RangeAnswer::Wrong;
    } else if (range->last != ((range->total >= 0 && to > range->total) ? range->total : to) - 1) {
        // A range past the end is answered up to the last byte.
        return RangeAnswer::Wrong;
    }
    // Content-Length is optional, but when given it must match the range: 100-199 is 100 bytes.
    if (facts.contentLength >= 0 && facts.contentLength != range->last - range->first + 1) {
        return RangeAnswer::Wrong;
    }
    return RangeAnswer::Exact;
}

} // namespace haul
