#include "repair/report_ledger.h"

#include <gtest/gtest.h>

namespace pixmend {
namespace {

const WindowId W1 = 0x100, W2 = 0x200;

TEST(ReportLedger, SamePendingItemTwiceFromOneWindow) {
    ReportLedger l;
    l.Add(7, W1, 42);
    l.Add(9, W1, 42);
    ASSERT_EQ(l.Records().size(), 1u);
    EXPECT_EQ(l.Records()[0].total, 1u);
    EXPECT_EQ(l.Records()[0].tid, 7u); // the first request's tid stays
    EXPECT_EQ(l.ItemCount(42), 2u);
    // Unregistering drops the count to 1: the item is not released, the record is gone.
    EXPECT_TRUE(l.DropWindow(W1).empty());
    EXPECT_EQ(l.ItemCount(42), 1u);
    EXPECT_TRUE(l.Empty());
}

TEST(ReportLedger, DropReleasesItemsNobodyElseWaitsFor) {
    ReportLedger l;
    l.Add(1, W1, 10);
    l.Add(1, W1, 11);
    l.Add(1, W1, 12);
    l.Add(2, W2, 11);
    EXPECT_EQ(l.DropWindow(W1), (std::vector<ItemId>{10, 12}));
    EXPECT_EQ(l.ItemCount(11), 1u);
    EXPECT_TRUE(l.DropWindow(0x999).empty()); // unknown window: nothing changes
    ASSERT_EQ(l.Records().size(), 1u);
    EXPECT_EQ(l.Records()[0].window, W2);
}

TEST(ReportLedger, OneItemTwoWindows) {
    ReportLedger l;
    l.Add(1, W1, 5);
    l.Add(2, W2, 5);
    l.TakeReportPass();
    EXPECT_EQ(l.Complete(5, true, u"C:\\f\\a.png"), (std::vector<WindowId>{W1, W2}));
    // The identifier stays pending until it is removed per window.
    EXPECT_EQ(l.Records()[0].pending.size(), 1u);
    l.RemovePending(W1, 5);
    l.RemovePending(W2, 5);
    auto pass = l.TakeReportPass();
    ASSERT_EQ(pass.size(), 2u);
    for (const auto& u : pass) {
        EXPECT_EQ(u.total, 1u);
        EXPECT_EQ(u.repaired, 1u);
        EXPECT_EQ(u.imagePaths, (std::vector<std::u16string>{u"C:\\f\\a.png"}));
    }
    EXPECT_TRUE(l.TakeReportPass().empty());        // nothing changed since
    EXPECT_TRUE(l.Complete(5, true, u"x").empty()); // nobody waits any more
}

TEST(ReportLedger, FailuresAndReportPasses) {
    ReportLedger l;
    l.CountFailure(W1); // no record yet: nothing
    EXPECT_TRUE(l.Empty());
    l.Add(3, W1, 1);
    l.Add(3, W1, 2);
    l.CountFailure(W1);
    l.Complete(1, false, u"");
    l.RemovePending(W1, 1);
    // Still waiting for item 2: written in every pass with the current counters.
    auto first = l.TakeReportPass();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].total, 2u);
    EXPECT_EQ(first[0].repaired, 0u);
    EXPECT_EQ(first[0].unrepaired, 2u);
    EXPECT_TRUE(first[0].imagePaths.empty()); // failed items have no image
    EXPECT_EQ(l.TakeReportPass().size(), 1u);
    l.Complete(2, true, u"p2");
    l.RemovePending(W1, 2);
    auto last = l.TakeReportPass();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].repaired, 1u);
    EXPECT_EQ(last[0].imagePaths, (std::vector<std::u16string>{u"p2"}));
    EXPECT_TRUE(l.TakeReportPass().empty());
    EXPECT_TRUE(l.Records()[0].reported);
}

