/*
 * Checks the SHA-1 code against published digests first, then the content identifier built on it.
 * Files below the small-file limit are hashed whole; from the limit up, three samples are hashed
 * instead, and the expected values are rebuilt here with Sha1 directly. One group of tests goes
 * through real files in a temporary directory. The other uses an in-memory file that counts reads
 * and seeks and can misreport its size, which reaches failures a real file would not easily give.
 */
#include "repair/content_id.h"
#include "repair/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pixmend {
namespace {

std::string Hex(const Sha1::Digest& d) {
    std::u16string t = HexUpper(d.data(), d.size());
    return std::string(t.begin(), t.end());
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// The published FIPS 180-1 / RFC 3174 vectors.
struct Vector {
    std::string input;
    std::string digest;
};
// The 56-byte text leaves no room for padding and length in its 64-byte block, so it forces a
// second one. The million-byte input runs through many blocks.
std::vector<Vector> PublishedVectors() {
    return {
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
}

TEST(Sha1, PublishedVectors) {
    for (const auto& v : PublishedVectors())
        EXPECT_EQ(Hex(Sha1::Of(Bytes(v.input))), v.digest) << v.input.size();
}

TEST(Sha1, SplitUpdatesEqualOneUpdate) {
    // 80 repetitions of the 8-byte text: the RFC 3174 fourth vector, fed in uneven pieces.
    std::string input;
    for (int i = 0; i < 80; ++i)
        input += "01234567012345670123456701234567";
    // The loop builds 80 x 32 = 2560 bytes; the vector needs the first 640.
    input = input.substr(0, 640);
    const auto data = Bytes(input);
    Sha1 h;
    // Piece sizes run 1, 4, 13, 40, 24, 73 and so on, so pieces end inside blocks and also span
    // them. The + 1 keeps the step from reaching 0, which would loop forever.
    for (std::size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 97 + 1)
        h.Update(std::span(data).subspan(pos, std::min(step, data.size() - pos)));
    EXPECT_EQ(Hex(h.Finish()), "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452");
}

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test name is part of the path, so different tests of this fixture do not share
        // files.
        dir_ = std::filesystem::temp_directory_path() /
               ("cid-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::u16string Write(const std::string& name, const std::vector<std::uint8_t>& data) {
        auto p = dir_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        return p.u16string();
    }
    std::filesystem::path dir_;
};

// A xorshift generator with a fixed seed: the same bytes on every run, without a short repeat, so
// a sample taken at a wrong offset changes the digest. The seed must not be 0, since xorshift
// would then yield zeros forever.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = 2463534242u;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return v;
}

using ContentId = TempDir;

TEST_F(ContentId, SmallFilesAreTheirPlainDigest) {
    int i = 0;
    for (const auto& v : PublishedVectors()) {
        // The empty input has no identifier, and the million-byte one is sampled, so neither
        // equals its plain digest.
        if (v.input.empty() || v.input.size() >= kCidSmallFileLimit)
            continue;
        EXPECT_EQ(cid_text(Write("v" + std::to_string(i++), Bytes(v.input))),
                  std::u16string(v.digest.begin(), v.digest.end()));
    }
    const auto below = Pattern(61439);
    EXPECT_EQ(cid_text(Write("below", below)), HexUpper(Sha1::Of(below).data(), 20));
}

TEST_F(ContentId, LimitSizedFileSamplesCoverItOnce) {
    // At 61440 bytes the samples of 20480 start at 0, 20480 and 40960. They touch without
    // overlapping, so the sampled digest equals the plain one.
    const auto data = Pattern(61440);
    EXPECT_EQ(cid_text(Write("limit", data)), HexUpper(Sha1::Of(data).data(), 20));
}

TEST_F(ContentId, LargeFileUsesThreeSamples) {
    const std::size_t size = 1000003;
    const auto data = Pattern(size);
    Sha1 h;
    h.Update(std::span(data).subspan(0, kCidSampleSize));
    // The middle offset is an integer division: 1000003 / 3 = 333334.
    h.Update(std::span(data).subspan(size / 3, kCidSampleSize));
    h.Update(std::span(data).subspan(size - kCidSampleSize, kCidSampleSize));
    const auto expected = HexUpper(h.Finish().data(), 20);
    const auto text = cid_text(Write("large", data));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.find_first_of(u"abcdef"), std::u16string::npos);
}

