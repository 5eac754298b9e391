/*
 * Feeds file contents as raw bytes to the save-folder reader and expects the first non-blank line,
 * trimmed, or nothing when there is none.
 */
#include "downloader/shell/settings_core.h"

#include <gtest/gtest.h>

namespace pd {
namespace {

std::string Read(std::string_view text) {
    return SaveDirFromFileBytes(std::as_bytes(std::span(text.data(), text.size())));
}

TEST(SaveDirFile, FirstLineTrimmed) {
    struct Case {
        std::string_view content, expected;
    };
    // The explicit length 6 carries the zero byte and the b after it into the reader, which must
    // stop at the zero.
    const Case cases[] = {
        {"D:\\Downloads", "D:\\Downloads"},
        {"D:\\My Downloads\r\n", "D:\\My Downloads"}, // a blank stays inside the folder
        {"  \tD:\\My Downloads  \r\nE:\\Other\r\n", "D:\\My Downloads"},
        {"\r\n\r\nD:\\Later\n", "D:\\Later"}, // leading blank lines skipped as before
        {"", ""},
        {" \r\n\t\n", ""},
        {std::string_view("D:\\a\0b", 6), "D:\\a"},
        {"D:\\a\rD:\\b", "D:\\a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.content), c.expected) << c.content;
}

} // namespace
} // namespace pd
