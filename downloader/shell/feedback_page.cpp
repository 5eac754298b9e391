/*
 * Builds the feedback page's address from the configured site, falling back to the built-in site
 * when the configured one fails the checks, and appends the fixed page path.
 */
#include "downloader/shell/feedback_page.h"

namespace pd {
namespace {

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool Acceptable(std::u16string_view site) {
    size_t hostStart = 0;
    if (StartsWithNoCase(site, u"https://"))
        hostStart = 8;
    else if (StartsWithNoCase(site, u"http://"))
        hostStart = 7;
    else
        return false;
    // The length is tested first, because a site that is only the scheme has no character at
    // `hostStart`.
    if (site.size() == hostStart || site[hostStart] == u'/' || site[hostStart] == u':')
        return false; // no host
    for (char16_t c : site) {
        if (c <= 0x20 || c == 0x7F || c == u'"' || c == u'?' || c == u'#' || c == u'\\' || c == u'<' ||
            c == u'>')
            return false;
    }
    return true;
}

} // namespace

std::u16string FeedbackPageAddress(std::u16string_view configuredSite) {
    std::u16string site(Acceptable(configuredSite) ? configuredSite
                                                   : std::u16string_view(kDefaultFeedbackSite));
    // The site is never empty here, so back() is valid. The slash keeps the page name from running
    // into the host.
    if (site.back() != u'/')
        site += u'/';
    return site + kFeedbackPage;
}

} // namespace pd
