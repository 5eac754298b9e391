// Decoders and encoders of the browser's hand-off blocks. The browser (or a compromised process
// that can open the blocks) writes these bytes, so every length is checked before it is used and
// nothing is ever read outside the span given. The Win32 side copies the data area out of the
// mapping under the block's lock and hands only that private copy to these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pd {

inline constexpr char kSingleTaskBlockName[] = "_korvane_download_exch_data";
inline constexpr char kBatchBlockName[] = "_korvane_download_exch_batchdata";
inline constexpr std::uint32_t kSingleTaskDataSize = 8192;
inline constexpr std::uint32_t kBatchDataSize = 81920;

inline constexpr std::uint32_t kMaxRecordBytes = 4096;
inline constexpr std::uint32_t kMaxBatchLinkBytes = 2046;
inline constexpr std::uint32_t kMaxBatchNameBytes = 1022;

// One download with its context, as the browser hands it over.
struct SingleTaskRequest {
    std::u16string link;
    std::u16string anchorText;
    std::u16string referrer;
    std::u16string cookie;
    std::u16string saveFolder;
    bool openDirect = false;
    bool userNamed = false;
};

struct BatchEntry {
    std::u16string link;
    std::int64_t size = 0;
    std::u16string name;
    bool operator==(const BatchEntry&) const = default;
};

// UTF-16LE text of `bytes` bytes: an odd last byte becomes a code unit with high byte zero, and the
// text ends at its first zero code unit.
std::u16string DecodeBlockText(std::span<const std::byte> bytes);

// Reads the single-task data area. False on a record longer than 4096 bytes, a record that does
// not end inside the area, or an unknown key; N <= 0 is an empty request.
bool DecodeSingleTaskRequest(std::span<const std::byte> area, SingleTaskRequest& out);

// Reads the batch data area. An entry whose link or name exceeds its limit, or that ends past T or
// past the area, ends the read; the entries before it are kept. T is capped at 81920.
std::vector<BatchEntry> DecodeBatch(std::span<const std::byte> area);

// The batch image (T, then the entries). Empty when the list is empty or the image would not fit
// the block or would not read back (an entry over the reader's limits).
std::vector<std::byte> EncodeBatch(const std::vector<BatchEntry>& entries);

// A single-task data area holding the given key/value pairs in order (the browser's side; used by
// the browser simulator and tests). Empty when the pairs do not fit the 8192-byte area.
std::vector<std::byte>
EncodeSingleTaskPairs(const std::vector<std::pair<std::u16string, std::u16string>>& pairs);

} // namespace pd
