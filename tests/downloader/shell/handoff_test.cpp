#include "downloader/shell/handoff.h"
#include "downloader/shell/verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace pd {
namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// A full 8192-byte area with the encoded pairs at its start, as the block holds them.
std::vector<std::byte> Area(const Pairs& pairs, size_t size = kSingleTaskDataSize) {
    std::vector<std::byte> area(size);
    std::vector<std::byte> image = EncodeSingleTaskPairs(pairs);
    std::memcpy(area.data(), image.data(), std::min(image.size(), area.size()));
    return area;
}

void PutU32(std::vector<std::byte>& area, size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        area[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

const Pairs kFull = {{u"URL", u"http://a/b.zip"}, {u"AnchorText", u"b.zip"},   {u"ReferURL", u"http://a/"},
                     {u"Cookie", u"k=v"},         {u"SavePath", u"D:\\My Dl"}, {u"OpenDirect", u"TRUE"},
                     {u"UserNamed", u"TRUE"}};

TEST(SingleTaskDecoder, FieldsIndependentOfOrderAndFlagCase) {
    Pairs reversed(kFull.rbegin(), kFull.rend());
    reversed[0].second = u"true"; // UserNamed
    reversed[1].second = u"tRuE"; // OpenDirect
    for (const Pairs& pairs : {kFull, reversed}) {
        SingleTaskRequest r;
        ASSERT_TRUE(DecodeSingleTaskRequest(Area(pairs), r));
        EXPECT_EQ(r.link, u"http://a/b.zip");
        EXPECT_EQ(r.anchorText, u"b.zip");
        EXPECT_EQ(r.referrer, u"http://a/");
        EXPECT_EQ(r.cookie, u"k=v");
        EXPECT_EQ(r.saveFolder, u"D:\\My Dl");
        EXPECT_TRUE(r.openDirect);
        EXPECT_TRUE(r.userNamed);
    }
}

TEST(SingleTaskDecoder, Table) {
    struct Case {
        const char* name;
        Pairs pairs;
        bool ok;
        std::u16string link;
        bool openDirect;
    };
    const std::u16string k4096(2048, u'x');
    const Case cases[] = {
        {"empty request", {}, true, u"", false},
        {"key case matters", {{u"url", u"http://a/"}}, false, u"", false},
        {"unknown key", {{u"URL", u"http://a/"}, {u"Extra", u"1"}}, false, u"", false},
        {"later pair wins", {{u"URL", u"http://a/"}, {u"URL", u"http://b/"}}, true, u"http://b/", false},
        {"flag other than true", {{u"OpenDirect", u"yes"}}, true, u"", false},
        {"flag with blank", {{u"OpenDirect", u"TRUE "}}, true, u"", false},
        {"flag lower case", {{u"OpenDirect", u"true"}}, true, u"", true},
        {"record of 4096 bytes", {{u"URL", k4096}}, true, k4096, false},
        {"record of 4097 bytes", {{u"URL", k4096 + u"y"}}, false, u"", false}, // length patched below
        {"text cut at zero", {{u"URL", std::u16string(u"http://a/\0tail", 14)}}, true, u"http://a/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> area = Area(c.pairs);
        if (std::string_view(c.name) == "record of 4097 bytes") {
            // The encoder wrote 4098 bytes of text; claim 4097 of them.
            PutU32(area, 4 + 4 + 6, 4097);
        }
        SingleTaskRequest r;
        EXPECT_EQ(DecodeSingleTaskRequest(area, r), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.link, c.link);
            EXPECT_EQ(r.openDirect, c.openDirect);
        }
    }
}

TEST(SingleTaskDecoder, HostileLengthsAndCounts) {
    SingleTaskRequest r;
    // Negative N is an empty request.
    std::vector<std::byte> area(kSingleTaskDataSize);
    PutU32(area, 0, 0xFFFFFFFFu);
    EXPECT_TRUE(DecodeSingleTaskRequest(area, r));
    // N larger than the records present: the zeroed rest reads as empty keys, an unknown key.
    area = Area({{u"URL", u"http://a/"}});
    PutU32(area, 0, 5);
    EXPECT_FALSE(DecodeSingleTaskRequest(area, r));
    // A length of 0xFFFFFFFF (negative if read signed) must not wrap.
    area = Area({{u"URL", u"http://a/"}});
    PutU32(area, 4, 0xFFFFFFFFu);
    EXPECT_FALSE(DecodeSingleTaskRequest(area, r));
    // A record that would end past the area fails even within the 4096 limit.
    area = Area({{u"URL", u"http://a/"}}, 20);
    PutU32(area, 14, 100);
    EXPECT_FALSE(DecodeSingleTaskRequest(area, r));
    // An area too small for N.
    EXPECT_FALSE(DecodeSingleTaskRequest(std::span<const std::byte>(area.data(), 3), r));
    // An odd length: the last byte is the low byte of a final code unit.
    std::vector<std::byte> odd(64);
    PutU32(odd, 0, 1);
    PutU32(odd, 4, 6);
    std::memcpy(odd.data() + 8, "U\0R\0L\0", 6);
    PutU32(odd, 14, 3);
    std::memcpy(odd.data() + 18, "a\0b", 3);
    ASSERT_TRUE(DecodeSingleTaskRequest(odd, r));
    EXPECT_EQ(r.link, u"ab");
}

std::vector<std::byte> BatchArea(const std::vector<BatchEntry>& entries) {
    std::vector<std::byte> area(kBatchDataSize);
    std::vector<std::byte> image = EncodeBatch(entries);
    std::memcpy(area.data(), image.data(), image.size());
    return area;
}

TEST(BatchCodec, OneEntrySizeAndRoundTrip) {
    std::vector<std::byte> image = EncodeBatch({{u"abc", 5, u"x"}});
    ASSERT_EQ(image.size(), 28u);
    EXPECT_EQ(std::to_integer<int>(image[0]), 28);

    std::vector<BatchEntry> two = {{u"http://a/1.zip", 0x1'2345'6789LL, u"1.zip"},
                                   {u"ed2k://|file|n|10|h|/", -1, u"名字"}};
    EXPECT_EQ(DecodeBatch(BatchArea(two)), two);
}

TEST(BatchCodec, EncodeRefusals) {
    EXPECT_TRUE(EncodeBatch({}).empty());
    EXPECT_TRUE(EncodeBatch({{std::u16string(1024, u'l'), 0, u"n"}}).empty());
    EXPECT_TRUE(EncodeBatch({{u"l", 0, std::u16string(512, u'n')}}).empty());
    // 41 entries of 2000+ bytes each exceed the block.
    std::vector<BatchEntry> many(41, BatchEntry{std::u16string(1000, u'l'), 0, u""});
    EXPECT_TRUE(EncodeBatch(many).empty());
    many.resize(40);
    EXPECT_EQ(DecodeBatch(BatchArea(many)).size(), 40u);
}

TEST(BatchCodec, ReaderTable) {
    const std::vector<BatchEntry> three = {
        {u"http://a/1", 1, u"1"}, {u"http://a/2", 2, u"2"}, {u"http://a/3", 3, u"3"}};
    const size_t firstEnd = 4 + 16 + 20 + 2; // end of the first entry
    const size_t used = 4 + 3 * (16 + 20 + 2);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::byte>&)> patch;
        size_t expected;
    };
    const Case cases[] = {
        {"intact", [](auto&) {}, 3},
        {"T = 0", [](auto& a) { PutU32(a, 0, 0); }, 0},
        {"T = 4", [](auto& a) { PutU32(a, 0, 4); }, 0},
        {"T below 4", [](auto& a) { PutU32(a, 0, 3); }, 0},
        {"T cuts the second entry", [&](auto& a) { PutU32(a, 0, firstEnd + 10); }, 1},
        // Capped at the block: the zeroed rest reads as empty 16-byte entries, none past the end.
        {"T above the block is capped", [](auto& a) { PutU32(a, 0, 0xFFFFFFFFu); },
         3 + (kBatchDataSize - used) / 16},
        {"second link over its limit", [&](auto& a) { PutU32(a, firstEnd, 2048); }, 1},
        {"second link length wraps", [&](auto& a) { PutU32(a, firstEnd, 0xFFFFFFFEu); }, 1},
        {"first name over its limit", [&](auto& a) { PutU32(a, firstEnd - 6, 1024); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> area = BatchArea(three);
        c.patch(area);
        std::vector<BatchEntry> got = DecodeBatch(area);
        ASSERT_EQ(got.size(), c.expected);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], i < 3 ? three[i] : BatchEntry{});
    }
    // Limits are inclusive: 1023 and 511 code units read back.
    std::vector<BatchEntry> longest = {{std::u16string(1023, u'l'), 7, std::u16string(511, u'n')}};
    EXPECT_EQ(DecodeBatch(BatchArea(longest)), longest);
}

TEST(BatchCodec, ShortAreaNeverReadPast) {
    std::vector<std::byte> image = EncodeBatch({{u"abc", 5, u"x"}});
    // A T that claims more than the bytes given: only whole entries inside the span count.
    for (size_t cut = 0; cut <= image.size(); ++cut) {
        std::vector<std::byte> copy(image.begin(), image.begin() + cut); // exact size for ASan
        EXPECT_EQ(DecodeBatch(copy).size(), cut == image.size() ? 1u : 0u) << cut;
    }
}

TEST(Verbs, WholeCommandLineExactly) {
    EXPECT_EQ(ParseVerb(u"download"), Verb::Download);
    EXPECT_EQ(ParseVerb(u"directdownload"), Verb::DirectDownload);
    EXPECT_EQ(ParseVerb(u"batchdownload"), Verb::BatchDownload);
    for (std::u16string_view plain :
         {u"", u"Download", u"download ", u"download x", u" download", u"DOWNLOAD"})
        EXPECT_EQ(ParseVerb(plain), Verb::Plain);
}

} // namespace
} // namespace pd
