// The BT dialog's selection rules on their own: which files are listed and ticked for each kind the
// engine gives, the flags kept by file index past hidden files, and counts that never drift when a
// row is set to the state it already has.
#include <gtest/gtest.h>

#include "downloader/dialogs/seed_selection.h"

namespace pd {
namespace {

std::vector<SeedEntry> Files(std::initializer_list<std::pair<int32_t, uint64_t>> kindsAndSizes) {
    std::vector<SeedEntry> files;
    for (auto [kind, size] : kindsAndSizes)
        files.push_back({u"f" + std::u16string(1, char16_t(u'0' + files.size())), size, kind});
    return files;
}

TEST(SeedSelection, NewTaskListsAndTicksByKind) {
    struct Case {
        const char* what;
        std::vector<SeedEntry> files;
        size_t rows;
        std::vector<int32_t> flags;
        uint64_t size;
    } cases[] = {
        {"preselected, unselected, hidden, unknown",
         Files({{1, 10}, {2, 20}, {3, 40}, {7, 80}}),
         3,
         {1, 0, 0, 0},
         10},
        {"all unselected: nothing ticked, 0 bytes", Files({{2, 5}, {2, 6}}), 2, {0, 0}, 0},
        {"all hidden: an empty list", Files({{3, 5}}), 0, {0}, 0},
        {"no files", {}, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SeedSelection s = SeedSelection::ForNewTask(c.files);
        EXPECT_EQ(s.fileCount(), c.files.size());
        EXPECT_EQ(s.rowCount(), c.rows);
        EXPECT_EQ(s.flags(), c.flags);
        EXPECT_EQ(s.selectedSize(), c.size);
    }
}

TEST(SeedSelection, RowsMapToTheirFilesPastHiddenOnesAndCountsStayTrue) {
    SeedSelection s = SeedSelection::ForNewTask(Files({{1, 1}, {3, 2}, {2, 4}, {1, 8}}));
    ASSERT_EQ(s.rowCount(), 3u);
    EXPECT_EQ(s.row(1).name, u"f2");
    s.SetChecked(1, true);
    s.SetChecked(1, true); // the same state again changes nothing
    EXPECT_EQ(s.flags(), (std::vector<int32_t>{1, 0, 1, 1}));
    EXPECT_EQ(s.selectedCount(), 3u);
    EXPECT_EQ(s.selectedSize(), 13u);
    s.Invert();
    EXPECT_EQ(s.selectedCount(), 0u);
    EXPECT_EQ(s.selectedSize(), 0u);
    s.Invert();
    EXPECT_EQ(s.flags(), (std::vector<int32_t>{1, 0, 1, 1})) << "反选 twice restores";
    s.SetChecked(0, false);
    s.SetChecked(0, false);
    s.SetChecked(9, true); // past the rows: ignored
    EXPECT_EQ(s.selectedCount(), 2u);
    EXPECT_EQ(s.selectedSize(), 12u);
    s.CheckAll();
    EXPECT_EQ(s.selectedCount(), 3u);
    EXPECT_EQ(s.flags(), (std::vector<int32_t>{1, 0, 1, 1})) << "the hidden file stays out";
}

TEST(SeedSelection, PropertiesListOnlyTheChosenFiles) {
    const auto files = Files({{1, 1}, {1, 2}, {3, 4}, {2, 8}, {1, 16}});
    const SeedSelection s = SeedSelection::ForProperties(files, {1, 0, 0, 1});
    ASSERT_EQ(s.rowCount(), 2u) << "a file past the task's flags counts as not chosen";
    EXPECT_EQ(s.row(0).name, u"f0");
    EXPECT_EQ(s.row(1).name, u"f3");
    EXPECT_TRUE(s.checked(0) && s.checked(1));
    EXPECT_EQ(s.selectedSize(), 9u);
    EXPECT_EQ(SeedSelection::ForProperties(files, {}).rowCount(), 0u);
}

} // namespace
} // namespace pd
