/*
 * Reads a file into memory and decodes its first frame through WIC into tightly packed 32-bit
 * BGRA. The two functions are separate steps, with the caller holding the file bytes between them.
 * The alpha is straight, so PremultiplyInPlace has to run before the pixels are scaled or blended.
 */
#include "components/rarivaver/wic_decode_win.h"

#include "components/rarivaver/raster.h"
#include "toolkit/com.h"
#include "toolkit/handles.h"

namespace rarivaver {
namespace {

constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

} // namespace

// The bytes are meaningful only when this returns true; a failed read leaves the vector resized
// and partly filled.
bool ReadWholeFile(const wchar_t* path, std::vector<uint8_t>& bytes) {
    tk::UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        return false;
    bool ok = false;
    LARGE_INTEGER size{};
    // Empty files fail here, and the upper limit keeps the size within the DWORD that ReadFile
    // takes.
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
        static_cast<uint64_t>(size.QuadPart) <= kMaxFileBytes) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        size_t done = 0;
        ok = true;
        while (done < bytes.size()) {
            // ReadFile may deliver less than requested, so done advances by what arrived. Success
            // with 0 bytes means the file ended early.
            DWORD got = 0;
            if (!::ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got,
                            nullptr) ||
                got == 0) {
                ok = false;
                break;
            }
            done += got;
        }
    }
    return ok;
}

Decoded DecodeImage(IWICImagingFactory* factory, const std::vector<uint8_t>& file) {
    Decoded result;
    tk::ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put())))
        return result;
    // The stream refers to the caller's bytes without copying them, so they must stay unchanged
    // until this function returns.
    if (FAILED(
            stream->InitializeFromMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size())))) {
        return result;
    }
    tk::ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put()))) {
        return result;
    }
    tk::ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.put())))
        return result;
    UINT width = 0, height = 0;
    if (FAILED(frame->GetSize(&width, &height)))
        return result;
    // The unsigned comparisons come first so that a huge width cannot turn negative in the cast.
    // SizeAllowed then refuses zero sizes and too large an area.
    if (width > 16384 || height > 16384 || !SizeAllowed(static_cast<int>(width), static_cast<int>(height))) {
        return result;
    }
    tk::ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.put())))
        return result;
    // Straight alpha: premultiplying is done by the library, with one rounding rule everywhere.
    if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
        return result;
    }
    // After that check the buffer is at most 256 MiB, so its size fits a UINT.
    const UINT stride = width * 4;
    auto pixels = std::make_shared<std::vector<uint8_t>>(size_t{stride} * height);
    if (FAILED(converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels->size()), pixels->data()))) {
        return result;
    }
    // The result is filled only after the copy succeeds, so the failure paths return it as
    // constructed.
    result.pixels = std::move(pixels);
    result.width = static_cast<int>(width);
    result.height = static_cast<int>(height);
    return result;
}

} // namespace rarivaver
