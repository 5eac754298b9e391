// The browser's hand-off blocks opened, locked and read or written. The data area is copied once
// under the block's lock and only the private copy is decoded, so a writer that ignores the lock
// cannot change a length between its check and its use.
#pragma once

#include <vector>

#include "downloader/shell/handoff.h"

namespace pd {

// False when the block cannot be opened or locked, or its content is malformed.
bool ReadSingleTaskRequest(SingleTaskRequest& request);
// Replaces `entries` with the block's batch; empty when the block is missing or unreadable.
void ReadBatch(std::vector<BatchEntry>& entries);
// Rewrites an existing batch block with `entries`. False for an empty list, a list that does not
// fit, or a block that does not exist or cannot be locked.
bool WriteBatch(const std::vector<BatchEntry>& entries);

} // namespace pd
