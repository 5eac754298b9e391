/*
 * Identifies an image by comparing the first bytes of a body with known signatures, and separately
 * judges from a Content-Type value whether an image is possible. The functions share no state, so
 * they can be called in any order. SniffImage returns the first kind that matches, and
 * ExtensionFor turns such a kind into a file name extension.
 */
#include "components/tessary/image_signature.h"

#include <cstring>
#include <string>

namespace tessary {
namespace {

// The length is tested first, so a head shorter than offset + n is a mismatch and memcmp stays
// inside the span.
bool StartsWith(std::span<const uint8_t> head, const char* sig, size_t n, size_t offset = 0) {
    return head.size() >= offset + n && std::memcmp(head.data() + offset, sig, n) == 0;
}

} // namespace

ImageKind SniffImage(std::span<const uint8_t> head) {
    if (StartsWith(head, "\x89PNG\r\n\x1a\n", 8))
        return ImageKind::kPng;
    if (StartsWith(head, "\xFF\xD8\xFF", 3))
        return ImageKind::kJpeg;
    if (StartsWith(head, "GIF87a", 6) || StartsWith(head, "GIF89a", 6))
        return ImageKind::kGif;
    // "BM", then the file size, two reserved words and the offset of the pixels.
    if (StartsWith(head, "BM", 2) && head.size() >= 14)
        return ImageKind::kBmp;
    // Icon directory: reserved 0, type 1 (icon) or 2 (cursor), a non-zero image count.
    if (head.size() >= 6 && head[0] == 0 && head[1] == 0 && head[3] == 0 && (head[4] | head[5]) != 0) {
        if (head[2] == 1)
            return ImageKind::kIcon;
        if (head[2] == 2)
            return ImageKind::kCursor;
    }
    // The length is passed by hand because these signatures contain a zero byte, at which strlen
    // would stop.
    if (StartsWith(head, "II*\0", 4) || StartsWith(head, "MM\0*", 4))
        return ImageKind::kTiff;
    // Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped.
    if (StartsWith(head, "RIFF", 4) && StartsWith(head, "WEBP", 4, 8))
        return ImageKind::kWebp;
    // The box size comes first, then "ftyp" at 4 and the major brand at 8.
    if (StartsWith(head, "ftyp", 4, 4)) {
        if (StartsWith(head, "avif", 4, 8) || StartsWith(head, "avis", 4, 8))
            return ImageKind::kAvif;
        if (StartsWith(head, "heic", 4, 8) || StartsWith(head, "heix", 4, 8) ||
            StartsWith(head, "mif1", 4, 8)) {
            return ImageKind::kHeif;
        }
    }
    return ImageKind::kNone;
}

bool ContentTypeAllowsImage(std::string_view contentType) {
    std::string type;
    // Parameters are cut off: " Image/PNG; q=1" becomes "image/png". Without a ';' the whole value
    // is used.
    for (char c : contentType.substr(0, contentType.find(';'))) {
        if (c == ' ' || c == '\t')
            continue;
        type += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return type.empty() || type == "application/octet-stream" || type.rfind("image/", 0) == 0;
}

const char* ExtensionFor(ImageKind kind) {
    switch (kind) {
    case ImageKind::kPng:
        return ".png";
    case ImageKind::kJpeg:
        return ".jpg";
    case ImageKind::kGif:
        return ".gif";
    case ImageKind::kBmp:
        return ".bmp";
    case ImageKind::kIcon:
        return ".ico";
    case ImageKind::kCursor:
        return ".cur";
    case ImageKind::kTiff:
        return ".tif";
    case ImageKind::kWebp:
        return ".webp";
    case ImageKind::kAvif:
        return ".avif";
    case ImageKind::kHeif:
        return ".heic";
    case ImageKind::kNone:
        break;
    }
    return ".bin";
}

} // namespace tessary
