#include "repair/image_measure.h"

#include <windows.h>
#include <wincodec.h>

#include <vector>

#include "toolkit/com.h"

namespace pixmend {

namespace {

// The decoder that the file's extension suggests. Asking the factory to find one means trying
// every installed codec against the file, which costs more than the decoding itself.
tk::ComPtr<IWICBitmapDecoder> DecoderByExtension(IWICImagingFactory* factory, const std::wstring& path) {
    static const struct {
        const wchar_t* ext;
        const GUID* format;
    } kFormats[] = {{L".png", &GUID_ContainerFormatPng}, {L".jpg", &GUID_ContainerFormatJpeg},
                    {L".gif", &GUID_ContainerFormatGif}, {L".bmp", &GUID_ContainerFormatBmp},
                    {L".ico", &GUID_ContainerFormatIco}, {L".tif", &GUID_ContainerFormatTiff}};
    tk::ComPtr<IWICBitmapDecoder> decoder;
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos)
        return decoder;
    for (const auto& f : kFormats) {
        if (_wcsicmp(path.c_str() + dot, f.ext) != 0)
            continue;
        tk::ComPtr<IWICStream> stream;
        if (FAILED(factory->CreateStream(stream.put())) ||
            FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_READ)) ||
            FAILED(factory->CreateDecoder(*f.format, nullptr, decoder.put())) ||
            FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) {
            decoder.reset();
        }
        break;
    }
    return decoder;
}

ImageSize Measure(IWICImagingFactory* factory, const std::wstring& path) {
    // A name that does not match the content falls back to the factory's search.
    tk::ComPtr<IWICBitmapDecoder> decoder = DecoderByExtension(factory, path);
    if (!decoder &&
        FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, decoder.put()))) {
        return {};
    }
    tk::ComPtr<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;
    if (FAILED(decoder->GetFrame(0, frame.put())) || FAILED(frame->GetSize(&width, &height)) || width == 0 ||
        height == 0) {
        return {};
    }
    // The header alone does not make an image: decode down to the last row, which needs all the
    // data before it, through a buffer of one row.
    constexpr UINT kMaxRowPixels = 1u << 24;
    if (width > kMaxRowPixels)
        return {};
    tk::ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
        return {};
    }
    std::vector<BYTE> row(static_cast<size_t>(width) * 4);
    WICRect last{0, static_cast<INT>(height - 1), static_cast<INT>(width), 1};
    if (FAILED(converter->CopyPixels(&last, width * 4, static_cast<UINT>(row.size()), row.data())))
        return {};
    return {width, height};
}

} // namespace

ImageMeasurer::ImageMeasurer() = default;

ImageMeasurer::~ImageMeasurer() {
    Release();
}

void ImageMeasurer::Release() {
    if (factory_)
        factory_->Release();
    factory_ = nullptr;
}

ImageSize ImageMeasurer::Measure(const std::wstring& path) {
    if (path.empty())
        return {};
    if (!factory_ &&
        FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&factory_)))) {
        factory_ = nullptr;
        return {};
    }
    return pixmend::Measure(factory_, path);
}

ImageSize MeasureImage(const std::wstring& path) {
    ImageMeasurer measurer;
    return measurer.Measure(path);
}

} // namespace pixmend
