// The peer protocol against real BitTorrent peers from Debian (libtorrent through python3 and
// aria2c) on loopback addresses of their own: downloads from each as a seeder, a selection of
// files, a piece that one seeder sends corrupt, and a libtorrent leecher downloading from us.
// The torrents are made by libtorrent, so our seed-file reading is checked on its output too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/haulcore/core/bt_download.h"
#include "components/haulcore/core/bt_layout.h"
#include "components/haulcore/core/bt_peer.h"
#include "components/haulcore/core/bt_tracker.h"
#include "components/haulcore/core/torrent.h"
#include "repair/sha1.h"

// Runs the engine's download and peer-session code over real sockets against peers started as
// child processes. The fixture has a script make the files and their torrent, then gives each peer
// its own copy of them to seed. A test wraps the engine in a DiskTask, connects a socket, pairs it
// with a PeerSession in a Link and hands the links to Exchange, which moves bytes until the test's
// condition holds. The key in a Link has to be the one its session was made with, because strikes
// and bans are looked up by it. Tasks must outlive the sessions that use their picker and host.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// PD_SOURCE_DIR has to come from the build as a string literal. The script is run by its path in
// the source tree, so the tests need that tree present when they run.
const std::string kPeerScript = std::string(PD_SOURCE_DIR) + "/tests/support/bt/lt_peer.py";

