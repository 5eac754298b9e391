/*
 * Compares the whole command line, so "download" selects Verb::Download while "download " with a
 * trailing space ends as Verb::Plain.
 */
#include "downloader/shell/verbs.h"

namespace pd {

Verb ParseVerb(std::u16string_view commandLine) {
    if (commandLine == u"download")
        return Verb::Download;
    if (commandLine == u"directdownload")
        return Verb::DirectDownload;
    if (commandLine == u"batchdownload")
        return Verb::BatchDownload;
    return Verb::Plain;
}

} // namespace pd
