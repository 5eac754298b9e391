// Range planning: how a file is cut for several connections, how a freed connection steals work,
// and that persisted progress never counts a byte that was not written.
#include "components/haulcore/core/segment_planner.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

using haul::kOpenEnd;
using haul::SegmentPlanner;
using haul::SegmentProgress;
using haul::SegmentSettings;
using haul::ValidSegments;

namespace {

constexpr int64_t kMiB = 1 << 20;

// Writes `n` bytes (or what the range still allows) for worker `id`; returns bytes written.
int64_t Write(SegmentPlanner& p, int id, int64_t n, std::vector<int>* cover = nullptr) {
    int64_t ok = p.Claim(id, n);
    if (cover) {
        for (int64_t i = 0; i < ok; ++i)
            (*cover)[p.Offset(id) + i]++;
    }
    p.Commit(id, ok);
    return ok;
}

} // namespace

TEST(SegmentPlanner, InitialCutFollowsSizeAndLimits) {
    struct Row {
        int64_t total;
        bool ranges;
        int maxConn;
        int64_t minSeg;
        int expectAssignments;
    } rows[] = {
        {100 * kMiB, true, 8, kMiB, 8},                                  // big file: every connection
        {3 * kMiB, true, 8, kMiB, 3},                                    // cut no finer than the minimum
        {kMiB + 5, true, 8, kMiB, 1},                                    // small file: one connection
        {500, true, 8, kMiB, 1},        {100 * kMiB, false, 8, kMiB, 1}, // no ranges: one connection from 0
        {100 * kMiB, true, 1, kMiB, 1},                                  // the setting caps connections
        {100 * kMiB, true, 3, kMiB, 3}, {-1, true, 8, kMiB, 1},          // unknown size: one open range
        {0, true, 8, kMiB, 0},                                           // empty file: nothing to fetch
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.total);
        SegmentPlanner p(r.total, r.ranges, SegmentSettings{r.maxConn, r.minSeg});
        int got = 0;
        int64_t expectFrom = 0;
        while (auto a = p.Acquire()) {
            EXPECT_EQ(a->from, expectFrom) << "ranges are handed out in order and tile the file";
            expectFrom = a->to;
            ++got;
            ASSERT_LE(got, 64);
        }
        EXPECT_EQ(got, r.expectAssignments);
        if (r.total > 0)
            EXPECT_EQ(expectFrom, r.total);
        if (r.total < 0)
            EXPECT_EQ(expectFrom, kOpenEnd);
        EXPECT_EQ(p.Complete(), r.total == 0);
    }
}

TEST(SegmentPlanner, FreedConnectionStealsHalfOfLargestRemainder) {
    SegmentPlanner p(16 * kMiB, true, SegmentSettings{2, kMiB});
    auto a = p.Acquire();
    auto b = p.Acquire();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->from, 8 * kMiB);
    // a finishes; b has read 2 MiB of its 8.
    EXPECT_EQ(Write(p, a->id, 8 * kMiB), 8 * kMiB);
    EXPECT_EQ(p.Claim(a->id, 1), 0) << "a range that is done gives nothing more";
    p.Release(a->id);
    Write(p, b->id, 2 * kMiB);
    auto c = p.Acquire();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->from, 13 * kMiB) << "far half of b's 6 MiB remainder";
    EXPECT_EQ(c->to, 16 * kMiB);
    // b may still finish its (shortened) part exactly, and no further.
    EXPECT_EQ(Write(p, b->id, 10 * kMiB), 3 * kMiB);
    EXPECT_EQ(p.Claim(b->id, 1), 0);
    EXPECT_FALSE(p.Complete());
    Write(p, c->id, 3 * kMiB);
    EXPECT_TRUE(p.Complete());
    EXPECT_EQ(p.Written(), 16 * kMiB);
}

TEST(SegmentPlanner, NoStealBelowTwiceTheMinimumNorPastTheConnectionLimit) {
    SegmentPlanner p(4 * kMiB, true, SegmentSettings{4, kMiB});
    std::vector<SegmentPlanner::Assignment> as;
    while (auto a = p.Acquire())
        as.push_back(*a);
    ASSERT_EQ(as.size(), 4u);
    EXPECT_FALSE(p.Acquire()) << "limit reached";
    Write(p, as[0].id, kMiB);
    p.Release(as[0].id);
    EXPECT_FALSE(p.Acquire()) << "1 MiB remainders are not split below the minimum";
}

