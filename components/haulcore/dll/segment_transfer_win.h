// Several connections for one HTTP(S) file: each reads one byte range into its place in the
// temporary file, a connection that finishes takes over half of the largest range still being
// read, and kept-alive connections carry the next ranges. Bytes count as done only after the
// file was flushed (see flush_policy.h), so the store never records a byte the disk does not hold.
//
// Runs on the task's worker thread, which it joins by further threads for the extra connections
// (each waits on the network core, which carries every socket on its own threads); returns when
// the file is complete, the run stopped, or the ranges cannot go on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/haulcore/core/resume_record.h"
#include "components/haulcore/core/resume_retry.h"
#include "components/haulcore/dll/engine_core.h"
#include "components/haulcore/dll/web_request_win.h"

namespace haul {

struct SegmentedJob {
    Task* task = nullptr;
    uint64_t runId = 0;
    HANDLE file = INVALID_HANDLE_VALUE; // the temporary file, opened for writing
    WebCalls* calls = nullptr;          // the run's calls: aborting them stops every connection
    net::Url url;                       // the final address (after redirects)
    std::vector<net::Header> headers;   // Referer, Cookie, Authorization as the first request had them
    haul::ResumeRecord known;           // total, ETag and Last-Modified of the file being read
    int connections = 8;
    int retries = 10;
    int lowSpeedSeconds = 30;
};

enum class SegmentedEnd {
    Complete,       // every byte is in the file and counted
    Cancelled,      // the run was paused, deleted or shut down
    Transient,      // connections gave up on retryable failures
    Fatal,          // a failure that retrying cannot mend (4xx, certificate, full disk)
    RangesUnusable, // the server stopped honouring ranges, or answered other ranges than asked
    Changed,        // the server now has another file
};

struct SegmentedResult {
    SegmentedEnd end = SegmentedEnd::Transient;
    haul::Failure failure = haul::Failure::Other;
    std::optional<int64_t> retryAfterMs;
};

// Whether a file of this size gets more than one connection.
bool WorthSegmenting(int64_t total, int connections);

// The first request of a download that may use several connections asks for this many bytes:
// enough for a small file, and little enough that no connection has to drop a long unread body.
constexpr int64_t kLeadBytes = int64_t{4} << 20;

// `lead` is the answer to "bytes=leadFrom-(leadEnd-1)" that found the server taking ranges; its
// body feeds the first range. It is released when no longer needed.
SegmentedResult ReadSegmented(const SegmentedJob& job, std::unique_ptr<WebRequest>& lead, int64_t leadFrom,
                              int64_t leadEnd);

// The failure a network core error stands for (Cancelled when the run was stopped).
SegmentedResult NetFailure(net::NetError error, bool stopped);

} // namespace haul
