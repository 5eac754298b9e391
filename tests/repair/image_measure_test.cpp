// Image measuring from the header: every common format the system's encoders write gives its size,
// anything without a header stating one gives 0 x 0, and no pixel is ever decoded.
#include <gtest/gtest.h>

#include <wincodec.h>

#include <fstream>
#include <string>

#include "repair/image_measure.h"
#include "toolkit/com.h"

namespace {

// The process id keeps runs at the same time apart, and the name keeps the files of one run apart.
// GetTempPathW ends its result with a backslash, so none is added.
std::wstring TempPath(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"measure-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
}

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before a caller measures it. Binary mode matters: text mode would expand the line feeds
// in the PNG signature.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream(path.c_str(), std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Encodes a width x height image in the container format with the system's encoder.
bool Encode(const GUID& container, UINT width, UINT height, const std::wstring& path) {
    // COM must already be initialized on this thread, which the fixture does. The smart pointers
    // release everything on each early return.
    tk::ComPtr<IWICImagingFactory> factory;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, factory.put_void())))
        return false;
    tk::ComPtr<IWICStream> stream;
    tk::ComPtr<IWICBitmapEncoder> encoder;
    tk::ComPtr<IWICBitmapFrameEncode> frame;
    // The order is fixed by the encoder: the stream needs its file before the encoder is
    // initialized on it, the encoder must be initialized before it makes a frame, and the frame
    // before it takes a size. The || chain stops at the first failure.
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) ||
        FAILED(factory->CreateEncoder(container, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
        FAILED(frame->SetSize(width, height)))
        return false;
    // In and out: SetPixelFormat replaces this with the nearest format the encoder supports, so
    // success does not mean that 24-bit BGR was accepted. The comparison below looks at what came
    // back.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(frame->SetPixelFormat(&format)))
        return false;
    // Rows are rounded up to a multiple of four bytes: width 13 needs 39 and gets 40, width 5
    // needs 15 and gets 16.
    UINT stride = (width * 3 + 3) & ~3u;
    // A uniform grey is enough, since only the size is checked.
    std::string pixels(stride * height, '\x80');
    if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        // The encoder wants another layout (palette formats): give it a converted bitmap.
        tk::ComPtr<IWICBitmap> bitmap;
        tk::ComPtr<IWICFormatConverter> converter;
        if (FAILED(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat24bppBGR, stride,
                                                   static_cast<UINT>(pixels.size()),
                                                   reinterpret_cast<BYTE*>(pixels.data()), bitmap.put())) ||
            FAILED(factory->CreateFormatConverter(converter.put())) ||
            FAILED(converter->Initialize(bitmap.get(), format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeMedianCut)) ||
            FAILED(frame->WriteSource(converter.get(), nullptr)))
            return false;
    } else if (FAILED(frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()),
                                         reinterpret_cast<BYTE*>(pixels.data())))) {
        return false;
    }
    // The frame is committed before the encoder that contains it, and the encoder's commit
    // completes the file. The stream is released on return, so callers read the file only after
    // that.
    return SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

class ImageMeasure : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without COM.
    void SetUp() override { ASSERT_TRUE(com_.ok()); }
    // A member, so COM stays initialized for the whole test body and is released after it.
    tk::ComInit com_;
};

TEST_F(ImageMeasure, EveryCommonFormatGivesItsSize) {
    // No image is square and no two share a size, so swapped sides or a result from the wrong file
    // would show.
    struct Case {
        GUID container;
        const wchar_t* name;
        UINT width, height;
    } cases[] = {
        {GUID_ContainerFormatPng, L"a.png", 13, 7}, {GUID_ContainerFormatJpeg, L"a.jpg", 21, 9},
        {GUID_ContainerFormatBmp, L"a.bmp", 5, 11}, {GUID_ContainerFormatTiff, L"a.tif", 8, 3},
        {GUID_ContainerFormatGif, L"a.gif", 4, 6},
    };
    for (const auto& c : cases) {
        std::wstring path = TempPath(c.name);
        ASSERT_TRUE(Encode(c.container, c.width, c.height, path)) << c.width;
        auto size = pixmend::MeasureImage(path);
        EXPECT_EQ(size.width, c.width) << c.width;
        EXPECT_EQ(size.height, c.height) << c.width;
        ::DeleteFileW(path.c_str());
    }
}