// A file that cannot be opened gives an empty string rather than an error. Written relies on this
// for files that a task did not create.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the raw 20 digest bytes, not hex text. The same form serves as the info hash in
// handshakes and as the piece digest the download compares.
std::string Sha1Of(std::string_view data) {
    auto d = pixmend::Sha1::Of({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// A process we started, stopped by its PID when the test ends.
class Child {
  public:
    // Sends the child's standard output into a pipe that ReadLine reads. A failure leaves pid_ at
    // -1, which Started reports. The first argument has to be a full path, since posix_spawn does
    // not search PATH.
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes its output to descriptor 1, so the pipe's write end is put there. Its
        // copy of the read end is closed, as the reading is done on our side.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // The argument array has to end with a null pointer. The other pointers refer to the
        // strings in argv, which live until the spawn call has returned.
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Our copy of the write end must go. While it stayed open, read would never report the end
        // of the stream after the child exits, and ReadLine would block for good.
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        // Once Wait has reaped the child, its PID may belong to another process, so no signal is
        // sent then. Otherwise the waitpid after the signal keeps the child from staying behind as
        // a zombie.
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    bool Started() const { return pid_ > 0; }
    // The next line it prints, or empty when it ends first.
    std::string ReadLine() {
        std::string line;
        char c;
        // Reads one byte at a time, so nothing past the newline is consumed and the next call
        // starts at the next line. It blocks until the child prints or closes its output.
        while (read(out_, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return line;
    }
    // Its exit code, once it ended by itself.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Tells the destructor that the PID has been reaped and must not be signalled.
        exited_ = true;
        // A child ended by a signal has no exit code and gives -1, so comparing the result with 0
        // fails for it too.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
};

// The port is given in host order and stored in network order. Port 0 in a bind lets the kernel
// choose a free one.
sockaddr_in Address(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// Binds to port 0 and asks the kernel which port it picked, then closes the socket so that the
// peer can bind the number itself. The port is chosen for this one address.
uint16_t FreePort(const std::string& ip) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Address(ip, 0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Connects from `from` to a peer that may still be starting (it listens once it is ready).
int ConnectWhenReady(const std::string& from, const std::string& ip, uint16_t port) {
    // With 300 attempts and a pause of 100 ms after each failure, a peer gets about 30 seconds to
    // start listening before the result is -1.
    for (int attempt = 0; attempt < 300; ++attempt) {
        // Each attempt takes a new socket, because the state of a socket after a failed connect is
        // unspecified.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local = Address(from, 0);
        // Binding before connecting fixes the address the other side sees. The tracker test
        // depends on it, as the tracker lists its clients by their source address.
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in a = Address(ip, port);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // The connect itself blocks. Only afterwards is the socket made non-blocking, so that
            // one link in Exchange cannot hold up the others.
            fcntl(s, F_SETFL, O_NONBLOCK);
            return s;
        }
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// The engine's download over files in a folder, as the Win32 layer lays them out: selected files
// under the torrent's folder, boundary pieces of unselected ones in a part file.
class DiskTask {
  public:
    // The callbacks capture this, so a DiskTask has to stay at one address for as long as its
    // download exists. It also keeps a reference to the torrent, which must outlive the task and
    // not be replaced meanwhile.
    DiskTask(const haul::Torrent& t, fs::path folder, std::vector<bool> selected, haul::Bitfield have)
        : t_(t), folder_(std::move(folder)),
          download_(t, selected, have,
                    haul::BtDiskIo{[this](const auto& s, auto b) { return Write(s, b); },
                                   [this](const auto& s, auto& into) { return Read(s, into); },
                                   [](std::string_view b) { return Sha1Of(b); }}) {}
    haul::BtDownload& Download() { return download_; }
    haul::PiecePicker& Picker() { return download_.Picker(); }
    // The path is the folder, then the torrent's title, then the file's path elements. Narrowing
    // each UTF-16 unit to a char is enough because the fixture's names are plain ASCII.
    fs::path FilePath(size_t file) const {
        fs::path p = folder_ / fs::path(std::string(t_.title.begin(), t_.title.end()));
        for (const auto& e : t_.files[file].path)
            p /= fs::path(std::string(e.begin(), e.end()));
        return p;
    }
    fs::path PartFile() const { return folder_ / "t.hcbtpart"; }

  private:
    // A span aimed at a selected file goes to that file and any other span to the shared part
    // file. The offset in the span already belongs to the chosen target.
    fs::path PathOf(const haul::PieceSpan& s) const {
        return s.target == haul::PieceSpan::Target::File ? FilePath(s.file) : PartFile();
    }
    bool Write(const haul::PieceSpan& s, std::string_view bytes) {
        const fs::path p = PathOf(s);
        fs::create_directories(p.parent_path());
        // Opening with in and out does not create a file, so an empty one is made first. Opening
        // with out alone would truncate it and lose the pieces written earlier.
        if (!fs::exists(p))
            std::ofstream(p, std::ios::binary).flush();
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        // Pieces arrive in any order, so a write may land past the current end. The file then
        // grows, and the gap reads as zeros until its own piece is written.
        f.seekp(s.offset);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(f);
    }
    bool Read(const haul::PieceSpan& s, std::string& into) {
        std::ifstream f(PathOf(s), std::ios::binary);
        into.resize(static_cast<size_t>(s.length));
        f.seekg(s.offset);
        // Reading fewer bytes than asked sets the stream's fail state, so a file that is too short
        // returns false instead of a half-filled block.
        f.read(into.data(), static_cast<std::streamsize>(into.size()));
        return static_cast<bool>(f);
    }

    const haul::Torrent& t_;
    fs::path folder_;
    haul::BtDownload download_;
};

// One connection as Exchange sees it. The key names the peer to the download, and pending holds
// the bytes the session has produced but the socket has not yet accepted. The descriptor is not
// closed here; each test does that.
struct Link {
    int key;
    int fd;
    std::unique_ptr<haul::PeerSession> session;
    std::string pending;
};

// Moves bytes between the sockets and the sessions until `done` says so or nothing is left.
void Exchange(DiskTask& task, std::vector<Link>& links, const std::function<bool()>& done) {
    // The limit makes a stalled peer end the loop after 90 seconds. Exchange reports nothing about
    // why it stopped, so callers check their condition again afterwards.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
        std::vector<pollfd> fds;
        for (Link& l : links) {
            // TakeOutput hands the bytes over once, so they are added to what an earlier partial
            // send left behind. Replacing pending would cut a message in the middle.
            l.pending += l.session->TakeOutput();
            // A closed session takes no more input, but bytes already queued for it may still be
            // sent while another link keeps the loop running.
            short events = l.session->GetState() == haul::PeerSession::State::Closed ? 0 : POLLIN;
            if (!l.pending.empty())
                events |= POLLOUT;
            // One entry is pushed for each link in order, so fds[i] belongs to links[i] below. The
            // links must not be added or removed within a round.
            fds.push_back({l.fd, events, 0});
        }
        bool open = false;
        for (const Link& l : links)
            open = open || l.session->GetState() != haul::PeerSession::State::Closed;
        if (!open)
            return;
        // The 200 ms limit lets done and the overall deadline be checked even when no socket has
        // anything to say.
        poll(fds.data(), fds.size(), 200);
        for (size_t i = 0; i < links.size(); ++i) {
            Link& l = links[i];
            if ((fds[i].revents & POLLOUT) && !l.pending.empty()) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error result. Without
                // it the SIGPIPE would end the whole test program. A short send removes only the
                // part that was accepted.
                ssize_t n = send(l.fd, l.pending.data(), l.pending.size(), MSG_NOSIGNAL);
                if (n > 0)
                    l.pending.erase(0, static_cast<size_t>(n));
            }
            // Hang-up and error are treated like input, so that recv reports them: 0 or a real
            // error closes the session, while EAGAIN only means there is nothing to read now.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                ssize_t n = recv(l.fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    l.session->Feed(std::string_view(buffer, static_cast<size_t>(n)));
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    l.session->Close("connection ended");
            }
        }
        // Taking the verified pieces empties that list, so each one is announced once, to every
        // link. This comes after all reads of the round, so pieces finished by any link are
        // included.
        for (int64_t piece : task.Download().TakeVerified())
            for (Link& l : links)
                l.session->AnnounceHave(piece);
        for (Link& l : links) {
            // The ban check runs after the round's reads and before done is asked again. A test
            // that waits for a ban therefore finds the session already closed when Exchange
            // returns.
            if (task.Download().Banned(l.key))
                l.session->Close("banned");
            // Lets the session queue further messages, such as requests for pieces freed by
            // another link. They are collected by TakeOutput at the start of the next round.
            l.session->Pump();
        }
    }
}

class BtInterop : public ::testing::Test {
  protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can take the torrent
    // and its content for granted. TearDown still removes the folder.
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/pd-bt-XXXXXX";
        dir_ = mkdtemp(pattern);
        // The files add up to 450001 bytes, with inner boundaries at 100000 and 400001. The odd
        // size in the middle keeps the second boundary off every even piece length, so a piece
        // spans two files there.
        Child make({"/usr/bin/python3", kPeerScript, "make", dir_.string(), (dir_ / "t.torrent").string(),
                    "32768", "a.bin:100000", "sub/b.bin:300001", "c.txt:50000"});
        ASSERT_EQ(make.Wait(), 0);
        auto t = haul::parse_torrent(ReadAll(dir_ / "t.torrent"));
        ASSERT_TRUE(t) << "libtorrent's seed file";
        torrent_ = *t;
        ASSERT_EQ(torrent_.files.size(), 3u);
        for (const auto& f : torrent_.files) {
            fs::path p = dir_ / "content";
            for (const auto& e : f.path)
                p /= fs::path(std::string(e.begin(), e.end()));
            // Joined in torrent order, so the bytes of a file are content_.substr(offset, size)
            // with the offset the torrent gives.
            content_ += ReadAll(p);
        }
        ASSERT_EQ(static_cast<int64_t>(content_.size()), torrent_.totalSize);
        // The info hash is taken over the dictionary's bytes as they stand in the seed file.
        // Encoding it again could change them, and the peers would then refuse the handshake.
        infoHash_ = Sha1Of(torrent_.infoBytes);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A copy of the seeded folder for one peer (so one can be damaged without the others).
    fs::path SeedCopy(const std::string& name) {
        // The name has to be new within a test, since copying over existing files is an error
        // here. Using the peer's address in the name gives each seeder its own folder.
        fs::path to = dir_ / name;
        fs::create_directories(to);
        fs::copy(dir_ / "content", to / "content", fs::copy_options::recursive);
        return to;
    }

    std::unique_ptr<haul::PeerSession> Session(DiskTask& task, int key, bool outgoing) {
        haul::PeerSessionOptions o;
        o.infoHash = infoHash_;
        // A peer id is 20 bytes: the 8 of the prefix and 12 digits.
        o.peerId = "-PD0100-" + std::string("000000000042");
        o.outgoing = outgoing;
        // HostFor(key) ties incoming blocks to that key, so a bad piece counts against the peer
        // that sent it. The session works on the task's picker, which is how several links share
        // out the pieces.
        return std::make_unique<haul::PeerSession>(o, torrent_.pieceCount, torrent_.pieceLength,
                                                   torrent_.totalSize, task.Picker(),
                                                   task.Download().HostFor(key));
    }

    // Zeroes a piece in a peer's copy of the files.
    void Damage(const fs::path& copy, int64_t piece) {
        // With every file selected, each span of real data points into its own file and none into
        // a part file. A piece across a boundary is therefore zeroed in both files.
        haul::PieceLayout layout(torrent_, std::vector<bool>(torrent_.files.size(), true));
        for (const auto& span : layout.Spans(piece)) {
            fs::path p = copy / "content";
            for (const auto& e : torrent_.files[span.file].path)
                p /= fs::path(std::string(e.begin(), e.end()));
            std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(span.offset);
            f << std::string(static_cast<size_t>(span.length), '\0');
        }
    }

    // holds: the pieces the seeder has whole (the others zeroed in its copy); empty: all of them.
    std::unique_ptr<Child> LibtorrentSeeder(const std::string& ip, uint16_t port, std::string torrent = {},
                                            const std::function<bool(int64_t)>& holds = {}) {
        if (torrent.empty())
            torrent = (dir_ / "t.torrent").string();
        const fs::path copy = SeedCopy("lt-" + ip);
        if (holds)
            for (int64_t p = 0; p < torrent_.pieceCount; ++p)
                if (!holds(p))
                    Damage(copy, p);
        // The address and port passed here are the ones the test later connects to, so they must
        // match what it gives ConnectWhenReady.
        std::vector<std::string> argv{"/usr/bin/python3",  kPeerScript, "seed", copy.string(), torrent, ip,
                                      std::to_string(port)};
        if (holds)
            argv.push_back("--partial");
        auto child = std::make_unique<Child>(argv);
        // Waits until the script says it is ready. EXPECT is used because ASSERT can only return
        // from a function without a result; the caller gets the child either way.
        EXPECT_EQ(child->ReadLine().rfind("ready", 0), 0u);
        return child;
    }

    // damagedPiece >= 0: that piece's bytes are zeroed in its copy and aria2c seeds without
    // checking, so it sends the damaged piece as it is.
    std::unique_ptr<Child> Aria2Seeder(const std::string& ip, uint16_t port, int64_t damagedPiece = -1) {
        // Unlike the libtorrent seeder this one gives no ready line, so the retries in
        // ConnectWhenReady cover its start and its check of the files.
        const fs::path copy = SeedCopy("aria2-" + ip);
        if (damagedPiece >= 0)
            Damage(copy, damagedPiece);
        // A ratio of 0.0 keeps aria2c seeding whatever it has uploaded, until the Child is
        // destroyed. DHT, local discovery and peer exchange are off, so the connection from the
        // test is the one that supplies pieces.
        return std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/aria2c", "--dir=" + copy.string(),
            damagedPiece >= 0 ? "--bt-seed-unverified=true" : "--check-integrity=true", "--seed-ratio=0.0",
            "--listen-port=" + std::to_string(port), "--interface=" + ip, "--enable-dht=false",
            "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
            "--disable-ipv6=true", "--console-log-level=error", "--summary-interval=0",
            "--bt-tracker-connect-timeout=1", "--bt-stop-timeout=0", (dir_ / "t.torrent").string()});
    }

    fs::path dir_;
    haul::Torrent torrent_;
    std::string content_;
    std::string infoHash_;
};

// The bytes of the files a task wrote, in torrent order (empty for a file it did not create).
std::string Written(const DiskTask& task, size_t files) {
    std::string out;
    for (size_t f = 0; f < files; ++f)
        out += ReadAll(task.FilePath(f));
    return out;
}

TEST_F(BtInterop, DownloadsEveryFileFromEachSeeder) {
    struct Case {
        const char* peer;
        std::string ip;
    };
    for (const Case& c : {Case{"libtorrent", "127.0.0.2"}, Case{"aria2c", "127.0.0.3"}}) {
        const uint16_t port = FreePort(c.ip);
        // The child is held until the end of the loop body, and its destructor stops the seeder
        // before the next case starts.
        auto seeder =
            c.peer == std::string("libtorrent") ? LibtorrentSeeder(c.ip, port) : Aria2Seeder(c.ip, port);
        DiskTask task(torrent_, dir_ / (std::string("down-") + c.peer),
                      std::vector<bool>(torrent_.files.size(), true), haul::Bitfield(torrent_.pieceCount));
        std::vector<Link> links;
        int fd = ConnectWhenReady("127.0.0.1", c.ip, port);
        ASSERT_GE(fd, 0) << c.peer;
        links.push_back({0, fd, Session(task, 0, true), {}});
        // Complete concerns the wanted pieces, which are all pieces here because every file is
        // selected.
        Exchange(task, links, [&] { return task.Picker().Complete(); });
        EXPECT_TRUE(task.Picker().Complete()) << c.peer << ": " << links[0].session->CloseReason();
        EXPECT_EQ(task.Download().FailedPieces(), 0) << c.peer;
        // Compared as a bool, so a mismatch prints the message and not two strings of 450001
        // bytes.
        EXPECT_TRUE(Written(task, torrent_.files.size()) == content_)
            << c.peer << ": the bytes equal the seeded ones";
        EXPECT_FALSE(fs::exists(task.PartFile())) << "nothing is unselected";
        close(fd);
    }
}

TEST_F(BtInterop, SelectionWritesOnlySelectedFiles) {
    const std::string ip = "127.0.0.4";
    const uint16_t port = FreePort(ip);
    auto seeder = Aria2Seeder(ip, port);
    // Just the middle file is selected. The pieces across its two ends also carry bytes of the
    // neighbouring files, which are needed to check the hashes but belong in no selected file.
    DiskTask task(torrent_, dir_ / "down", {false, true, false},
                  haul::Bitfield(torrent_.pieceCount)); // sub/b.bin
    std::vector<Link> links;
    int fd = ConnectWhenReady("127.0.0.1", ip, port);
    ASSERT_GE(fd, 0);
    links.push_back({0, fd, Session(task, 0, true), {}});
    Exchange(task, links, [&] { return task.Picker().Complete(); });
    ASSERT_TRUE(task.Picker().Complete()) << links[0].session->CloseReason();
    const auto& b = torrent_.files[1];
    EXPECT_TRUE(ReadAll(task.FilePath(1)) == content_.substr(b.offset, b.size));
    EXPECT_FALSE(fs::exists(task.FilePath(0))) << "an unselected file is never created";
    EXPECT_FALSE(fs::exists(task.FilePath(2)));
    EXPECT_TRUE(fs::exists(task.PartFile())) << "both ends of b.bin share pieces with the others";
    // The part file grows as spans are written and may stop short of the last slot's end, so
    // PartFileSize is an upper bound and not the exact size.
    EXPECT_LE(static_cast<int64_t>(fs::file_size(task.PartFile())), task.Download().Layout().PartFileSize());
    // Pieces lying wholly in the unselected files are not fetched, so the verified bytes stay
    // below the torrent's size even though the picker is complete.
    EXPECT_LT(task.Download().VerifiedBytes(), torrent_.totalSize);
    close(fd);
}

TEST_F(BtInterop, SeederOfDamagedPieceIsBanned) {
    // aria2c serves piece 5 damaged; libtorrent has it whole. The damaged copy fails its check,
    // is asked for again, fails again, and the peer that sent it is banned.
    const uint16_t bad = FreePort("127.0.0.5"), good = FreePort("127.0.0.6");
    auto corrupt = Aria2Seeder("127.0.0.5", bad, 5);
    auto whole = LibtorrentSeeder("127.0.0.6", good);
    DiskTask task(torrent_, dir_ / "down", std::vector<bool>(torrent_.files.size(), true),
                  haul::Bitfield(torrent_.pieceCount));
    std::vector<Link> links;
    int fdBad = ConnectWhenReady("127.0.0.1", "127.0.0.5", bad);
    ASSERT_GE(fdBad, 0);
    // The damaged seeder alone first, until it is banned.
    links.push_back({1, fdBad, Session(task, 1, true), {}});
    // With one peer connected, each retry of piece 5 goes back to the same seeder. The strikes
    // collect under key 1 until the limit is reached.
    Exchange(task, links, [&] { return task.Download().Banned(1); });
    ASSERT_TRUE(task.Download().Banned(1));
    EXPECT_EQ(task.Download().FailedPieces(), haul::kMaxStrikes);
    EXPECT_EQ(links[0].session->GetState(), haul::PeerSession::State::Closed);
    EXPECT_FALSE(task.Picker().Have(5));
    int fdGood = ConnectWhenReady("127.0.0.1", "127.0.0.6", good);
    ASSERT_GE(fdGood, 0);
    // The closed link stays in the vector beside the new one. Exchange goes on as long as one
    // session is open, and the second key starts without strikes.
    links.push_back({2, fdGood, Session(task, 2, true), {}});
    Exchange(task, links, [&] { return task.Picker().Complete(); });
    ASSERT_TRUE(task.Picker().Complete());
    EXPECT_TRUE(Written(task, torrent_.files.size()) == content_);
    close(fdBad);
    close(fdGood);
}

TEST_F(BtInterop, LibtorrentLeecherDownloadsFromUs) {
    // We hold every piece (read back from our files); a libtorrent leecher connects and downloads.
    const std::string ours = "127.0.0.1", theirs = "127.0.0.7";
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Address(ours, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    // Reads back the port the kernel chose, which is passed to the leecher below. Listening starts
    // before the leecher does, so an early connection waits in the queue.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listener, 4);
    haul::Bitfield all(torrent_.pieceCount);
    all.SetAll();
    fs::create_directories(dir_ / "ours");
    fs::copy(dir_ / "content", dir_ / "ours" / "content", fs::copy_options::recursive);
    // The copy sits where FilePath looks: the folder, then the torrent's title. With every bit
    // set, the task has nothing to fetch and just reads blocks for the peer.
    DiskTask task(torrent_, dir_ / "ours", std::vector<bool>(torrent_.files.size(), true), all);
    fs::create_directories(dir_ / "leech");
    Child leecher({"/usr/bin/python3", kPeerScript, "leech", (dir_ / "leech").string(),
                   (dir_ / "t.torrent").string(), theirs, std::to_string(FreePort(theirs)), ours,
                   std::to_string(ntohs(a.sin_port))});
    pollfd waiting{listener, POLLIN, 0};
    // accept would block without a limit, so the wait of at most 60 seconds is done by poll.
    ASSERT_EQ(poll(&waiting, 1, 60000), 1) << "the leecher never connected";
    int fd = accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    // On Linux an accepted socket does not take over the listener's flags, so it is made
    // non-blocking here as ConnectWhenReady does for outgoing ones.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::vector<Link> links;
    links.push_back({0, fd, Session(task, 0, false), {}});
    // We cannot see from our picker when the leecher has finished, so the end of its connection is
    // the signal. Its last line waits in the pipe and is read afterwards.
    Exchange(task, links, [&] { return links[0].session->GetState() == haul::PeerSession::State::Closed; });
    EXPECT_EQ(leecher.ReadLine(), "done");
    EXPECT_EQ(leecher.Wait(), 0);
    // Equality shows that each byte was sent once: a repeated block would raise the count and a
    // missing one would lower it.
    EXPECT_EQ(links[0].session->Uploaded(), torrent_.totalSize);
    std::string got;
    for (const auto& f : torrent_.files) {
        fs::path p = dir_ / "leech" / "content";
        for (const auto& e : f.path)
            p /= fs::path(std::string(e.begin(), e.end()));
        got += ReadAll(p);
    }
    EXPECT_TRUE(got == content_) << "the leecher's files equal ours";
    close(fd);
    close(listener);
}

TEST_F(BtInterop, HybridTorrentJoinsTheV1Swarm) {
    // libtorrent's hybrid torrent of the same files: v1 and v2 keys, pad files between the files.
    fs::create_directories(dir_ / "hybrid");
    const fs::path file = dir_ / "hybrid" / "t.torrent";
    Child make({"/usr/bin/python3", kPeerScript, "make", (dir_ / "hybrid").string(), file.string(), "32768",
                "--hybrid", "a.bin:100000", "sub/b.bin:300001", "c.txt:50000"});
    ASSERT_EQ(make.Wait(), 0);
    auto hybrid = haul::parse_torrent(ReadAll(file));
    ASSERT_TRUE(hybrid);
    EXPECT_TRUE(hybrid->hybrid);
    size_t pads = 0;
    for (const auto& f : hybrid->files)
        pads += f.padding ? 1 : 0;
    ASSERT_GT(pads, 0u) << "files start on piece boundaries";
    // The fixture's torrent and hash are replaced before any task or session is made, because both
    // are built from these members. The hybrid info dictionary has other bytes and so another
    // hash.
    torrent_ = *hybrid;
    infoHash_ = Sha1Of(torrent_.infoBytes);

    const std::string ip = "127.0.0.12";
    const uint16_t port = FreePort(ip);
    auto seeder = LibtorrentSeeder(ip, port, file.string());
    std::vector<bool> all(torrent_.files.size(), true);
    DiskTask task(torrent_, dir_ / "down", all, haul::Bitfield(torrent_.pieceCount));
    std::vector<Link> links;
    int fd = ConnectWhenReady("127.0.0.1", ip, port);
    ASSERT_GE(fd, 0);
    links.push_back({0, fd, Session(task, 0, true), {}});
    Exchange(task, links, [&] { return task.Picker().Complete(); });
    ASSERT_TRUE(task.Picker().Complete()) << links[0].session->CloseReason();
    // Checked file by file, since content_ was built from the first torrent and has no pad bytes
    // in it.
    for (size_t f = 0; f < torrent_.files.size(); ++f) {
        if (torrent_.files[f].padding) {
            EXPECT_FALSE(fs::exists(task.FilePath(f))) << "a pad file is never written";
            continue;
        }
        fs::path seeded = dir_ / "content";
        for (const auto& e : torrent_.files[f].path)
            seeded /= fs::path(std::string(e.begin(), e.end()));
        EXPECT_TRUE(ReadAll(task.FilePath(f)) == ReadAll(seeded)) << seeded;
    }
    close(fd);
}

TEST_F(BtInterop, RestartKeepsVerifiedPieces) {
    // A download stopped half-way (its task and connection dropped, as a kill would) restarts from
    // the pieces it verified and asks only for the others.
    const std::string ip = "127.0.0.13";
    const uint16_t port = FreePort(ip);
    auto seeder = Aria2Seeder(ip, port);
    const std::vector<bool> all(torrent_.files.size(), true);
    haul::Bitfield kept(torrent_.pieceCount);
    {
        DiskTask first(torrent_, dir_ / "down", all, haul::Bitfield(torrent_.pieceCount));
        std::vector<Link> links;
        int fd = ConnectWhenReady("127.0.0.1", ip, port);
        ASSERT_GE(fd, 0);
        links.push_back({0, fd, Session(first, 0, true), {}});
        Exchange(first, links, [&] { return first.Picker().Haves().Ones() >= torrent_.pieceCount / 2; });
        // The bitfield is copied out before the task is destroyed. It and the files in the folder
        // are what the second task starts from.
        kept = first.Picker().Haves();
        close(fd);
    }
    ASSERT_GE(kept.Ones(), torrent_.pieceCount / 2);
    // Exchange looks at the condition once per round, and a round can verify more than one piece.
    // This makes sure something is left for the second task to fetch.
    ASSERT_LT(kept.Ones(), torrent_.pieceCount);
    DiskTask second(torrent_, dir_ / "down", all, kept);
    std::vector<Link> links;
    int fd = ConnectWhenReady("127.0.0.1", ip, port);
    ASSERT_GE(fd, 0);
    links.push_back({0, fd, Session(second, 0, true), {}});
    Exchange(second, links, [&] { return second.Picker().Complete(); });
    ASSERT_TRUE(second.Picker().Complete());
    int64_t keptBytes = 0;
    for (int64_t p = 0; p < torrent_.pieceCount; ++p)
        keptBytes += kept.Get(p) ? torrent_.PieceSize(p) : 0;
    // Received bytes count from zero in the new task. Fetching any kept piece again would push the
    // number above the rest that was missing.
    EXPECT_EQ(second.Download().ReceivedBytes(), torrent_.totalSize - keptBytes)
        << "only the pieces not verified before are fetched";
    EXPECT_TRUE(Written(second, torrent_.files.size()) == content_);
    close(fd);
}

TEST_F(BtInterop, TwoPartialSeedersMakeOneWhole) {
    // Two libtorrent peers in upload mode, one holding the even pieces, the other the odd ones:
    // neither can give the whole torrent, together they do.
    const uint16_t evenPort = FreePort("127.0.0.14"), oddPort = FreePort("127.0.0.15");
    auto even = LibtorrentSeeder("127.0.0.14", evenPort, {}, [](int64_t p) { return p % 2 == 0; });
    auto odd = LibtorrentSeeder("127.0.0.15", oddPort, {}, [](int64_t p) { return p % 2 == 1; });
    DiskTask task(torrent_, dir_ / "down", std::vector<bool>(torrent_.files.size(), true),
                  haul::Bitfield(torrent_.pieceCount));
    std::vector<Link> links;
    int fdEven = ConnectWhenReady("127.0.0.1", "127.0.0.14", evenPort);
    int fdOdd = ConnectWhenReady("127.0.0.1", "127.0.0.15", oddPort);
    ASSERT_GE(fdEven, 0);
    ASSERT_GE(fdOdd, 0);
    links.push_back({0, fdEven, Session(task, 0, true), {}});
    links.push_back({1, fdOdd, Session(task, 1, true), {}});
    Exchange(task, links, [&] { return task.Picker().Complete(); });
    ASSERT_TRUE(task.Picker().Complete());
    // Neither seeder sent a piece zeroed in its copy. A piece asked of the wrong peer would have
    // failed its hash and been counted here.
    EXPECT_EQ(task.Download().FailedPieces(), 0);
    for (const auto& l : links) {
        // Even numbers get the extra piece when the count is odd. With 5 pieces, 0, 2 and 4 make 5
        // / 2 + 1 = 3, and 1 and 3 make 2.
        EXPECT_EQ(l.session->PeerHas().Ones(),
                  torrent_.pieceCount / 2 + (l.key == 0 ? torrent_.pieceCount % 2 : 0))
            << "each peer holds exactly its half";
        EXPECT_GT(l.session->Downloaded(), 0);
    }
    EXPECT_TRUE(Written(task, torrent_.files.size()) == content_);
    close(fdEven);
    close(fdOdd);
}

std::string Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned, since a negative char shifted right would give a negative
    // index into the digits.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// One HTTP announce from `from`; the answer's body.
std::string HttpGet(const std::string& from, const std::string& ip, uint16_t port, const std::string& url) {
    int s = ConnectWhenReady(from, ip, port);
    if (s < 0)
        return {};
    // ConnectWhenReady returns a non-blocking socket. Clearing the flags makes recv wait for the
    // answer, which the loop below needs.
    fcntl(s, F_SETFL, 0);
    const std::string path = url.substr(url.find('/', 7));
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + ip + "\r\n\r\n";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // An HTTP/1.0 request without keep-alive lets the server close the connection after its
    // answer, so reading to the end of the stream collects the whole body.
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    close(s);
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

// One UDP exchange from `from`: the answer datagram.
std::string UdpAsk(int socket, const std::string& ip, uint16_t port, const std::string& packet) {
    sockaddr_in to = Address(ip, port);
    sendto(socket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buffer[2048];
    // One recv returns one datagram. The wait is bounded by the timeout the caller set on the
    // socket, and running into it gives an empty string, which the assertion on the parsed answer
    // catches.
    ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST_F(BtInterop, OpentrackerAnswersHttpAndUdpAnnounces) {
    // opentracker (whitelist-only) on its own address; it changes root to its folder before it
    // reads the whitelist, so the whitelist's path is given inside that folder.
    const std::string tracker = "127.0.0.8";
    const uint16_t port = FreePort(tracker);
    const fs::path root = dir_ / "tracker";
    fs::create_directories(root);
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the tracker starts.
    std::ofstream(root / "whitelist.txt") << Hex(infoHash_) << "\n";
    std::ofstream(dir_ / "opentracker.conf") << "listen.tcp_udp " << tracker << ":" << port << "\n"
                                             << "access.whitelist /whitelist.txt\n"
                                             << "tracker.rootdir " << root.string() << "\n"
                                             << "tracker.user nobody\n";
    Child opentracker({"/usr/bin/opentracker", "-f", (dir_ / "opentracker.conf").string()});
    ASSERT_TRUE(opentracker.Started());

    haul::AnnounceRequest r;
    r.infoHash = infoHash_;
    r.peerId = "-PD0100-000000000001";
    r.port = 1111;
    r.left = torrent_.totalSize;
    r.event = haul::AnnounceEvent::Started;
    const std::string announce = "http://" + tracker + ":" + std::to_string(port) + "/announce";
    // It answers before its whitelist is loaded (a thread of its own reads it), refusing every
    // torrent until then.
    std::optional<haul::AnnounceAnswer> first;
    // Only a parsed refusal is tried again, up to 100 times with 100 ms between. A body that
    // cannot be parsed ends the loop and fails the assertion below.
    for (int i = 0; i < 100; ++i) {
        first = haul::ParseHttpAnnounce(
            HttpGet("127.0.0.9", tracker, port, haul::BuildHttpAnnounceUrl(announce, r)));
        if (!first || first->failure.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(first) << "a bencoded answer";
    EXPECT_TRUE(first->failure.empty()) << first->failure;
    EXPECT_GE(first->interval, haul::kMinAnnounceInterval);

    r.peerId = "-PD0100-000000000002";
    r.port = 2222;
    auto second = haul::ParseHttpAnnounce(
        HttpGet("127.0.0.10", tracker, port, haul::BuildHttpAnnounceUrl(announce, r)));
    ASSERT_TRUE(second);
    // The address is the one the first announce was bound to and the port is the one it stated in
    // r.port, not the port of its TCP connection.
    EXPECT_NE(std::find(second->peers.begin(), second->peers.end(), haul::MakeIpv4Peer(0x7F000009, 1111)),
              second->peers.end())
        << "the first announce's address and port, in compact form";

    // The same over UDP: connect, then announce with the connection id.
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = Address("127.0.0.11", 0);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    // Ten seconds for each answer, so a lost datagram fails the test instead of hanging it.
    timeval wait{10, 0};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The transaction number has to come back in the answer. The announce below uses another one,
    // so a late answer to the connect could not be taken for it.
    auto connected = haul::ParseUdpAnswer(UdpAsk(udp, tracker, port, haul::BuildUdpConnect(0x1234)), 0x1234);
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->kind, haul::UdpAnswer::Kind::Connect);
    r.peerId = "-PD0100-000000000003";
    r.port = 3333;
    auto udpAnswer = haul::ParseUdpAnswer(
        UdpAsk(udp, tracker, port, haul::BuildUdpAnnounce(connected->connectionId, 0x5678, r)), 0x5678);
    ASSERT_TRUE(udpAnswer);
    ASSERT_EQ(udpAnswer->kind, haul::UdpAnswer::Kind::Announce);
    // A set, because the tracker may list its peers in any order. Finding both earlier peers shows
    // that HTTP and UDP announces feed one list.
    std::set<std::pair<uint32_t, uint16_t>> peers;
    for (const auto& p : udpAnswer->announce.peers)
        peers.insert({haul::Ipv4Of(p), p.port});
    EXPECT_TRUE(peers.count({0x7F000009, 1111}) && peers.count({0x7F00000A, 2222}));

    // A torrent the tracker does not serve is refused, in words.
    r.infoHash = std::string(20, 'z');
    auto refused =
        haul::ParseHttpAnnounce(HttpGet("127.0.0.9", tracker, port, haul::BuildHttpAnnounceUrl(announce, r)));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->failure.empty());
    close(udp);
}

} // namespace
