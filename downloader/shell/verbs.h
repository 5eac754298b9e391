// The one-word command lines the browser starts the program with.
#pragma once

#include <string_view>

namespace pd {

enum class Verb { Plain, Download, DirectDownload, BatchDownload };

// The whole command line is compared exactly and case-sensitively; anything else is a plain start.
Verb ParseVerb(std::u16string_view commandLine);

} // namespace pd
