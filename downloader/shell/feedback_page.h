// The feedback forum page that the main menu's "问题反馈" opens: the site comes from user.conf
// ("FeedbackSite" in [Downloader]) so that a deployment can point it elsewhere; the page's path
// and query are the program's own.
#pragma once

#include <string>
#include <string_view>

namespace pd {

inline constexpr char16_t kKeyFeedbackSite[] = u"FeedbackSite";
inline constexpr char16_t kDefaultFeedbackSite[] = u"https://bbs.korvane.com/";
inline constexpr char16_t kFeedbackPage[] = u"thread.php?fid=44";

// The page's full address under the configured site. The address goes to the browser as a
// program argument, so only a plain http or https site with a host and no query, fragment, blank,
// quote or control character is taken; anything else (or nothing) gives the default site.
std::u16string FeedbackPageAddress(std::u16string_view configuredSite);

} // namespace pd
