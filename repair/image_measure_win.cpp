#include "repair/image_measure.h"

#include <windows.h>
#include <wincodec.h>

#include <vector>

#include "toolkit/com.h"

namespace pixmend {

namespace {

ImageSize Measure(IWICImagingFactory* factory, const std::wstring& path) {
  tk::ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                decoder.put()))) {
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
  if (width > kMaxRowPixels) return {};
  tk::ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.put())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return {};
  }
  std::vector<BYTE> row(static_cast<size_t>(width) * 4);
  WICRect last{0, static_cast<INT>(height - 1), static_cast<INT>(width), 1};
  if (FAILED(converter->CopyPixels(&last, width * 4, static_cast<UINT>(row.size()), row.data()))) return {};
  return {width, height};
}

}  // namespace

ImageMeasurer::ImageMeasurer() = default;

ImageMeasurer::~ImageMeasurer() { Release(); }

void ImageMeasurer::Release() {
  if (m_factory) m_factory->Release();
  m_factory = nullptr;
}

ImageSize ImageMeasurer::Measure(const std::wstring& path) {
  if (path.empty()) return {};
  if (!m_factory && FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IWICImagingFactory, reinterpret_cast<void**>(&m_factory)))) {
    m_factory = nullptr;
    return {};
  }
  return pixmend::Measure(m_factory, path);
}

ImageSize MeasureImage(const std::wstring& path) {
  ImageMeasurer measurer;
  return measurer.Measure(path);
}

}  // namespace pixmend