TEST(SegmentPlanner, InFlightClaimIsNeverStolen) {
    // One recorded range, so a single connection reads all of it until another one asks.
    std::vector<SegmentProgress> one = {{0, 8 * kMiB, 0}};
    for (int64_t claim : {5 * kMiB, 3 * kMiB}) {
        SegmentPlanner p(8 * kMiB, true, one, SegmentSettings{2, 2 * kMiB});
        auto a = p.Acquire();
        ASSERT_TRUE(a);
        EXPECT_EQ(p.Claim(a->id, claim), claim);
        auto b = p.Acquire();
        if (claim == 5 * kMiB) {
            EXPECT_FALSE(b) << "3 MiB beyond the claim cannot give two 2 MiB halves";
        } else {
            ASSERT_TRUE(b);
            EXPECT_GE(b->from, claim + 2 * kMiB) << "the split falls past the bytes being written";
            EXPECT_EQ(b->to, 8 * kMiB);
        }
        p.Commit(a->id, claim);
        EXPECT_EQ(p.Written(), claim);
    }
}

TEST(SegmentPlanner, ShortWriteCountsOnlyWhatReachedTheFile) {
    SegmentPlanner p(4 * kMiB, true, SegmentSettings{1, kMiB});
    auto a = p.Acquire();
    ASSERT_TRUE(a);
    EXPECT_EQ(p.Claim(a->id, 64 * 1024), 64 * 1024);
    p.Commit(a->id, 1000); // the disk took 1000 bytes
    EXPECT_EQ(p.Written(), 1000);
    EXPECT_EQ(p.Offset(a->id), 1000);
    p.Commit(a->id, 5000); // no open claim: nothing more is counted
    EXPECT_EQ(p.Written(), 1000);
    p.Release(a->id);
    auto again = p.Acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->from, 1000) << "a restart continues at the first byte not on disk";
}

TEST(SegmentPlanner, RandomSchedulesWriteEveryByteExactlyOnce) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        int64_t total = 1 + rng() % (3 * 1024 * 1024);
        SegmentSettings settings{1 + static_cast<int>(rng() % 8),
                                 static_cast<int64_t>(16 * 1024 + rng() % 200000)};
        SegmentPlanner p(total, true, settings);
        std::vector<int> cover(total, 0);
        std::vector<int> active;
        for (int step = 0; step < 100000 && !p.Complete(); ++step) {
            if (auto a = p.Acquire())
                active.push_back(a->id);
            if (active.empty())
                break;
            size_t k = rng() % active.size();
            int id = active[k];
            int64_t got = Write(p, id, 1 + rng() % 70000, &cover);
            bool drop = rng() % 50 == 0; // a connection fails now and then
            if (got == 0 || drop) {
                p.Release(id);
                active.erase(active.begin() + k);
            }
            // A crash at any step: the snapshot tiles the file and counts only written bytes.
            if (step % 97 == 0) {
                auto snap = p.Snapshot();
                ASSERT_TRUE(ValidSegments(total, snap));
                for (const SegmentProgress& s : snap) {
                    for (int64_t i = s.begin; i < s.Next(); ++i)
                        ASSERT_EQ(cover[i], 1) << i;
                }
            }
        }
        ASSERT_TRUE(p.Complete());
        for (int64_t i = 0; i < total; ++i)
            ASSERT_EQ(cover[i], 1) << i;
        EXPECT_EQ(p.Written(), total);
        EXPECT_EQ(p.Snapshot().size(), 1u) << "complete neighbours merge";
    }
}

