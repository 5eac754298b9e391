/*
 * Checks that the browser's messages are read and written field by field, and that damaged ones
 * give nothing at all. PayloadBuilder lays out the input by hand, a 16-byte header followed by
 * 32-bit numbers and counted UTF-16 texts, so the parsers are first tested without relying on the
 * serializers. Later tests go the other way: Serialize sets the message's bodyLength and returns
 * the bytes, which Parse must turn back into the same fields. The last test cuts a valid request
 * at every length. No state is shared between the tests.
 */
#include "repair/ipc_message.h"
#include "tests/repair/payload_builder.h"

#include <gtest/gtest.h>

namespace pixmend {
namespace {

using B = PayloadBuilder;

TEST(IpcMessage, PayloadTypeNeedsAFullHeader) {
    EXPECT_EQ(PayloadType(B().Header(17, 0).bytes), 17u);
    auto shortOne = B().Header(17, 0).bytes;
    // The type sits in bytes 8 to 11 and is still intact in the 15 bytes left, yet the answer is
    // 0: the whole 16-byte header must be present.
    shortOne.pop_back();
    EXPECT_EQ(PayloadType(shortOne), 0u);
    EXPECT_EQ(PayloadType({}), 0u);
}

TEST(IpcMessage, RepairRequestListIsRead) {
    // After the header come the action, the entry count, then the extra text and URL of each
    // entry, and last the tid. A text's count is in UTF-16 units, so "ref-a" is stored as 5
    // followed by 10 bytes.
    auto bytes = B().Header(17, 999, 0x10, 0x20)
                     .U32(1)
                     .U32(2)
                     .Text(u"ref-a")
                     .Text(u"http://a/1.png")
                     .Text(u"")
                     .Text(u"http://b/2.jpg")
                     .U32(0xCAFE)
                     .Pad(3) // trailing bytes are ignored
                     .bytes;
    auto m = RepairRequest::Parse(bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->source, 0x10u);
    EXPECT_EQ(m->destination, 0x20u);
    EXPECT_EQ(m->bodyLength, 999u); // not compared with the fields read
    EXPECT_EQ(m->action, 1u);
    ASSERT_EQ(m->entries.size(), 2u);
    EXPECT_EQ(m->entries[0].extraText, u"ref-a");
    EXPECT_EQ(m->entries[0].url, u"http://a/1.png");
    EXPECT_EQ(m->entries[1].extraText, u"");
    EXPECT_EQ(m->entries[1].url, u"http://b/2.jpg");
    EXPECT_EQ(m->tid, 0xCAFEu);
}

TEST(IpcMessage, RepairRequestActions) {
    // Count 0 carries only the tid.
    auto empty = RepairRequest::Parse(B().Header(17, 12).U32(1).U32(0).U32(77).bytes);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(empty->tid, 77u);
    // Actions 0 and 2 carry one text.
    for (std::uint32_t action : {0u, 2u}) {
        // The declared body length of 8 is the lowest a request may have. The body here is 16
        // bytes long, so the text is read by its own count and not by the header's.
        auto m = RepairRequest::Parse(B().Header(17, 8).U32(action).Text(u"page").bytes);
        ASSERT_TRUE(m) << action;
        EXPECT_EQ(m->text, u"page");
        EXPECT_TRUE(m->entries.empty());
    }
    // Action 3 and above are read as a list.
    auto three = RepairRequest::Parse(B().Header(17, 8).U32(3).U32(1).Text(u"x").Text(u"u").U32(5).bytes);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->action, 3u);
    ASSERT_EQ(three->entries.size(), 1u);
    EXPECT_EQ(three->tid, 5u);
    // Action 0 read as a text must not accept list data that does not parse as a text.
    EXPECT_FALSE(RepairRequest::Parse(B().Header(17, 8).U32(0).U32(10).Units(u"abc").bytes));
}

TEST(IpcMessage, TextsEndAtTheirFirstNul) {
    // The NUL is appended on its own because a string built from a literal would end there. The
    // text has 9 + 1 + 6 = 16 units: the URL keeps the first 9, and reading goes on after all 16.
    std::u16string withNul = u"http://a/";
    withNul.push_back(u'\0');
    withNul += u"hidden";
    auto m = RepairRequest::Parse(B().Header(17, 8).U32(1).U32(1).Text(u"").Text(withNul).U32(1).bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->entries[0].url, u"http://a/");
    EXPECT_EQ(m->tid, 1u); // the units after the NUL are still skipped as part of the text
}

TEST(IpcMessage, InvalidPayloadsAreRejectedWhole) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each case breaks one rule. With two entries announced and one present, the final zero is
    // read as the second entry's empty extra text, and its URL is then missing. A text count of 5
    // needs 10 bytes where 8 follow. The count 0x80000000 doubles to 2^32, which would wrap to 0
    // in 32-bit arithmetic and pass a careless length check. The two registrations show that the
    // declared length and the real one must both reach 4.
    const Case cases[] = {
        {"request shorter than 24 bytes", B().Header(17, 8).U32(1).bytes},
        {"request body length below 8", B().Header(17, 7).U32(1).U32(0).U32(0).bytes},
        {"request missing tid", B().Header(17, 8).U32(1).U32(0).bytes},
        {"request tid cut short", B().Header(17, 8).U32(1).U32(0).Pad(3).bytes},
        {"request entry count beyond data",
         B().Header(17, 8).U32(1).U32(2).Text(u"a").Text(u"b").U32(0).bytes},
        {"request huge entry count", B().Header(17, 8).U32(1).U32(0xFFFFFFFFu).Pad(64).bytes},
        {"request text past the end", B().Header(17, 8).U32(1).U32(1).U32(5).Units(u"abcd").bytes},
        {"request huge text count", B().Header(17, 8).U32(1).U32(1).U32(0x80000000u).Pad(32).bytes},
        {"request text count overflowing 32 bits when doubled",
         B().Header(17, 8).U32(0).U32(0xFFFFFFFFu).Pad(8).bytes},
        {"request url missing", B().Header(17, 8).U32(1).U32(1).Text(u"a").bytes},
        {"registration body length 3 with 4 bytes", B().Header(8192, 3).U32(1).bytes},
        {"registration shorter than 20", B().Header(8192, 4).Pad(3).bytes},
    };
    for (const auto& c : cases) {
        // The empty alternative is the only sign of failure, and no partly filled message comes
        // back.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(ParseIpcMessage(c.bytes))) << c.name;
    }
}

