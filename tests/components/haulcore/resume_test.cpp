// The checks that keep two versions of a file from being spliced, and the retry policy.
#include <gtest/gtest.h>

#include "components/haulcore/core/resume_record.h"
#include "components/haulcore/core/resume_retry.h"
#include "components/haulcore/core/resume_validator.h"

using namespace haul;

// Rejected rows carry zeros that are not compared. Positions are inclusive, so the last byte of a
// 100-byte file is 99 and "0-100/100" must fail.
TEST(ResumeValidator, ContentRangeParsing) {
    struct Row {
        const char* text;
        bool ok;
        int64_t first, last, total;
    } rows[] = {
        {"bytes 0-99/100", true, 0, 99, 100}, {"Bytes  5-5/*", true, 5, 5, -1},
        {"bytes */100", true, -1, -1, 100},   {"bytes 10-9/100", false, 0, 0, 0},
        {"bytes 0-100/100", false, 0, 0, 0},  {"bytes 0-99", false, 0, 0, 0},
        {"items 0-99/100", false, 0, 0, 0},   {"bytes -1-99/100", false, 0, 0, 0},
        {"bytes 0-99/1e3", false, 0, 0, 0},   {"bytes 0-999999999999999999999/1", false, 0, 0, 0},
        {"bytes */*", false, 0, 0, 0},        {"", false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        auto cr = ParseContentRange(r.text);
        ASSERT_EQ(cr.has_value(), r.ok) << r.text;
        if (cr) {
            EXPECT_EQ(cr->first, r.first);
            EXPECT_EQ(cr->last, r.last);
            EXPECT_EQ(cr->total, r.total);
        }
    }
    // The arguments are a half-open range, the header an inclusive one: [100, 200) becomes
    // 100-199.
    EXPECT_EQ(RangeHeaderValue(100, 200), "bytes=100-199");
    EXPECT_EQ(RangeHeaderValue(0, kOpenEnd), "bytes=0-");
}

// Judges rows against one recorded file of 1000 bytes. Changed means the answer belongs to another
// version of the file, Wrong that the range or length does not fit the request, and Ignored that
// the whole unchanged file came back.
TEST(ResumeValidator, JudgesEveryAnswerToARangeRequest) {
    ResumeRecord known;
    known.total = 1000;
    known.etag = "\"v1\"";
    known.lastModified = "Tue, 15 Dec 2026 10:00:00 GMT";
    // The default date equals the recorded one, so a row that leaves it out differs from the
    // record only in what it names.
    auto facts = [](int status, const char* range, int64_t length, const char* etag,
                    const char* lm = "Tue, 15 Dec 2026 10:00:00 GMT") {
        RemoteFacts f;
        f.status = status;
        f.contentRange = range;
        f.contentLength = length;
        f.etag = etag;
        f.lastModified = lm;
        return f;
    };
    struct Row {
        const char* name;
        RemoteFacts f;
        // `to` is exclusive and may lie past the end of the file: asking for [100, 5000) of 1000
        // bytes is still Exact when the answer stops at 999.
        int64_t from, to;
        // A missing ETag alone is no change while the date still matches; with both gone nothing
        // ties the answer to the recorded file, so it counts as Changed. A 200 is Ignored at the
        // recorded size of 1000 but Changed at 1200.
        RangeAnswer want;
    } rows[] = {
        {"exact", facts(206, "bytes 100-199/1000", 100, "\"v1\""), 100, 200, RangeAnswer::Exact},
        {"exact open", facts(206, "bytes 100-999/1000", 900, "\"v1\""), 100, kOpenEnd, RangeAnswer::Exact},
        {"clamped at the end", facts(206, "bytes 100-999/1000", 900, "\"v1\""), 100, 5000,
         RangeAnswer::Exact},
        {"other start", facts(206, "bytes 0-199/1000", 200, "\"v1\""), 100, 200, RangeAnswer::Wrong},
        {"other end", facts(206, "bytes 100-299/1000", 200, "\"v1\""), 100, 200, RangeAnswer::Wrong},
        {"length lies", facts(206, "bytes 100-199/1000", 150, "\"v1\""), 100, 200, RangeAnswer::Wrong},
        {"no content-range", facts(206, "", 100, "\"v1\""), 100, 200, RangeAnswer::Wrong},
        {"range ignored", facts(200, "", 1000, "\"v1\""), 100, 200, RangeAnswer::Ignored},
        {"new etag", facts(206, "bytes 100-199/1000", 100, "\"v2\""), 100, 200, RangeAnswer::Changed},
        {"new size", facts(206, "bytes 100-199/2000", 100, "\"v1\""), 100, 200, RangeAnswer::Changed},
        {"new date", facts(206, "bytes 100-199/1000", 100, "\"v1\"", "Wed, 16 Dec 2026 10:00:00 GMT"), 100,
         200, RangeAnswer::Changed},
        {"200 of a new file", facts(200, "", 1200, "\"v1\""), 100, 200, RangeAnswer::Changed},
        {"validators gone", facts(206, "bytes 100-199/1000", 100, "", ""), 100, 200, RangeAnswer::Changed},
        {"etag gone, date same", facts(206, "bytes 100-199/1000", 100, ""), 100, 200, RangeAnswer::Exact},
        {"416", facts(416, "bytes */900", 0, "\"v1\""), 100, 200, RangeAnswer::Changed},
        {"503", facts(503, "", 10, ""), 100, 200, RangeAnswer::Other},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JudgeRangedAnswer(known, r.from, r.to, r.f), r.want) << r.name;

    // Nothing recorded but the size: the size alone decides.
    ResumeRecord bare;
    bare.total = 1000;
    // The answer's ETag has no recorded one to be compared with, so it does not count as a change.
    EXPECT_EQ(JudgeRangedAnswer(bare, 0, 10, facts(206, "bytes 0-9/1000", 10, "\"x\"")), RangeAnswer::Exact);
    EXPECT_EQ(JudgeRangedAnswer(bare, 0, 10, facts(206, "bytes 0-9/1001", 10, "")), RangeAnswer::Changed);

    // With both validators recorded, the strong tag is preferred to the date.
    EXPECT_EQ(IfRangeValue(known), "\"v1\"");
    known.etag = "W/\"v1\"";
    EXPECT_EQ(IfRangeValue(known), known.lastModified) << "weak tags cannot guard a range";
}

TEST(ResumeRetry, DatesAndRetryAfter) {
    // 1994-11-06 08:49:37 UTC
    const int64_t t = 784111777;
    // HTTP allows three date forms, and all must give the same second. The middle one has a
    // two-digit year, read here as 1994; the last pads the day with a space.
    EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
    EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), t);
    EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), t);
    EXPECT_EQ(ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    // 2032 is a leap year, so the day exists: 22704 days after 1970-01-01, times 86400 seconds.
    EXPECT_EQ(ParseHttpDate("Sun, 29 Feb 2032 00:00:00 GMT"), 1961625600);
    // Out-of-range fields, a zone other than GMT and missing seconds are refused rather than
    // clamped or filled in.
    for (const char* bad : {"", "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                            "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 CET", "yesterday",
                            "Sun, 06 Nov 1994 08:49 GMT"}) {
        EXPECT_FALSE(ParseHttpDate(bad)) << bad;
    }
    // The wait comes back in milliseconds while the current time is passed in seconds: "120" gives
    // 120000, and a date 10 seconds after t gives 10000.
    EXPECT_EQ(ParseRetryAfter("120", 0), 120000);
    EXPECT_EQ(ParseRetryAfter(" 0 ", 0), 0);
    EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:49:47 GMT", t), 10000);
    EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:49:27 GMT", t), 0) << "a past date: now";
    EXPECT_FALSE(ParseRetryAfter("-5", 0));
    EXPECT_FALSE(ParseRetryAfter("soon", 0));
    // A number too large for 64 bits still counts as a wait, unlike text that is no number; the
    // test leaves its value open.
    EXPECT_TRUE(ParseRetryAfter("99999999999999999999999", 0));
}

