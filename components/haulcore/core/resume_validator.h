// Decides whether a server's answer may continue the bytes a task already has. The rule is that
// two versions of a remote file are never spliced: progress is kept only when the server proves it
// is the same file (same size, and the same ETag or Last-Modified where the task recorded one) and
// sends exactly the bytes asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "components/haulcore/core/resume_record.h"
#include "components/haulcore/core/segment_planner.h"

namespace haul {

// "bytes first-last/total" (total -1 for "*"); "bytes */total" gives first -1.
struct ContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

// "bytes=from-" or "bytes=from-(to-1)"; `to` is exclusive, kOpenEnd for no end.
std::string RangeHeaderValue(int64_t from, int64_t to);
// The If-Range value for a resumed request: the strong ETag, else Last-Modified, else empty (then
// the request goes without If-Range and the answer's validators are checked instead).
std::string IfRangeValue(const ResumeRecord& known);

// What one response said about the remote file (headers absent: empty / -1).
struct RemoteFacts {
    int status = 0;
    std::string etag;
    std::string lastModified;
    int64_t contentLength = -1;
    std::string contentRange;
};

// The remote file's size as this response gives it (-1 unknown).
int64_t RemoteTotal(const RemoteFacts& facts);
// True when the response describes another file than the one the task recorded.
bool RemoteChanged(const ResumeRecord& known, const RemoteFacts& facts);

enum class RangeAnswer {
    Exact,   // 206 with exactly the range asked for, same file: write the body at the offset
    Ignored, // 200 for the same file: the server cannot resume; one connection from 0, no Range
    Wrong,   // 206 with another range or a broken Content-Range: never write this body
    Changed, // another file (or 416 for what the task recorded): drop progress, start from 0
    Other,   // neither 200, 206 nor 416: the caller's status handling decides
};
// Judges the answer to a request for [from, to) (to: exclusive or kOpenEnd).
RangeAnswer JudgeRangedAnswer(const ResumeRecord& known, int64_t from, int64_t to, const RemoteFacts& facts);

} // namespace haul