TEST_F(ContentId, Statuses) {
    std::uint8_t out[20];
    std::uint32_t len = 20;
    const auto empty = Write("empty", {});
    EXPECT_EQ(compute_cid(empty, out, &len), kCidShortRead);
    EXPECT_EQ(cid_text(empty), u"");
    EXPECT_EQ(compute_cid((dir_ / "missing").u16string(), out, &len), kCidCannotOpen);
    EXPECT_EQ(compute_cid(u"", out, &len), kCidBadArgument);
    EXPECT_EQ(compute_cid(empty, nullptr, &len), kCidBadArgument);
    // The third argument carries the buffer's capacity in and the digest's length out. 19 is
    // refused although the file is empty, so arguments are checked before anything is read; 64 is
    // accepted and comes back as 20.
    len = 19;
    EXPECT_EQ(compute_cid(empty, out, &len), kCidBadArgument);

    len = 64;
    const auto ok = Write("ok", Bytes("abc"));
    EXPECT_EQ(compute_cid(ok, out, &len), kCidOk);
    EXPECT_EQ(len, 20u);
}

// A file in memory that counts what is read from it and can fail on demand.
class CountingFile : public CidFile {
  public:
    explicit CountingFile(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
    std::optional<std::uint64_t> Size() override {
        if (unknownSize)
            return std::nullopt;
        // A reportedSize of 0 means the real size.
        return reportedSize ? reportedSize : data_.size();
    }
    std::size_t Read(void* buffer, std::size_t bytes) override {
        ++reads;
        // Reads past the end give a short count or 0, which is how a file smaller than its stated
        // size shows itself.
        const std::size_t n = pos_ >= data_.size() ? 0 : std::min(bytes, data_.size() - pos_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, static_cast<std::uint8_t*>(buffer));
        pos_ += n;
        bytesRead += n;
        return n;
    }
    bool Seek(std::uint64_t offset) override {
        ++seeks;
        // Seeking exactly to the end is allowed. Beyond it the position stays as it was.
        if (offset > data_.size())
            return false;
        pos_ = static_cast<std::size_t>(offset);
        return true;
    }
    int reads = 0, seeks = 0;
    std::size_t bytesRead = 0;
    bool unknownSize = false;
    std::uint64_t reportedSize = 0;

  private:
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

TEST(ContentIdSampling, ReadsAtMostTheLimit) {
    std::uint8_t out[20];
    CountingFile large(Pattern(8 * 1024 * 1024));
    EXPECT_EQ(compute_cid(large, out), kCidOk);
    EXPECT_EQ(large.reads, 3);
    // The first sample is at offset 0 and needs no seek.
    EXPECT_EQ(large.seeks, 2);
    EXPECT_EQ(large.bytesRead, 61440u);

    CountingFile small(Pattern(61439));
    EXPECT_EQ(compute_cid(small, out), kCidOk);
    EXPECT_EQ(small.reads, 1);
    EXPECT_EQ(small.bytesRead, 61439u);
}

TEST(ContentIdSampling, FailuresOnTheSampledPath) {
    std::uint8_t out[20];
    // Unknown size: taken as the largest size, so the middle seek fails.
    CountingFile unknown(Pattern(100000));
    unknown.unknownSize = true;
    EXPECT_EQ(compute_cid(unknown, out), kCidSeekFailed);
    // Entry larger than the data behind it: a sample comes up short.
    CountingFile shrunk(Pattern(70000));
    // The middle sample starts at 200000 / 3 = 66666. That seek succeeds, but 3334 bytes remain of
    // the 20480 wanted.
    shrunk.reportedSize = 200000;
    EXPECT_EQ(compute_cid(shrunk, out), kCidShortRead);
    CountingFile shortSmall(Pattern(100));
    shortSmall.reportedSize = 200;
    EXPECT_EQ(compute_cid(shortSmall, out), kCidShortRead);
    CountingFile shortFirst(Pattern(10000));
    // At the limit the sampled path is taken, and the first sample gets 10000 bytes of 20480.
    shortFirst.reportedSize = 61440;
    EXPECT_EQ(compute_cid(shortFirst, out), kCidShortRead);
}

} // namespace
} // namespace pixmend
