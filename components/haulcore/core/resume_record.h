// What a task knows about the remote file it is continuing: the identity the server gave it
// (size, ETag, Last-Modified). The bytes already on disk are kept by the task store as byte ranges
// of the file; SegmentsFromDone (segment_planner.h) turns those into the ranges to continue.
#pragma once

#include <cstdint>
#include <string>

namespace haul {

struct ResumeRecord {
    int64_t total = -1;       // -1: size unknown
    std::string etag;         // as sent, quotes and W/ included; empty when none
    std::string lastModified; // as sent; empty when none

    bool operator==(const ResumeRecord&) const = default;
};

} // namespace haul