TEST(SegmentPlanner, RestoredProgressContinuesEveryRange) {
    std::vector<SegmentProgress> rec = {
        {0, 4 * kMiB, 4 * kMiB}, {4 * kMiB, 8 * kMiB, 100}, {8 * kMiB, 12 * kMiB, 0}};
    SegmentPlanner p(12 * kMiB, true, rec, SegmentSettings{8, kMiB});
    EXPECT_EQ(p.Written(), 4 * kMiB + 100);
    std::map<int64_t, int64_t> froms;
    while (auto a = p.Acquire())
        froms[a->from] = a->to;
    ASSERT_GE(froms.size(), 2u);
    EXPECT_EQ(froms.begin()->first, 4 * kMiB + 100);
    EXPECT_TRUE(froms.count(8 * kMiB) || froms.count(4 * kMiB + 100));

    // A record that does not fit the file (or a server without ranges) starts over.
    std::vector<SegmentProgress> bad = {{0, 5, 5}, {6, 10, 0}};
    SegmentPlanner q(10, true, bad, SegmentSettings{});
    EXPECT_EQ(q.Written(), 0);
    SegmentPlanner r(12 * kMiB, false, rec, SegmentSettings{});
    EXPECT_EQ(r.Written(), 0);
}

TEST(SegmentPlanner, UnknownSizeEndsAtEndOfBodyAndRangeLossRestartsFromZero) {
    SegmentPlanner p(-1, true, SegmentSettings{});
    auto a = p.Acquire();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->to, kOpenEnd);
    EXPECT_FALSE(p.Acquire());
    Write(p, a->id, 12345);
    EXPECT_FALSE(p.Complete());
    p.EndOfBody(a->id);
    EXPECT_TRUE(p.Complete());
    EXPECT_EQ(p.Total(), 12345);

    SegmentPlanner q(8 * kMiB, true, SegmentSettings{});
    while (auto b = q.Acquire()) {
        Write(q, b->id, 1000);
        q.Release(b->id);
    }
    q.RestartSingle();
    EXPECT_EQ(q.Written(), 0);
    auto one = q.Acquire();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->from, 0);
    EXPECT_EQ(one->to, 8 * kMiB);
    EXPECT_FALSE(q.Acquire());
}

TEST(SegmentPlanner, SegmentsFromHeldBytes) {
    using Done = std::vector<std::pair<int64_t, int64_t>>;
    struct Row {
        int64_t total;
        Done done;
        std::vector<SegmentProgress> want;
    } rows[] = {
        {100, {}, {{0, 100, 0}}},
        {100, {{0, 100}}, {{0, 100, 100}}},
        {100, {{0, 10}}, {{0, 100, 10}}},
        {100, {{20, 30}}, {{0, 20, 0}, {20, 100, 10}}},
        {100, {{0, 10}, {50, 60}}, {{0, 50, 10}, {50, 100, 10}}},
        {100, {{0, 10}, {5, 60}}, {}}, // overlapping: not ours
        {100, {{0, 120}}, {}},         // past the end
        {0, {}, {}},
    };
    for (const Row& r : rows) {
        auto got = haul::SegmentsFromDone(r.total, r.done);
        EXPECT_EQ(got, r.want) << r.total << " " << r.done.size();
        if (!got.empty())
            EXPECT_TRUE(ValidSegments(r.total, got));
    }
}

TEST(SegmentPlanner, ValidSegmentsRejectsGapsOverlapsAndOvercounts) {
    struct Row {
        int64_t total;
        std::vector<SegmentProgress> segs;
        bool ok;
    } rows[] = {
        {10, {{0, 10, 10}}, true},
        {10, {{0, 4, 4}, {4, 10, 2}}, true},
        {0, {}, true},
        {-1, {{0, kOpenEnd, 7}}, true},
        {10, {}, false},
        {10, {{0, 4, 4}, {5, 10, 0}}, false}, // gap
        {10, {{0, 6, 4}, {5, 10, 0}}, false}, // overlap
        {10, {{0, 4, 5}, {4, 10, 0}}, false}, // more written than the range holds
        {10, {{0, 4, -1}, {4, 10, 0}}, false},
        {10, {{0, 12, 0}}, false},            // past the end
        {10, {{0, 0, 0}, {0, 10, 0}}, false}, // empty range
        {-1, {{0, 100, 7}}, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ValidSegments(r.total, r.segs), r.ok) << r.total << " " << r.segs.size();
    }
}
