// What a task needs to continue a download in a later session: the remote file's identity as the
// server described it, and the progress of every byte range. The task store keeps it as one line of
// printable ASCII (no spaces, quotes, backslashes or line breaks), so any store format can hold it.
// The line carries its own checksum: a damaged record reads as no record, and the download starts
// again from 0 instead of splicing unknown bytes into the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/haulcore/segment_planner.h"

namespace haulcore {

// Validators longer than this are not kept (servers send a few dozen bytes).
constexpr size_t kMaxValidatorLength = 512;
constexpr size_t kMaxRecordSegments = 4096;

struct ResumeRecord {
  int64_t total = -1;        // -1: size unknown
  bool ranges = false;       // the server answered a range request exactly
  std::string etag;          // as sent, quotes and W/ included; empty when none
  std::string lastModified;  // as sent; empty when none
  std::vector<SegmentProgress> segments;

  int64_t Written() const;
  bool operator==(const ResumeRecord&) const = default;
};

std::string SerializeResume(const ResumeRecord& record);
// nullopt for anything that is not a record this engine wrote intact.
std::optional<ResumeRecord> ParseResume(std::string_view text);

uint32_t Crc32(std::string_view bytes);

}  // namespace haulcore
