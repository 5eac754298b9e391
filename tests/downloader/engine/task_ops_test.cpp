// Pelidrop's task operations (downloader/engine) over the real Haulcore.dll, loaded by file name.
#include <gtest/gtest.h>

#include <vector>

#include "downloader/engine/task_manager.h"
#include "tests/components/haulcore/engine_host.h"

using pd::TaskRow;

using namespace enginetest;

namespace {

// Runs links and downloads through the pd task functions on the loaded engine, with a local HTTP
// server as the source. Each test gets two temp folders of its own: store_ is passed to the engine
// through the environment before it loads, and save_ receives downloads and seed files. Files a
// test writes under root_ are fetched back from the server through Http. Rows hold pointers into
// the engine, so a test lets go of them before the engine is unloaded.
class TaskOps : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = Env(L"PD_SRV_ROOT_WIN");
        ASSERT_FALSE(root_.empty()) << "run through tests/support/servers/with-servers.sh";
        // Tests append file names straight to root_, so it must end in a backslash.
        if (root_.back() != L'\\')
            root_ += L'\\';
        store_ = MakeTempFolder(L"ops-store");
        save_ = MakeTempFolder(L"ops-save");
        SetEnvironmentVariableW(L"HAULCORE_DATA_DIR", store_.c_str());
        ASSERT_TRUE(pd::LoadEngine());
        ASSERT_TRUE(pd::LoadEngine()) << "a second load is a no-op";
    }
    void TearDown() override {
        // The engine goes first: Windows would refuse to delete files it still holds open.
        pd::UnloadEngine();
        RemoveTree(save_);
        RemoveTree(store_);
    }
    std::wstring Http(const std::wstring& path) { return L"http://127.0.0.1:" + Env(L"PD_HTTP_PORT") + path; }

    std::wstring root_, store_, save_;
};

TEST_F(TaskOps, ClassifiesLinks) {
    // The smallest single-file seed: a 3-byte a.txt fits in one 16384-byte piece, so pieces holds
    // one 20-byte hash. The hash is filler, because nothing is downloaded from it.
    std::string seed =
        "d4:infod6:lengthi3e4:name5:a.txt12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee";
    ASSERT_TRUE(WriteFileBytes(save_ + L"x.torrent", seed));
    ASSERT_TRUE(WriteFileBytes(save_ + L"junk.torrent", "not bencode"));
    struct Case {
        std::wstring link;
        bool ok;
        LONG kind;
        std::wstring name;
    } cases[] = {
        {L"http://example.com/a.zip", true, engine::kKindWeb, L"a.zip"},
        {L"https://example.com/", true, engine::kKindWeb, L""},
        {L"ftp://example.com/pub/f.iso", true, engine::kKindWeb, L"f.iso"},
        {L"ed2k://|file|a.iso|1000|31D6CFE0D16AE931B73C59D7E0C089C0|/", true, engine::kKindEd2k, L"a.iso"},
        {save_ + L"x.torrent", true, engine::kKindBt, L""},
        {save_ + L"junk.torrent", false, 0, L""},
        {save_ + L"missing.torrent", false, 0, L""},
        // Seed files only from a local drive: no share, device or "\\?\" path is opened.
        {L"\\\\?\\" + save_ + L"x.torrent", false, 0, L""},
        {L"\\\\.\\" + save_ + L"x.torrent", false, 0, L""},
        {L"\\\\127.0.0.1\\share\\x.torrent", false, 0, L""},
        {L"//127.0.0.1/share/x.torrent", false, 0, L""},
        {save_ + L"x.torrent:stream", false, 0, L""},
        {L"ed2k://|file|a.iso|x|/", false, 0, L""},
        {L"javascript:alert(1)", false, 0, L""},
        {L"", false, 0, L""},
    };
    // ParseLink and ClassifyLink must agree on what they accept and on the kind. Kind and name are
    // compared for accepted links only, so those columns are placeholders in the refused cases.
    for (const auto& c : cases) {
        const std::string shown(c.link.begin(), c.link.end());
        pd::ParsedLink parsed;
        EXPECT_EQ(pd::ParseLink(c.link, parsed), c.ok) << shown;
        LONG kind = 0;
        EXPECT_EQ(pd::ClassifyLink(c.link, kind), c.ok) << shown;
        if (c.ok) {
            EXPECT_EQ(parsed.kind, c.kind) << shown;
            EXPECT_EQ(parsed.name, c.name) << shown;
            EXPECT_EQ(kind, c.kind) << shown;
        }
    }
    // Percent escapes are read as UTF-8: E4 B8 AD becomes U+4E2D and E6 96 87 becomes U+6587.
    EXPECT_EQ(pd::NameFromLink(L"http://h/dir/%E4%B8%AD%E6%96%87.txt"), L"\u4e2d\u6587.txt");
    EXPECT_EQ(pd::NameFromLink(L"http://h/dir/"), L"");
    EXPECT_EQ(pd::NameFromLink(L"garbage"), L"");
}