TEST(ResumeRetry, BackOffBudgetAndClassification) {
    // As the calls below show: three retries, a first delay of 100, a cap of 250 on the back-off
    // and a limit of 1000 on what Retry-After may ask for.
    RetrySettings s{3, 100, 250, 1000};
    RetryBudget b(s);
    // Different failures draw on the same budget and the delay doubles across them: 100, 200, then
    // 400 cut to 250. The fourth call gets nothing.
    EXPECT_EQ(b.Next(Failure::ConnectionLost, std::nullopt), 100);
    EXPECT_EQ(b.Next(Failure::ShortBody, std::nullopt), 200);
    EXPECT_EQ(b.Next(Failure::TimedOut, std::nullopt), 250) << "capped";
    EXPECT_FALSE(b.Next(Failure::ConnectionLost, std::nullopt)) << "budget used up";
    // Without this the budget would still be used up and the calls below would return nothing.
    b.Progress();
    EXPECT_EQ(b.Next(Failure::ServerBusy, 600), 600) << "Retry-After wins";
    EXPECT_EQ(b.Next(Failure::ServerBusy, 3600000), 1000) << "within reason";
    // Third call since Progress, so the back-off is at its cap again. Jitter is added on top of
    // the cap, by at most a quarter: 250 / 4 is 62, hence the upper bound of 312.
    auto j = b.Next(Failure::ServerError, std::nullopt, 1023);
    ASSERT_TRUE(j);
    EXPECT_GE(*j, 250);
    EXPECT_LE(*j, 250 + 62);

    // An unused budget shows that the refusal comes from the kind of failure and not from the
    // retries running out.
    RetryBudget fresh(s);
    for (Failure f : {Failure::ClientError, Failure::RedirectLoop, Failure::Certificate, Failure::DiskFull}) {
        EXPECT_FALSE(fresh.Next(f, std::nullopt)) << static_cast<int>(f);
    }
    // 408 and 429 are 4xx codes that stay retryable; 404 and 403 become ClientError, which is
    // refused a retry above.
    struct {
        int status;
        Failure f;
    } statuses[] = {{503, Failure::ServerBusy}, {429, Failure::ServerBusy},  {500, Failure::ServerError},
                    {408, Failure::TimedOut},   {404, Failure::ClientError}, {403, Failure::ClientError}};
    for (auto& r : statuses)
        EXPECT_EQ(FailureForStatus(r.status), r.f) << r.status;
}

// The guard takes the time and the running byte total, and judges a window once 5000 has passed
// since it began. The order of calls matters, as a finished window starts the next one.
TEST(ResumeRetry, LowSpeedGuardCatchesATrickle) {
    LowSpeedGuard g(1000, 5000);
    g.Start(0, 0);
    // Just 10 bytes so far, but the window is not over at 4000, so there is no verdict yet.
    EXPECT_FALSE(g.TooSlow(4000, 10));
    EXPECT_TRUE(g.TooSlow(5000, 999));
    EXPECT_FALSE(g.TooSlow(10000, 999 + 5000)) << "a healthy window";
    // No bytes since the last call, yet only 2000 of the new window has passed.
    EXPECT_FALSE(g.TooSlow(12000, 999 + 5000));
    // The window that began at 10000 is over and brought 10 bytes; the earlier healthy one does
    // not make up for it.
    EXPECT_TRUE(g.TooSlow(15001, 999 + 5000 + 10));
}
