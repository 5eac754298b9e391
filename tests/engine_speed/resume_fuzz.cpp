// Outside input reaching the resume code: stored records (a damaged store), and the Content-Range,
// Retry-After and date headers of any server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "components/haulcore/resume_record.h"
#include "components/haulcore/resume_retry.h"
#include "components/haulcore/resume_validator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rec = haulcore::ParseResume(text)) {
    // A record that parses is exactly what serialising it gives, and its progress fits the file.
    if (haulcore::SerializeResume(*rec) != text) abort();
    if (!haulcore::ValidSegments(rec->total, rec->segments)) abort();
    haulcore::SegmentPlanner plan(rec->total, rec->ranges, rec->segments, haulcore::SegmentSettings{});
    if (rec->ranges && plan.Written() != rec->Written()) abort();
  }
  if (auto cr = haulcore::ParseContentRange(text)) {
    if (cr->first >= 0 && cr->last < cr->first) abort();
  }
  haulcore::ParseRetryAfter(text, 1700000000);
  haulcore::ParseHttpDate(text);
  return 0;
}
