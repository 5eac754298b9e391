// Tables for the engine's portable core: links, safe names, Content-Disposition, eD2k links,
// bencode and seed files, the task store and progress ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"
#include "components/haulcore/core/bencode.h"
#include "components/haulcore/core/links.h"
#include "components/haulcore/core/names.h"
#include "components/haulcore/core/progress.h"
#include "components/haulcore/core/task_store.h"
#include "components/haulcore/core/torrent.h"

namespace {

using haul::make_safe_file_name;

std::string U8(const std::u16string& s) {
    return om::utf16_to_utf8(s);
}
std::u16string U16(const std::string& s) {
    return om::utf8_to_utf16(s);
}

TEST(EngineNames, SafeNameTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..\\..\\boot.ini", ".._.._boot.ini"},
        {"..", ""},
        {".", ""},
        {" . . ", ""},
        {"C:\\Windows\\x.exe", "C__Windows_x.exe"},
        {"\\\\server\\share\\f.txt", "__server_share_f.txt"},
        {"file.txt:stream", "file.txt_stream"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"NUL.tar.gz", "_NUL.tar.gz"},
        {"COM1", "_COM1"},
        {"lpt9.doc", "_lpt9.doc"},
        {"CONIN$", "_CONIN$"},
        {"CON .txt", "_CON .txt"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10"},
        {"name.txt. . .", "name.txt"},
        {"  lead.txt", "lead.txt"},
        {"a\x01"
         "b\x7f"
         "c.txt",
         "abc.txt"},
        {"evil\xE2\x80\xAEtxt.exe", "eviltxt.exe"},
        {"iso\xE2\x81\xA6x.pdf", "isox.pdf"},
        {"a<b>c|d?e*f\"g.txt", "a_b_c_d_e_f_g.txt"},
        {"\xE4\xB8\xAD\xE6\x96\x87.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(make_safe_file_name(U16(c.in))), c.out) << c.in;
}

TEST(EngineNames, LongNamesKeepTheirExtensionAndSurrogatePairs) {
    std::u16string longName(300, u'a');
    std::u16string safe = make_safe_file_name(longName + u".tar");
    EXPECT_EQ(safe.size(), haul::kMaxNameLength);
    EXPECT_TRUE(safe.ends_with(u"a.tar"));
    // A pair that would be cut in half goes whole.
    std::u16string pairs;
    for (int i = 0; i < 200; ++i)
        pairs += u"\U0001F600";
    std::u16string cut = make_safe_file_name(pairs);
    EXPECT_LE(cut.size(), haul::kMaxNameLength);
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_EQ(make_safe_file_name(std::u16string(1, char16_t(0xD800)) + u"x"), u"_x");
}

TEST(EngineNames, ShortenedNamesNeverBecomeDevices) {
    const std::u16string blanks240(240, u' '), blanks235(235, u' ');
    struct Case {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"NUL" + blanks240 + u"x", u"_NUL"},
        {u"COM1" + blanks235 + u"x.txt", u"_COM1.txt"},
        {u"aux" + blanks240 + u".tar.gz", u"_aux.gz"},
        // At the limit already: the guard's '_' takes the last unit.
        {u"NUL." + std::u16string(236, u'a'), u"_NUL." + std::u16string(235, u'a')},
    };
    for (const auto& c : cases) {
        std::u16string safe = make_safe_file_name(c.in);
        EXPECT_EQ(U8(safe), U8(c.out)) << U8(c.in).substr(0, 8);
        EXPECT_LE(safe.size(), haul::kMaxNameLength);
        EXPECT_EQ(make_safe_file_name(safe), safe) << "safe names stay as they are";
    }
}

TEST(EngineNames, ContentDispositionTable) {
    struct Case {
        std::string header;
        const char* name;
    } cases[] = {
        {"attachment; filename=\"report.pdf\"", "report.pdf"},
        {"attachment; filename=plain.txt", "plain.txt"},
        {"attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt"},
        {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''real%20name.txt", "real name.txt"},
        {"attachment; filename*=ISO-8859-1''caf%E9.txt", "caf\xC3\xA9.txt"},
        {"attachment; filename=\"\xE4\xB8\xAD.txt\"", "\xE4\xB8\xAD.txt"},
        {"attachment; filename=\"caf\xE9.txt\"", "caf\xC3\xA9.txt"},
        {"attachment; filename=\"%E4%B8%AD.txt\"", "\xE4\xB8\xAD.txt"},
        {"attachment; filename=\"../../evil.sh\"", ".._.._evil.sh"},
        {"attachment; filename=\"C:\\\\Windows\\\\win.ini\"", "C__Windows_win.ini"},
        {"attachment; filename=\"say \\\"hi\\\".txt\"", "say _hi_.txt"},
        {"attachment; filename=\"NUL\"", "_NUL"},
        {"attachment; filename*=UTF-8''a%E2%80%AEtxt.exe", "atxt.exe"},
        {"attachment; filename=\"..\"", ""},
        {"attachment", ""},
        {"attachment; filename=", ""},
        {"attachment; filename=\"unterminated", "unterminated"},
        {"inline; FILENAME=\"Upper.TXT\"", "Upper.TXT"},
        {"attachment; filename*=UTF-8''", ""},
        {"attachment; filename*=bad; filename=\"ok.txt\"", "ok.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(haul::content_disposition_file_name(c.header)), c.name) << c.header;
}

TEST(EngineNames, UniqueNamesCountUp) {
    std::u16string taken1 = u"a.txt", taken2 = u"a (1).txt";
    auto taken = [&](const std::u16string& n) { return n == taken1 || n == taken2; };
    EXPECT_EQ(haul::unique_file_name(u"a.txt", taken), u"a (2).txt");
    EXPECT_EQ(haul::unique_file_name(u"b.txt", taken), u"b.txt");
    EXPECT_EQ(haul::unique_file_name(u"a.txt", [](const std::u16string& n) { return n == u"a.txt"; }),
              u"a (1).txt");
    EXPECT_EQ(haul::unique_file_name(u"noext", [](const std::u16string& n) { return n == u"noext"; }),
              u"noext (1)");
}

TEST(EngineNames, UniqueNamesStayWithinTheLimitForAnyExtension) {
    for (size_t extLength : {2u, 16u, 200u, 235u, 236u, 237u, 238u, 239u}) {
        const std::u16string ext = u"." + std::u16string(extLength - 1, u'e');
        const std::u16string name = std::u16string(haul::kMaxNameLength - ext.size(), u's') + ext;
        std::vector<std::u16string> taken = {name};
        for (int round = 0; round < 3; ++round) {
            std::u16string next = haul::unique_file_name(name, [&](const std::u16string& n) {
                return std::find(taken.begin(), taken.end(), n) != taken.end();
            });
            ASSERT_FALSE(next.empty()) << extLength;
            EXPECT_LE(next.size(), haul::kMaxNameLength) << extLength;
            EXPECT_EQ(make_safe_file_name(next), next) << extLength;
            taken.push_back(next);
        }
        if (extLength <= 200)
            EXPECT_TRUE(taken[1].ends_with(u" (1)" + ext)) << "a short extension is kept";
    }
}

TEST(EngineLinks, WebLinkTable) {
    struct Case {
        const char* link;
        bool ok;
        const char* canonical;
        const char* name;
    } cases[] = {
        {"http://example.com/files/a.zip", true, "http://example.com/files/a.zip", "a.zip"},
        {"  HTTPS://Example.COM:8443/x/%E4%B8%AD%20b.txt?x=1#frag ", true,
         "https://example.com:8443/x/%E4%B8%AD%20b.txt?x=1", "\xE4\xB8\xAD b.txt"},
        {"ftp://user:pw@host/dir/file.iso;type=i", true, "ftp://user:pw@host/dir/file.iso;type=i",
         "file.iso"},
        {"http://host/", true, "http://host/", ""},
        {"http://host", true, "http://host/", ""},
        {"http://host/a/..%2F..%2Fx.txt", true, "http://host/a/..%2F..%2Fx.txt", ".._.._x.txt"},
        {"http://host/%2e%2e", true, "http://host/%2e%2e", ""},
        {"http://host/CON", true, "http://host/CON", "_CON"},
        {"http://[::1]:8080/v.bin", true, "http://[::1]:8080/v.bin", "v.bin"},
        {"http://host:0/x", false, "", ""},
        {"http://host:65536/x", false, "", ""},
        {"http://host:/x", false, "", ""},
        {"http:///x", false, "", ""},
        {"http://ho st/x", false, "", ""},
        {"http://host/a b", false, "", ""},
        {"http://host/a\r\nX: y", false, "", ""},
        {"file:///c:/windows/win.ini", false, "", ""},
        {"javascript:alert(1)", false, "", ""},
        {"ed2k://|file|a|1|0123456789abcdef0123456789abcdef|/", false, "", ""},
        {"", false, "", ""},
        {"http://a\\b/x", false, "", ""},
        {"http://..evil/x", false, "", ""},
    };
    for (const auto& c : cases) {
        auto link = haul::parse_web_link(U16(c.link));
        ASSERT_EQ(link.has_value(), c.ok) << c.link;
        if (!link)
            continue;
        EXPECT_EQ(U8(link->Canonical()), c.canonical) << c.link;
        EXPECT_EQ(U8(haul::file_name_from_link(*link)), c.name) << c.link;
    }
}

TEST(EngineLinks, Ed2kTable) {
    struct Case {
        const char* link;
        bool ok;
        const char* name;
        int64_t size;
    } cases[] = {
        {"ed2k://|file|ubuntu.iso|733419520|31D6CFE0D16AE931B73C59D7E0C089C0|/", true, "ubuntu.iso",
         733419520},
        {"ED2K://|FILE|My%20File.avi|10|31d6cfe0d16ae931b73c59d7e0c089c0|h=AAAA|/", true, "My File.avi", 10},
        {"ed2k://|file|%E4%B8%AD.txt|5|31D6CFE0D16AE931B73C59D7E0C089C0|p=a:b|s=http://x|/", true,
         "\xE4\xB8\xAD.txt", 5},
        {"ed2k://|file|..%2F..%2Fx|5|31D6CFE0D16AE931B73C59D7E0C089C0|/", true, ".._.._x", 5},
        {"ed2k://|file|a|0|31D6CFE0D16AE931B73C59D7E0C089C0|/", false, "", 0},
        {"ed2k://|file|a|-1|31D6CFE0D16AE931B73C59D7E0C089C0|/", false, "", 0},
        {"ed2k://|file|a|12x|31D6CFE0D16AE931B73C59D7E0C089C0|/", false, "", 0},
        {"ed2k://|file|a|99999999999999999999|31D6CFE0D16AE931B73C59D7E0C089C0|/", false, "", 0},
        {"ed2k://|file|a|5|31D6CFE0D16AE931B73C59D7E0C089|/", false, "", 0},
        {"ed2k://|file|a|5|31D6CFE0D16AE931B73C59D7E0C089CZ|/", false, "", 0},
        {"ed2k://|file|a|5|31D6CFE0D16AE931B73C59D7E0C089C0|", false, "", 0},
        {"ed2k://|file||5|31D6CFE0D16AE931B73C59D7E0C089C0|/", false, "", 0},
        {"ed2k://|file|..|5|31D6CFE0D16AE931B73C59D7E0C089C0|/", false, "", 0},
        {"ed2k://|server|1.2.3.4|4661|/", false, "", 0},
        {"ed2k://|file|a|5|/", false, "", 0},
        {"http://x/y", false, "", 0},
    };
    for (const auto& c : cases) {
        auto link = haul::parse_ed2k_link(U16(c.link));
        ASSERT_EQ(link.has_value(), c.ok) << c.link;
        if (!link)
            continue;
        EXPECT_EQ(U8(link->name), c.name) << c.link;
        EXPECT_EQ(link->size, c.size) << c.link;
        EXPECT_EQ(link->hash.size(), 32u);
    }
}

TEST(EngineBencode, AcceptsCanonicalAndRejectsMalformed) {
    auto v = haul::parse_bencode("d1:ai-42e1:bl3:xyzi0eee");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Int("a"), -42);
    ASSERT_TRUE(v->Find("b"));
    EXPECT_EQ(v->Find("b")->list.size(), 2u);
    for (const char* bad : {"", "i-0e", "i03e", "ie", "i1", "3:ab", "l", "d1:a", "di1ei2ee", "i1ei2e", "-1:a",
                            "i9223372036854775808e", "4294967296:x", "le1"})
        EXPECT_FALSE(haul::parse_bencode(bad)) << bad;
    EXPECT_TRUE(haul::parse_bencode("i9223372036854775807e"));
    std::string deep(100, 'l');
    deep += std::string(100, 'e');
    EXPECT_FALSE(haul::parse_bencode(deep)) << "nesting is bounded";
}

std::string Info(const std::string& body) {
    return "d8:announce9:http://t/4:info" + body + "e";
}

TEST(EngineTorrent, SingleAndMultiFile) {
    const std::string pieces = "6:pieces20:" + std::string(20, 'p');
    auto single =
        haul::parse_torrent(Info("d6:lengthi1000e4:name9:movie.mkv12:piece lengthi16384e" + pieces + "e"));
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->multiFile);
    EXPECT_EQ(U8(single->title), "movie.mkv");
    ASSERT_EQ(single->files.size(), 1u);
    EXPECT_EQ(single->files[0].size, 1000);

    auto multi = haul::parse_torrent(Info(
        "d5:filesld6:lengthi5e4:pathl3:sub5:a.txteed6:lengthi7e4:pathl2:..6:CON.gzeed6:lengthi3e4:attr1:p"
        "4:pathl9:.pad_fileeee4:name6:../top12:piece lengthi16384e" +
        pieces + "e"));
    ASSERT_TRUE(multi);
    EXPECT_TRUE(multi->multiFile);
    EXPECT_EQ(U8(multi->title), ".._top");
    ASSERT_EQ(multi->files.size(), 3u);
    EXPECT_EQ(multi->files[0].path, (std::vector<std::u16string>{u"sub", u"a.txt"}));
    EXPECT_EQ(multi->files[1].path, (std::vector<std::u16string>{u"_CON.gz"})) << ".. elements are dropped";
    EXPECT_TRUE(multi->files[2].padding);
    EXPECT_EQ(multi->totalSize, 15);
}

TEST(EngineTorrent, RejectsBrokenMetainfo) {
    const std::string pieces = "6:pieces20:" + std::string(20, 'p');
    for (const std::string& bad : {
             std::string("d4:infoi1ee"),
             Info("d4:name1:a12:piece lengthi16384e" + pieces + "e"),             // no length or files
             Info("d6:lengthi-1e4:name1:a12:piece lengthi16384e" + pieces + "e"), // negative size
             Info("d6:lengthi1e4:name1:a12:piece lengthi0e" + pieces + "e"),      // no piece length
             Info("d6:lengthi1e4:name1:a12:piece lengthi16384e6:pieces3:abce"),   // bad pieces
             Info("d5:filesld6:lengthi1e4:pathleee4:name1:a12:piece lengthi16384e" + pieces +
                  "e"), // empty path
             Info("d5:filesld6:lengthi9223372036854775807e4:pathl1:aeed6:lengthi1e4:pathl1:beee4:name1:a"
                  "12:piece lengthi16384e" +
                  pieces + "e"), // total overflows
         })
        EXPECT_FALSE(haul::parse_torrent(bad)) << bad;
}

TEST(EngineBencode, ValueCountIsBoundedByTheInputSize) {
    // Each value costs about a hundred bytes of memory; two input bytes must not buy one.
    auto list = [](size_t count, const std::string& item) {
        std::string s = "l";
        for (size_t i = 0; i < count; ++i)
            s += item;
        return s + "e";
    };
    EXPECT_FALSE(haul::parse_bencode(list(1 << 19, "0:")));
    EXPECT_FALSE(haul::parse_bencode(list(1 << 18, "le")));
    EXPECT_FALSE(haul::parse_bencode(list(1 << 18, "i0e")));
    EXPECT_TRUE(haul::parse_bencode(list(20, "0:"))) << "small documents keep a few values to spare";
    // A seed file of many small files stays well inside the bound.
    std::string files;
    for (int i = 0; i < 20000; ++i) {
        std::string n = "track" + std::to_string(10000 + i) + ".ogg";
        files += "d6:lengthi" + std::to_string(1000000 + i) + "e4:pathl5:music" + std::to_string(n.size()) +
                 ":" + n + "ee";
    }
    // One hash per 256 KiB piece of the 20 GB they add up to.
    const std::string hashes(77057 * 20, 'p');
    auto many = haul::parse_torrent(Info("d5:filesl" + files + "e4:name3:cds12:piece lengthi262144e6:pieces" +
                                         std::to_string(hashes.size()) + ":" + hashes + "e"));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->files.size(), 20000u);
}

TEST(EngineStore, RoundTripAndDamageDetection) {
    haul::StoreContents store;
    store.nextId = 9;
    haul::TaskRecord r;
    r.id = 7;
    r.kind = 16;
    r.state = 11;
    r.wasActive = true;
    r.url = u"http://host/a%20b?c=1&d=%25";
    r.folder = u"C:\\\u4e0b\u8f7d\\";
    r.name = u"line\nbreak.txt";
    r.protectedCookie = std::string("\x00\x01\xff", 3);
    r.totalSize = 1234;
    r.done.Add(0, 100);
    r.done.Add(200, 300);
    r.etag = "\"abc\"";
    r.selection = {1, 0, 1};
    r.btPieces = "10110";
    r.ed2kParts = "0110";
    store.tasks.push_back(r);
    std::string text = haul::serialize_store(store);
    auto back = haul::parse_store(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->tasks.size(), 1u);
    const auto& b = back->tasks[0];
    EXPECT_EQ(back->nextId, 9);
    EXPECT_EQ(b.url, r.url);
    EXPECT_EQ(b.folder, r.folder);
    EXPECT_EQ(b.name, r.name);
    EXPECT_EQ(b.protectedCookie, r.protectedCookie);
    EXPECT_EQ(b.done.Get(), r.done.Get());
    EXPECT_EQ(b.selection, r.selection);
    EXPECT_EQ(b.btPieces, r.btPieces);
    EXPECT_EQ(b.ed2kParts, r.ed2kParts);
    EXPECT_TRUE(b.wasActive);
    EXPECT_EQ(b.state, 11);
    // Any cut or flipped byte is detected: a half-written store never loads.
    for (size_t cut : {size_t(0), text.size() / 2, text.size() - 1})
        EXPECT_FALSE(haul::parse_store(text.substr(0, cut)));
    std::string flipped = text;
    flipped[text.size() / 3] ^= 1;
    EXPECT_FALSE(haul::parse_store(flipped));
}

TEST(EngineStore, LoginsNeverInClear) {
    struct Case {
        const char16_t* url;
        const char16_t* login;
        const char16_t* bare;
    } cases[] = {
        {u"http://alice:SECRETpw77@host/a?b@c", u"alice:SECRETpw77", u"http://host/a?b@c"},
        {u"HTTPS://bob@h:8443/", u"bob", u"HTTPS://h:8443/"},
        {u"ftp://u:p@w@ftp.example/pub/f.iso", u"u:p@w", u"ftp://ftp.example/pub/f.iso"},
        {u"http://host/a@b", u"", u"http://host/a@b"},
        {u"ed2k://|file|a@b.iso|100|31D6CFE0D16AE931B73C59D7E0C089C0|/", u"",
         u"ed2k://|file|a@b.iso|100|31D6CFE0D16AE931B73C59D7E0C089C0|/"},
        {u"C:\\seeds\\a@b.torrent", u"", u"C:\\seeds\\a@b.torrent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(haul::url_login(c.url), c.login) << U8(c.url);
        EXPECT_EQ(haul::url_without_login(c.url), c.bare) << U8(c.url);
        EXPECT_EQ(haul::url_with_login(c.bare, c.login), c.url) << U8(c.url);
    }

    haul::StoreContents store;
    haul::TaskRecord r;
    r.id = 1;
    r.url = u"http://alice:SECRETpw77@host/file.zip";
    r.protectedLogin = std::string("\x01\x00\xfe", 3);
    store.tasks.push_back(r);
    const std::string text = haul::serialize_store(store);
    EXPECT_EQ(text.find("SECRETpw77"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    auto back = haul::parse_store(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tasks[0].url, u"http://host/file.zip");
    EXPECT_EQ(back->tasks[0].protectedLogin, r.protectedLogin);

    // A store written before logins were protected still loads, the login still in its address.
    std::string old = "HAULCORE-TASKS 1\nnext-id 2\ntask\nid 1\nurl http://alice:pw@host/f\nend\n";
    char crc[24];
    std::snprintf(crc, sizeof crc, "crc %08x\n", haul::crc32(old));
    auto loaded = haul::parse_store(old + crc);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->tasks[0].url, u"http://alice:pw@host/f");
    EXPECT_TRUE(loaded->tasks[0].protectedLogin.empty());
}

TEST(EngineProgress, RangesMergeAndFindGaps) {
    haul::ByteRanges r;
    r.Add(100, 200);
    r.Add(0, 50);
    r.Add(50, 100);
    EXPECT_EQ(r.Get().size(), 1u);
    EXPECT_EQ(r.ContiguousFromStart(), 200);
    r.Add(300, 400);
    EXPECT_EQ(r.Total(), 300);
    auto gap = r.FirstGap(0, 500);
    ASSERT_TRUE(gap);
    EXPECT_EQ(*gap, (haul::ByteRanges::Range{200, 300}));
    r.Truncate(350);
    EXPECT_EQ(r.Total(), 250);
    EXPECT_EQ(haul::ByteRanges::Parse(r.Serialize())->Get(), r.Get());
    EXPECT_FALSE(haul::ByteRanges::Parse("5-3"));
    EXPECT_FALSE(haul::ByteRanges::Parse("a-b"));
}

TEST(EngineProgress, SpeedIsMeasuredOverAWindow) {
    haul::SpeedMeter m(3000);
    for (int i = 0; i <= 30; ++i)
        m.Add(i * 100, 10000); // 100 kB/s for 3 s
    EXPECT_NEAR(static_cast<double>(m.Rate(3000)), 100000.0, 12000.0);
    EXPECT_EQ(m.Rate(10000), 0) << "old samples leave the window";
}

} // namespace