TEST(IpcMessage, SmallMessages) {
    auto forward = PendingForward::Parse(B().Header(21, 0, 0x42).bytes);
    ASSERT_TRUE(forward); // exactly 16 bytes
    EXPECT_EQ(forward->source, 0x42u);

    auto reg = ClientRegistration::Parse(B().Header(8192, 4).U32(0).bytes);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->flag, 0u);
    // The declared length of 40 exceeds the 6 bytes that follow. Unlike a length below 4, that is
    // accepted, and the two extra bytes are ignored.
    auto regOn = ClientRegistration::Parse(B().Header(8192, 40).U32(7).Pad(2).bytes);
    ASSERT_TRUE(regOn);
    EXPECT_EQ(regOn->flag, 7u);

    EXPECT_TRUE(HelperExit::Parse(B().Header(19, 0).bytes));
    // A complete header with an unknown type gives the empty alternative too, the same result as a
    // damaged message.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ParseIpcMessage(B().Header(99, 0).bytes)));
}

TEST(IpcMessage, WrittenMessagesReadBack) {
    RepairResult failed;
    failed.destination = 0xABCD;
    failed.url = u"http://x/a.gif";
    auto bytes = failed.Serialize();
    ASSERT_TRUE(bytes);
    // Serialize stores the length in the message itself, so it is checked after the call. Two text
    // counts, the width and the height take 16 bytes and the 14-unit URL takes 28, which makes 44,
    // or 60 with the header.
    EXPECT_EQ(failed.bodyLength, 16u + 2 * 14u);
    EXPECT_EQ(bytes->size(), 16u + failed.bodyLength);
    EXPECT_EQ(PayloadType(*bytes), 18u);
    auto back = RepairResult::Parse(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source, 0u);
    EXPECT_EQ(back->destination, 0xABCDu);
    EXPECT_EQ(back->url, failed.url);
    EXPECT_EQ(back->path, u"");
    EXPECT_EQ(back->width, 0u);
    EXPECT_EQ(back->height, 0u);

    RepairResult ok;
    ok.url = u"u";
    ok.path = u"C:\\cache\\a.png";
    ok.width = 640;
    ok.height = 480;
    auto okBack = RepairResult::Parse(*ok.Serialize());
    ASSERT_TRUE(okBack);
    EXPECT_EQ(okBack->path, ok.path);
    EXPECT_EQ(okBack->width, 640u);
    EXPECT_EQ(okBack->height, 480u);

    HelperExit exitMsg;
    exitMsg.destination = 9;
    auto exitBytes = exitMsg.Serialize();
    ASSERT_TRUE(exitBytes);
    EXPECT_EQ(exitBytes->size(), 16u);
    EXPECT_EQ(exitMsg.bodyLength, 0u);

    RepairRequest req;
    req.source = 3;
    req.entries = {{u"ab", u"http://a/"}, {u"", u"http://b/"}};
    req.tid = 12;
    auto reqBack = RepairRequest::Parse(*req.Serialize());
    ASSERT_TRUE(reqBack);
    EXPECT_EQ(reqBack->entries.size(), 2u);
    EXPECT_EQ(reqBack->entries[0].extraText, u"ab");
    EXPECT_EQ(reqBack->tid, 12u);
    // The action, entry count and tid take 12 bytes. "ab" takes 4 + 4, each 9-unit URL 4 + 18, and
    // the empty text still needs its 4-byte count: 68 in all.
    EXPECT_EQ(req.bodyLength, 12u + (4 + 4) + (4 + 18) + 4 + (4 + 18));

    ClientRegistration reg;
    reg.flag = 0;
    auto regBytes = reg.Serialize();
    ASSERT_TRUE(regBytes);
    EXPECT_EQ(regBytes->size(), 20u);
    EXPECT_EQ(ClientRegistration::Parse(*regBytes)->flag, 0u);
}

TEST(IpcMessage, EveryTruncationOfAValidMessageIsRejected) {
    RepairRequest req;
    req.entries = {{u"extra", u"http://a/b.png"}};
    req.tid = 4;
    // 74 bytes: the header's 16, 12 for the action, count and tid, 14 for the extra text and 32
    // for the URL. The cuts keep the header's original body length, so the parser has to notice
    // the missing bytes from the data itself.
    const auto full = *req.Serialize();
    for (std::size_t n = 0; n < full.size(); ++n)
        EXPECT_FALSE(RepairRequest::Parse(full.first(n))) << n;
    // Shows that the rejections above come from the cuts and not from the message.
    EXPECT_TRUE(RepairRequest::Parse(full));
}

} // namespace
} // namespace pixmend