TEST_F(ImageMeasure, IconWithAPngInside) {
    std::wstring png = TempPath(L"icon.png");
    ASSERT_TRUE(Encode(GUID_ContainerFormatPng, 16, 16, png));
    std::string image = ReadBytes(png);
    std::string ico("\0\0\1\0\1\0", 6);
    // One directory entry. Its first two bytes are the width and height, and what is not set below
    // stays zero.
    std::string entry(16, '\0');
    entry[0] = 16;
    entry[1] = 16;
    entry[4] = 1;  // planes
    entry[6] = 32; // bits per pixel
    // The image starts right after the 6-byte directory and the 16-byte entry: 6 + 16 = 22.
    uint32_t size = static_cast<uint32_t>(image.size()), offset = 22;
    // Copied in the machine's own byte order, which is the little-endian order the icon format
    // needs. Bytes 8 to 11 hold the image's length and bytes 12 to 15 its offset.
    memcpy(&entry[8], &size, 4);
    memcpy(&entry[12], &offset, 4);
    std::wstring path = TempPath(L"a.ico");
    WriteBytes(path, ico + entry + image);
    auto measured = pixmend::MeasureImage(path);
    EXPECT_EQ(measured.width, 16u);
    EXPECT_EQ(measured.height, 16u);
    ::DeleteFileW(png.c_str());
    ::DeleteFileW(path.c_str());
}

TEST_F(ImageMeasure, WhatCannotBeDecodedIsZeroByZero) {
    std::wstring good = TempPath(L"good.png");
    ASSERT_TRUE(Encode(GUID_ContainerFormatPng, 300, 200, good));
    std::string png = ReadBytes(good);
    // The third case has a correct signature but zeros where the header chunk belongs, and the
    // last has an image's extension over a web page, so neither a signature nor a name is enough.
    struct Case {
        const wchar_t* name;
        std::string bytes;
    } cases[] = {
        {L"empty.png", ""},
        {L"text.png", "hello, this is not an image\n"},
        {L"sig-only.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0')},
        {L"html.gif", "<html><body>404</body></html>"},
    };
    for (const auto& c : cases) {
        std::wstring path = TempPath(c.name);
        WriteBytes(path, c.bytes);
        auto size = pixmend::MeasureImage(path);
        EXPECT_EQ(size.width, 0u) << c.bytes.size();
        EXPECT_EQ(size.height, 0u) << c.bytes.size();
        ::DeleteFileW(path.c_str());
    }
    // A missing file and an empty path give the same zero size as bad bytes, so a caller cannot
    // tell them apart by the result.
    EXPECT_EQ(pixmend::MeasureImage(TempPath(L"missing.png")).width, 0u);
    EXPECT_EQ(pixmend::MeasureImage(L"").width, 0u);
    // The control: a real image still gives its size, so the zeros above do not come from a
    // function that returns zero for everything.
    auto whole = pixmend::MeasureImage(good);
    EXPECT_EQ(whole.width, 300u);
    EXPECT_EQ(whole.height, 200u);
    ::DeleteFileW(good.c_str());
}

TEST_F(ImageMeasure, TheHeaderAloneGivesTheSizeAndNothingIsDecoded) {
    std::wstring good = TempPath(L"whole.png");
    ASSERT_TRUE(Encode(GUID_ContainerFormatPng, 300, 200, good));
    const std::string png = ReadBytes(good);
    ::DeleteFileW(good.c_str());
    // A header that promises 60000 x 60000 pixels (a decompression bomb's) over a few bytes of
    // data, and a file cut short after its header: both are measured as stated, at once.
    std::string bomb = png.substr(0, 33);
    // 60000 is 0xEA60, written in the big-endian order of PNG.
    const unsigned char side[4] = {0, 0, 0xEA, 0x60};
    // Offsets 16 and 20 are the width and the height. Each replacement has the length of what it
    // replaces, so the rest stays in place. The chunk's checksum, the last four of the first 33
    // bytes, is left as it was and no longer matches, so measuring must not depend on it.
    bomb.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    bomb.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    bomb += png.substr(33);
    struct Case {
        const wchar_t* name;
        std::string bytes;
        uint32_t width, height;
    } cases[] = {
        {L"bomb.png", bomb, 60000, 60000},
        {L"cut.png", png.substr(0, png.size() / 2), 300, 200},
    };
    // The size ends at byte 24, which half of the cut file still covers.
    for (const auto& c : cases) {
        std::wstring path = TempPath(c.name);
        WriteBytes(path, c.bytes);
        auto size = pixmend::MeasureImage(path);
        EXPECT_EQ(size.width, c.width) << c.bytes.size();
        EXPECT_EQ(size.height, c.height) << c.bytes.size();
        ::DeleteFileW(path.c_str());
    }
}

} // namespace
