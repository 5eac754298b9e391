// Which files of a seed file the BT dialog lists and which of them are ticked: one flag per file
// of the seed (1 = download, the form the engine takes), the rows the list shows (the files that
// are not hidden, in seed order) and the running count and size of the ticked files.
// Portable: the dialog (bt_task_dialog.cpp) keeps one and draws its list from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pd {

struct SeedEntry {
    std::u16string name;
    uint64_t size = 0;
    int32_t kind = 0; // as the engine lists it: 1 preselected, 2 unselected, 3 hidden
};

class SeedSelection {
  public:
    SeedSelection() = default;
    // A new task: kind 3 is hidden, kind 1 ticked, any other kind listed unticked.
    static SeedSelection ForNewTask(std::vector<SeedEntry> files);
    // A task's properties: only the files whose flag is 1 are listed, all ticked; files past the
    // end of `flags` count as not chosen.
    static SeedSelection ForProperties(std::vector<SeedEntry> files, const std::vector<int32_t>& flags);

    size_t fileCount() const { return files_.size(); }
    size_t rowCount() const { return rows_.size(); }
    const SeedEntry& row(size_t r) const { return files_[rows_[r]]; }
    bool checked(size_t r) const { return flags_[rows_[r]] == 1; }
    // Ticks or unticks row `r`; a row already in that state changes nothing.
    void SetChecked(size_t r, bool on);
    void CheckAll();
    void Invert();

    size_t selectedCount() const { return selectedCount_; }
    uint64_t selectedSize() const { return selectedSize_; }
    // One flag per file of the seed, hidden files included (at their own index, 0).
    const std::vector<int32_t>& flags() const { return flags_; }

  private:
    std::vector<SeedEntry> files_;
    std::vector<size_t> rows_; // file index of each listed row
    std::vector<int32_t> flags_;
    size_t selectedCount_ = 0;
    uint64_t selectedSize_ = 0;
};

} // namespace pd
