/*
 * Builds the listed rows and tick flags of a seed's files and keeps the count and total size of
 * the ticked ones in step. Both factories start with every flag at 0 and then tick rows through
 * SetChecked, as CheckAll and Invert do, so the totals change in one place.
 */
#include "downloader/dialogs/seed_selection.h"

namespace pd {

namespace {
constexpr int32_t kPreselected = 1;
constexpr int32_t kHidden = 3;
} // namespace

SeedSelection SeedSelection::ForNewTask(std::vector<SeedEntry> files) {
    SeedSelection s;
    s.files_ = std::move(files);
    s.flags_.assign(s.files_.size(), 0);
    for (size_t i = 0; i < s.files_.size(); ++i) {
        if (s.files_[i].kind == kHidden)
            continue;
        // Rows are numbered apart from files: kinds 1, 3, 2 give rows_ = {0, 2}, with row 0 ticked
        // and file 1 keeping its flag 0.
        s.rows_.push_back(i);
        if (s.files_[i].kind == kPreselected)
            s.SetChecked(s.rows_.size() - 1, true);
    }
    return s;
}

SeedSelection SeedSelection::ForProperties(std::vector<SeedEntry> files, const std::vector<int32_t>& flags) {
    SeedSelection s;
    s.files_ = std::move(files);
    s.flags_.assign(s.files_.size(), 0);
    for (size_t i = 0; i < s.files_.size() && i < flags.size(); ++i) {
        if (flags[i] != 1)
            continue;
        s.rows_.push_back(i);
        s.SetChecked(s.rows_.size() - 1, true);
    }
    return s;
}

void SeedSelection::SetChecked(size_t r, bool on) {
    // The bounds test must come first, because checked(r) indexes rows_ unguarded. Skipping an
    // unchanged state keeps a repeated tick from adding the same file's size twice.
    if (r >= rows_.size() || checked(r) == on)
        return;
    const size_t file = rows_[r];
    flags_[file] = on ? 1 : 0;
    if (on) {
        ++selectedCount_;
        selectedSize_ += files_[file].size;
    } else {
        --selectedCount_;
        selectedSize_ -= files_[file].size;
    }
}

void SeedSelection::CheckAll() {
    for (size_t r = 0; r < rows_.size(); ++r)
        SetChecked(r, true);
}

void SeedSelection::Invert() {
    for (size_t r = 0; r < rows_.size(); ++r)
        SetChecked(r, !checked(r));
}

} // namespace pd
