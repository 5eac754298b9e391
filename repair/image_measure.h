// Width and height of a fetched image, by decoding it with the system's imaging codecs (WIC):
// PNG, JPEG, GIF, BMP, ICO, TIFF, and whatever else the system has a codec for (WebP on
// current Windows). Main thread of Pixmend; COM must be initialised on the calling thread.
#pragma once

#include <cstdint>
#include <string>

struct IWICImagingFactory;

namespace pixmend {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// 0 x 0 when the file cannot be opened or decoded, also when its pixel data is cut short.
ImageSize MeasureImage(const std::wstring& path);

// The same with one imaging factory kept between calls (creating it costs more than measuring a
// small image). Release it before COM is uninitialised.
class ImageMeasurer {
  public:
    ImageMeasurer();
    ~ImageMeasurer();
    ImageMeasurer(const ImageMeasurer&) = delete;
    ImageMeasurer& operator=(const ImageMeasurer&) = delete;

    ImageSize Measure(const std::wstring& path);
    void Release();

  private:
    IWICImagingFactory* factory_ = nullptr;
};

} // namespace pixmend
