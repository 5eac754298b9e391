// Which bodies count as images, by their first bytes and by the Content-Type header.
#include <gtest/gtest.h>

#include <string>

#include "components/tessary/image_signature.h"

namespace tessary {
namespace {

ImageKind Sniff(const std::string& bytes) {
    return SniffImage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

TEST(ImageSignature, RecognisesCommonFormats) {
    using std::string;
    struct Case {
        string head;
        ImageKind kind;
        const char* ext;
    } cases[] = {
        {string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), ImageKind::kPng, ".png"},
        {string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), ImageKind::kJpeg, ".jpg"},
        {"GIF89a\x01\0\x01\0", ImageKind::kGif, ".gif"},
        {"GIF87a", ImageKind::kGif, ".gif"},
        {string("BM\x3e\0\0\0\0\0\0\0\x3e\0\0\0", 14), ImageKind::kBmp, ".bmp"},
        {string("\0\0\1\0\1\0\x10\x10", 8), ImageKind::kIcon, ".ico"},
        {string("\0\0\2\0\1\0\x10\x10", 8), ImageKind::kCursor, ".cur"},
        {string("II*\0\x08\0\0\0", 8), ImageKind::kTiff, ".tif"},
        {string("MM\0*\0\0\0\x08", 8), ImageKind::kTiff, ".tif"},
        {string("RIFF\x24\0\0\0WEBPVP8 ", 16), ImageKind::kWebp, ".webp"},
        {string("\0\0\0\x1c"
                "ftypavif",
                12),
         ImageKind::kAvif, ".avif"},
        {string("\0\0\0\x18"
                "ftypheic",
                12),
         ImageKind::kHeif, ".heic"},
        // Not images, or too short to tell.
        {"", ImageKind::kNone, ".bin"},
        {"\x89PNG", ImageKind::kNone, ".bin"},
        {"<html><body>404</body></html>", ImageKind::kNone, ".bin"},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", ImageKind::kNone, ".bin"},
        {"BM", ImageKind::kNone, ".bin"},
        {string("\0\0\1\0\0\0", 6), ImageKind::kNone, ".bin"},
        {string("RIFF\x24\0\0\0WAVEfmt ", 16), ImageKind::kNone, ".bin"},
        {string("\0\0\0\x18"
                "ftypmp42",
                12),
         ImageKind::kNone, ".bin"},
        {"MZ\x90\0", ImageKind::kNone, ".bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sniff(c.head), c.kind) << c.head;
        EXPECT_STREQ(ExtensionFor(Sniff(c.head)), c.ext);
    }
}

TEST(ImageSignature, ContentTypeOfImagesOnly) {
    EXPECT_TRUE(ContentTypeAllowsImage("image/png"));
    EXPECT_TRUE(ContentTypeAllowsImage("Image/JPEG; charset=binary"));
    EXPECT_TRUE(ContentTypeAllowsImage(""));
    EXPECT_TRUE(ContentTypeAllowsImage("application/octet-stream"));
    EXPECT_FALSE(ContentTypeAllowsImage("text/html; charset=utf-8"));
    EXPECT_FALSE(ContentTypeAllowsImage("application/javascript"));
    EXPECT_FALSE(ContentTypeAllowsImage("text/image/png"));
    EXPECT_FALSE(ContentTypeAllowsImage("application/x-msdownload"));
}

} // namespace
} // namespace tessary
