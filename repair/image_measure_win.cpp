/*
 * Reads at most the first kImageHeaderBytes of a file and lets ImageSizeFromHeader find the size
 * in them.
 */
#include "repair/image_measure.h"

#include <windows.h>

#include <vector>

#include "repair/image_header.h"
#include "toolkit/handles.h"

namespace pixmend {

ImageSize MeasureImage(const std::wstring& path) {
    if (path.empty())
        return {};
    tk::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {};
    std::vector<std::uint8_t> head(kImageHeaderBytes);
    std::size_t got = 0;
    // ReadFile may deliver less than asked, so reading goes on until the buffer is full, the file
    // ends or a read fails; what arrived by then is still measured.
    while (got < head.size()) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), head.data() + got, static_cast<DWORD>(head.size() - got), &read,
                        nullptr) ||
            read == 0)
            break;
        got += read;
    }
    const HeaderSize size = ImageSizeFromHeader({head.data(), got});
    return {size.width, size.height};
}

} // namespace pixmend
