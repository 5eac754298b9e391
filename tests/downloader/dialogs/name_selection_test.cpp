// The part of a proposed file name that the run-or-save prompt selects.
#include <gtest/gtest.h>

#include <string>

#include "downloader/dialogs/name_selection.h"

namespace pd {
namespace {

TEST(NameSelection, StopsBeforeTheLastDotUnlessTheNameStartsWithItsOnlyDot) {
    struct Case {
        std::u16string name;
        size_t end;
    } cases[] = {
        {u"archive.tar.gz", 11},                   // archive.tar
        {u"report.pdf", 6},      {u".profile", 8}, // whole
        {u".config.bak", 7},     {u"README", 6},   // no dot: whole
        {u"trailing.", 8},       {u"", 0},         {u"中文名.zip", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameSelectionEnd(c.name), c.end) << c.name.size();
}

} // namespace
} // namespace pd
