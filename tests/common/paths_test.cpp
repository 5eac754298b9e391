// Path-string operations, one table per operation.
#include <gtest/gtest.h>

#include "common/last_error.h"
#include "common/paths.h"
#include "common/text.h"

namespace {

// Each path operation is run over a table of inputs and expected results, and the tables work as
// its specification. The operations get plain strings, so the paths named need not exist on the
// machine. Both slash and backslash separate elements here. Case is the shared row type for
// operations that return text; tests with a bool or an error column declare their own row types.
struct Case {
    const char16_t* input; // null: a null input
    const char16_t* expected;
};

TEST(Paths, FileNameTable) {
    const Case cases[] = {
        {u"C:\\a/b\\c.txt", u"c.txt"},
        {u"C:\\a\\b/c.txt", u"c.txt"},
        {u"c.txt", u"c.txt"},
        {u"C:\\dir\\", u""},
        {u"/", u""},
        {u"", u""},
        {nullptr, u""},
        {u"\\\\server\\share\\名字.exe", u"名字.exe"},
    };
    // The name is what follows the last separator of either kind, so a path ending in one has an
    // empty name.
    for (const auto& c : cases) {
        EXPECT_EQ(om::get_file_name(c.input), c.expected) << (c.input ? "input" : "null");
    }
}

TEST(Paths, FileExtTable) {
    const Case cases[] = {
        {u"C:\\d.e\\arc.tar.gz", u"gz"},
        {u"C:\\d.e\\readme", u""},
        {u"C:\\a/b.c/file", u""},
        {u"name.", u""},
        {u".hidden", u"hidden"},
        {u"x.TORRENT", u"TORRENT"},
        {nullptr, u""},
    };
    // A dot counts just in the last element: "C:\a/b.c/file" has no extension although its folder
    // has a dot. The letters keep their case.
    for (const auto& c : cases) {
        EXPECT_EQ(om::get_file_ext(c.input), c.expected) << (c.input ? "input" : "null");
    }
}

TEST(Paths, ParentFolderTable) {
    struct ParentCase {
        const char16_t* input;
        const char16_t* expected;
        bool sets_error;
    };
    const ParentCase cases[] = {
        {u"C:\\a\\b\\", u"C:\\a\\", false},
        {u"C:\\a\\b", u"C:\\a\\", false},
        {u"C:/a/b/", u"C:/a/", false},
        {u"C:\\a/b", u"C:\\a/", false},
        {u"C:\\", u"", true},
        {u"file.txt", u"", true},
        {u"", u"", false},
        {nullptr, u"", false},
    };
    // A trailing separator belongs to the folder itself, so "C:\a\b\" and "C:\a\b" both give
    // "C:\a\". A root or a bare name has no parent and sets the error, while empty and null inputs
    // return empty without one.
    for (const auto& c : cases) {
        // The code is cleared for each row, so rows expecting 0 also prove that the call leaves it
        // alone.
        om::set_last_error(0);
        EXPECT_EQ(om::get_parent_folder(c.input), c.expected) << (c.input ? "input" : "null");
        EXPECT_EQ(om::get_last_error(), c.sets_error ? om::kErrorWrongInputParameter : 0u);
    }
}

TEST(Paths, TorrentFileTable) {
    struct TorrentCase {
        const char16_t* input;
        bool expected;
    };
    const TorrentCase cases[] = {
        {u"C:\\a\\b.TORRENT", true},
        {u"C:\\a\\b.torrent", true},
        {u"b.Torrent", true},
        {u"C:\\a.torrent\\b", false},
        {u"C:\\a\\b.torrent.txt", false},
        {u"torrent", false},
        {u"", false},
        {nullptr, false},
    };
    // The extension must be the last one of the last element, in any case; "torrent" without a dot
    // is a plain name.
    for (const auto& c : cases) {
        EXPECT_EQ(om::is_torrent_file(c.input), c.expected) << (c.input ? "input" : "null");
    }
}

TEST(Paths, LocalDrivePathTable) {
    struct Case {
        const char16_t* input;
        bool expected;
    };
    const Case cases[] = {
        {u"C:\\seeds\\a.torrent", true},
        {u"d:/seeds/a.torrent", true},
        {u"C:\\a", true},
        {u"\\\\host\\share\\a.torrent", false},
        {u"//host/share/a.torrent", false},
        {u"\\\\?\\C:\\a.torrent", false},
        {u"\\\\?\\UNC\\host\\share\\a.torrent", false},
        {u"\\\\.\\C:\\a.torrent", false},
        {u"\\\\.\\pipe\\x", false},
        {u"\\??\\C:\\a.torrent", false},
        {u"C:a.torrent", false},
        {u"\\a.torrent", false},
        {u"a.torrent", false},
        {u"C:\\a.torrent:stream", false},
        {u"1:\\a.torrent", false},
        {u"C:\\", false},
        {u"", false},
        // A device name in any element opens the device, whatever the extension.
        {u"C:\\x\\COM1.torrent", false},
        {u"C:\\x\\nul", false},
        {u"C:\\x\\Aux .torrent", false},
        {u"C:\\con\\a.torrent", false},
        {u"C:/x/lpt9.a.b", false},
        {u"C:\\x\\com\u00B9.torrent", false},
        {u"C:\\x\\CONOUT$", false},
        {u"C:\\x\\COM10.torrent", true},
        {u"C:\\x\\console.torrent", true},
        {u"C:\\nul-free\\a.nul", true},
        {u"C:\\x\\com.torrent", true},
    };
    // Accepted paths have a drive letter, a colon, a separator and something after it. Device
    // names are matched on the part before the first dot, without trailing blanks, so "Aux
    // .torrent" and "lpt9.a.b" are refused. "COM10" and "console" merely begin like a device, and
    // "a.nul" has the name in its extension, so they pass.
    for (const auto& c : cases)
        EXPECT_EQ(om::is_local_drive_path(c.input), c.expected) << om::utf16_to_utf8(c.input);
}

TEST(Paths, ExecutableFileTypeTable) {
    struct Case {
        const char16_t* input;
        bool expected;
    };
    const Case cases[] = {
        {u"C:\\d\\setup.exe", true},
        {u"C:\\d\\SETUP.EXE", true},
        {u"run.bat", true},
        {u"x.cmd", true},
        {u"a.js", true},
        {u"a.msi", true},
        {u"a.lnk", true},
        {u"a.exe.", true},
        {u"a.exe . ", true},
        {u"a.hta", true},
        {u"a.pdf", false},
        {u"a.exe.txt", false},
        {u"a.zip", false},
        {u"C:\\d.exe\\readme", false},
        {u"exe", false},
        {u"", false},
    };
    // Windows drops trailing dots and blanks from a file name, so "a.exe . " would open a.exe and
    // must count as executable. In "a.exe.txt" the last extension decides.
    for (const auto& c : cases)
        EXPECT_EQ(om::is_executable_file_type(c.input), c.expected) << om::utf16_to_utf8(c.input);
}

} // namespace