TEST(ReportLedger, APassIsOnlyDoneOnceCommittedAndMayTakeImagesInParts) {
    ReportLedger l;
    l.Add(4, W1, 1);
    l.Add(4, W1, 2);
    l.Add(4, W1, 3);
    l.Add(6, W2, 4);
    l.Complete(1, true, u"a");
    l.Complete(2, false, u"");
    l.Complete(3, true, u"c");
    l.Complete(4, true, u"d");
    for (ItemId id : {1, 2, 3})
        l.RemovePending(W1, id);
    l.RemovePending(W2, 4);
    // A pass that was not written changes nothing.
    auto all = l.PeekReportPass();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].imagePaths, (std::vector<std::u16string>{u"a", u"c"}));
    EXPECT_EQ(l.PeekReportPass().size(), 2u);
    // Two images fit: the oldest two go, the third waits for the next pass with its record.
    auto part = l.PeekReportPass(2);
    ASSERT_EQ(part.size(), 2u);
    EXPECT_EQ(part[0].imagePaths, (std::vector<std::u16string>{u"a", u"c"}));
    EXPECT_TRUE(part[1].imagePaths.empty());
    EXPECT_EQ(part[1].repaired, 1u);
    l.CommitReportPass(2);
    EXPECT_TRUE(l.Records()[0].reported);
    EXPECT_FALSE(l.Records()[1].reported);
    auto rest = l.TakeReportPass();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].tid, 6u);
    EXPECT_EQ(rest[0].imagePaths, (std::vector<std::u16string>{u"d"}));
    EXPECT_TRUE(l.TakeReportPass().empty());
}

TEST(ReportLedger, ForwardPendingListsRecordsOfTheWindow) {
    ReportLedger l;
    EXPECT_TRUE(l.ForwardPending(W1).empty());
    l.Add(1, W1, 8);
    l.Add(1, W1, 9);
    l.Add(1, W2, 4);
    EXPECT_EQ(l.ForwardPending(W1), (std::vector<std::vector<ItemId>>{{8, 9}}));
}

TEST(ReportLedger, IdleNeedsTwoQuietChecks) {
    ReportLedger fresh;
    EXPECT_EQ(fresh.IdleCheck(), IdleAction::Shutdown); // no request ever came

    ReportLedger l;
    l.Add(1, W1, 1);
    EXPECT_EQ(l.IdleCheck(), IdleAction::StayBusy);
    l.Complete(1, true, u"p");
    l.RemovePending(W1, 1);
    EXPECT_EQ(l.IdleCheck(), IdleAction::ClearBusy);
    l.Add(1, W1, 2); // a request in the quiet period
    l.Complete(2, true, u"p");
    l.RemovePending(W1, 2);
    EXPECT_EQ(l.IdleCheck(), IdleAction::ClearBusy);
    EXPECT_EQ(l.IdleCheck(), IdleAction::Shutdown);
}

TEST(ReportBlock, StartTextStopsAtNulAndBlockEnd) {
    std::vector<std::uint8_t> block(kReportBlockSize, 0);
    const std::u16string doc = u"<root><node tid=\"1\"/></root>";
    for (std::size_t i = 0; i < doc.size(); ++i) {
        block[4 + 2 * i] = static_cast<std::uint8_t>(doc[i]);
        block[5 + 2 * i] = static_cast<std::uint8_t>(doc[i] >> 8);
    }
    EXPECT_EQ(ReportStartText(block.data(), block.size()), doc);
    // A block filled to the end with no NUL: the text stops at the block's end.
    std::fill(block.begin(), block.end(), 0x41);
    EXPECT_EQ(ReportStartText(block.data(), block.size()).size(), (kReportBlockSize - 4) / 2);
    EXPECT_EQ(ReportStartText(block.data(), 5), u"");
}

TEST(ReportBlock, WriteRespectsTheUnitLimit) {
    std::vector<std::uint8_t> block(kReportBlockSize, 0xFF);
    EXPECT_TRUE(WriteReportText(block.data(), block.size(), u"<root/>"));
    EXPECT_EQ(block[0], '<');
    EXPECT_EQ(block[1], 0);
    for (int i = 14; i < 18; ++i)
        EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(block[18], 0xFF);

    const std::u16string longest(kReportMaxUnits - 1, u'x');
    std::fill(block.begin(), block.end(), 0xFF);
    EXPECT_TRUE(WriteReportText(block.data(), block.size(), longest));
    EXPECT_EQ(block[2 * longest.size() + 3], 0); // the four zero bytes end inside the block
    EXPECT_EQ(block[2 * longest.size() + 4], 0xFF);
    std::fill(block.begin(), block.end(), 0xFF);
    EXPECT_FALSE(WriteReportText(block.data(), block.size(), std::u16string(kReportMaxUnits, u'x')));
    EXPECT_EQ(block[0], 0xFF); // nothing written
}

} // namespace
} // namespace pixmend
