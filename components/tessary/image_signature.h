// Recognising image responses: by the first bytes of the body and by the Content-Type header.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tessary {

enum class ImageKind { kNone, kPng, kJpeg, kGif, kBmp, kIcon, kCursor, kTiff, kWebp, kAvif, kHeif };

// Bytes of the body needed to recognise every kind.
inline constexpr size_t kSignatureBytes = 16;

// The image format whose signature starts head, or kNone.
ImageKind SniffImage(std::span<const uint8_t> head);

// False when the header names a type that is no image. A missing header and
// "application/octet-stream" say nothing, so the signature decides alone.
bool ContentTypeAllowsImage(std::string_view contentType);

// File name extension for a fetched body: ".png" and so on, ".bin" for kNone.
const char* ExtensionFor(ImageKind kind);

} // namespace tessary
