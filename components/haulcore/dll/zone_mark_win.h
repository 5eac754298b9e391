// Marks a finished download with where it came from, through the system's attachment services,
// so that the system warns before a downloaded program runs. Where the service is missing the
// file stays as it is (no stream is written by hand: some file systems would keep it as a
// separate file beside the download).
#pragma once

#include <string>

namespace haul {

void MarkDownloadedFile(const std::wstring& path, const std::wstring& source, const std::wstring& referrer);

// The address without its user name and password, which must not be stored with the file.
std::wstring AddressWithoutCredentials(const std::wstring& address);

} // namespace haul