TEST_F(TaskOps, RowsAreCreatedStartedAndLoadedBack) {
    std::string bytes = Pattern(90000, 60);
    ASSERT_TRUE(WriteFileBytes(root_ + L"ops.bin", bytes));
    std::unique_ptr<TaskRow> row;
    ASSERT_EQ(pd::NewWebTaskRow(Http(L"/files/ops.bin"), L"ops.bin", L"http://ref/", L"", save_, 1, row),
              S_OK);
    ASSERT_TRUE(row);
    EXPECT_EQ(State(row->engineTask.get()), engine::kStatePaused) << "rows are added, started by the caller";
    ASSERT_EQ(pd::StartTask(row->engineTask.get()), S_OK);
    EXPECT_EQ(row->openWhenDone, 1);
    EXPECT_EQ(row->notifyPending, 1);
    EXPECT_EQ(row->localPath, save_ + L"ops.bin");
    // A slot that already holds a row is refused even though the link itself is good.
    std::unique_ptr<TaskRow> occupied = std::make_unique<TaskRow>();
    EXPECT_EQ(pd::NewWebTaskRow(Http(L"/files/ops.bin"), L"x", L"", L"", save_, 0, occupied), E_FAIL)
        << "the output slot must be empty";
    ASSERT_TRUE(WaitFor([&] { return Finished(row->engineTask.get()); }));
    EXPECT_EQ(State(row->engineTask.get()), engine::kStateCompleted);
    EXPECT_EQ(Sha256(ReadFileBytes(row->localPath)), Sha256(bytes));
    EXPECT_FALSE(pd::AnythingLeft());

    std::unique_ptr<TaskRow> ed;
    // This task is never started, so it is still unfinished when the rows are loaded back below.
    ASSERT_EQ(pd::NewEd2kTaskRow(L"ed2k://|file|e.iso|1000|31D6CFE0D16AE931B73C59D7E0C089C0|/", L"e.iso", L"",
                                 save_, 0, ed),
              S_OK);
    EXPECT_EQ(ed->localPath, save_ + L"e.iso");
    EXPECT_EQ(State(ed->engineTask.get()), engine::kStatePaused);
    std::unique_ptr<TaskRow> bad;
    EXPECT_EQ(pd::NewWebTaskRow(L"not a link", L"", L"", L"", save_, 0, bad), E_FAIL);
    EXPECT_FALSE(bad);

    // Redownload: the row is unfinished again and the task runs once more.
    ASSERT_EQ(pd::Redownload(*row), S_OK);
    EXPECT_EQ(row->completed, 0);
    EXPECT_EQ(row->notifyPending, 1);
    ASSERT_TRUE(WaitFor([&] { return State(row->engineTask.get()) == engine::kStateCompleted; }));

    // Rows must be gone before the unload, as their engineTask pointers lead into the DLL.
    // Dropping a row does not delete its task, which is why both come back after the reload.
    row.reset(), ed.reset();
    pd::UnloadEngine();
    ASSERT_TRUE(pd::LoadEngine());
    EXPECT_FALSE(pd::TaskRowsLoaded());
    std::vector<std::unique_ptr<TaskRow>> rows;
    // Inserting at the front reverses the order of delivery: the web task was created first and
    // ends up as rows[1], the ed2k task as rows[0].
    pd::LoadTaskRows([&](std::unique_ptr<TaskRow> r) { rows.insert(rows.begin(), std::move(r)); });
    EXPECT_TRUE(pd::TaskRowsLoaded());
    ASSERT_EQ(rows.size(), 2u);
    // The engine's last task is on top.
    TaskRow& edRow = *rows[0];
    TaskRow& webRow = *rows[1];
    EXPECT_EQ(edRow.completed, 0);
    EXPECT_EQ(edRow.notifyPending, 1);
    EXPECT_EQ(webRow.completed, 1);
    EXPECT_EQ(webRow.notifyPending, 0) << "no tip for a task finished in an earlier run";
    EXPECT_EQ(webRow.openWhenDone, 1);
    // Starts at 1 so that the 0 expected below can only come from the engine.
    LONG open = 1;
    webRow.engineTask->GetOpenWhenDone(&open);
    EXPECT_EQ(open, 0) << "the flag moves from the task to the row";
    // The redownload found the first ops.bin still in the folder, so its file got a numbered name.
    EXPECT_EQ(webRow.localPath, save_ + L"ops (1).bin");
    EXPECT_EQ(pd::DeleteTask(edRow.engineTask.get(), false), S_OK);
    // Ends the engine pointers before TearDown unloads; edRow and webRow dangle from here on.
    rows.clear();
}

} // namespace
