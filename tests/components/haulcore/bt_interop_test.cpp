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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/haulcore/core/bt_layout.h"
#include "components/haulcore/core/bt_peer.h"
#include "components/haulcore/core/torrent.h"
#include "repair/sha1.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kPeerScript = std::string(PD_SOURCE_DIR) + "/tests/support/bt/lt_peer.py";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Sha1Of(std::string_view data) {
    auto d = pixmend::Sha1::Of({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// A process we started, stopped by its PID when the test ends.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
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
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
};

sockaddr_in Address(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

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
    for (int attempt = 0; attempt < 300; ++attempt) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local = Address(from, 0);
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in a = Address(ip, port);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fcntl(s, F_SETFL, O_NONBLOCK);
            return s;
        }
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// The task's part of a download, in memory: blocks are kept, complete pieces checked, pieces that
// fail count against every peer that sent a block of them.
class MemoryTask : public haul::PeerSessionHost {
  public:
    MemoryTask(const haul::Torrent& t, std::vector<bool> wanted, haul::Bitfield have, std::string data = {})
        : t_(t), data_(std::move(data)), picker_(t.pieceCount, t.pieceLength, t.totalSize, wanted, have) {
        data_.resize(static_cast<size_t>(t.totalSize));
    }
    haul::PiecePicker& Picker() { return picker_; }
    const std::string& Data() const { return data_; }
    int failedPieces = 0;
    std::vector<int64_t> verified;
    std::vector<haul::BtBlock> blocks;

    void OnBlock(const haul::BtBlock& b, std::string_view bytes) override {
        blocks.push_back(b);
        data_.replace(static_cast<size_t>(b.piece * t_.pieceLength + b.begin), bytes.size(), bytes);
        if (!picker_.Received(b))
            return;
        const std::string_view piece = std::string_view(data_).substr(
            static_cast<size_t>(b.piece * t_.pieceLength), static_cast<size_t>(t_.PieceSize(b.piece)));
        const bool good = Sha1Of(piece) == t_.PieceHash(b.piece);
        picker_.Verified(b.piece, good);
        if (good)
            verified.push_back(b.piece);
        else
            ++failedPieces;
    }
    std::string ReadBlock(const haul::BtBlock& b) override {
        return data_.substr(static_cast<size_t>(b.piece * t_.pieceLength + b.begin), b.length);
    }
    void OnPeers(const std::vector<haul::BtPeer>&) override {}
    bool MayUpload() override { return true; }

  private:
    const haul::Torrent& t_;
    std::string data_;
    haul::PiecePicker picker_;
};

struct Link {
    int fd;
    std::unique_ptr<haul::PeerSession> session;
    std::string pending;
};

// Moves bytes between the sockets and the sessions until `done` says so or nothing is left.
void Exchange(MemoryTask& task, std::vector<Link>& links, const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    size_t announced = 0;
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
        std::vector<pollfd> fds;
        for (Link& l : links) {
            l.pending += l.session->TakeOutput();
            short events = l.session->GetState() == haul::PeerSession::State::Closed ? 0 : POLLIN;
            if (!l.pending.empty())
                events |= POLLOUT;
            fds.push_back({l.fd, events, 0});
        }
        bool open = false;
        for (const Link& l : links)
            open = open || l.session->GetState() != haul::PeerSession::State::Closed;
        if (!open)
            return;
        poll(fds.data(), fds.size(), 200);
        for (size_t i = 0; i < links.size(); ++i) {
            Link& l = links[i];
            if ((fds[i].revents & POLLOUT) && !l.pending.empty()) {
                ssize_t n = send(l.fd, l.pending.data(), l.pending.size(), MSG_NOSIGNAL);
                if (n > 0)
                    l.pending.erase(0, static_cast<size_t>(n));
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                ssize_t n = recv(l.fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    l.session->Feed(std::string_view(buffer, static_cast<size_t>(n)));
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    l.session->Close("connection ended");
            }
        }
        for (; announced < task.verified.size(); ++announced)
            for (Link& l : links)
                l.session->AnnounceHave(task.verified[announced]);
        for (Link& l : links)
            l.session->Pump();
    }
}

class BtInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/pd-bt-XXXXXX";
        dir_ = mkdtemp(pattern);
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
            content_ += ReadAll(p);
        }
        ASSERT_EQ(static_cast<int64_t>(content_.size()), torrent_.totalSize);
        infoHash_ = Sha1Of(torrent_.infoBytes);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A copy of the seeded folder for one peer (so one can be damaged without the others).
    fs::path SeedCopy(const std::string& name) {
        fs::path to = dir_ / name;
        fs::create_directories(to);
        fs::copy(dir_ / "content", to / "content", fs::copy_options::recursive);
        return to;
    }

    std::unique_ptr<haul::PeerSession> Session(MemoryTask& task, bool outgoing) {
        haul::PeerSessionOptions o;
        o.infoHash = infoHash_;
        o.peerId = "-PD0100-" + std::string("000000000042");
        o.outgoing = outgoing;
        return std::make_unique<haul::PeerSession>(o, torrent_.pieceCount, torrent_.pieceLength,
                                                   torrent_.totalSize, task.Picker(), task);
    }

    std::unique_ptr<Child> LibtorrentSeeder(const std::string& ip, uint16_t port) {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      kPeerScript,
                                      "seed",
                                      SeedCopy("lt-" + ip).string(),
                                      (dir_ / "t.torrent").string(),
                                      ip,
                                      std::to_string(port)};
        auto child = std::make_unique<Child>(argv);
        EXPECT_EQ(child->ReadLine().rfind("ready", 0), 0u);
        return child;
    }

    // damagedPiece >= 0: that piece's bytes are zeroed in its copy and aria2c seeds without
    // checking, so it sends the damaged piece as it is.
    std::unique_ptr<Child> Aria2Seeder(const std::string& ip, uint16_t port, int64_t damagedPiece = -1) {
        const fs::path copy = SeedCopy("aria2-" + ip);
        if (damagedPiece >= 0) {
            haul::PieceLayout layout(torrent_, std::vector<bool>(torrent_.files.size(), true));
            for (const auto& span : layout.Spans(damagedPiece)) {
                fs::path p = copy / "content";
                for (const auto& e : torrent_.files[span.file].path)
                    p /= fs::path(std::string(e.begin(), e.end()));
                std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(span.offset);
                f << std::string(static_cast<size_t>(span.length), '\0');
            }
        }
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

TEST_F(BtInterop, DownloadsEveryFileFromEachSeeder) {
    struct Case {
        const char* peer;
        std::string ip;
    };
    for (const Case& c : {Case{"libtorrent", "127.0.0.2"}, Case{"aria2c", "127.0.0.3"}}) {
        const uint16_t port = FreePort(c.ip);
        auto seeder =
            c.peer == std::string("libtorrent") ? LibtorrentSeeder(c.ip, port) : Aria2Seeder(c.ip, port);
        MemoryTask task(torrent_, std::vector<bool>(static_cast<size_t>(torrent_.pieceCount), true),
                        haul::Bitfield(torrent_.pieceCount));
        std::vector<Link> links;
        int fd = ConnectWhenReady("127.0.0.1", c.ip, port);
        ASSERT_GE(fd, 0) << c.peer;
        links.push_back({fd, Session(task, true), {}});
        Exchange(task, links, [&] { return task.Picker().Complete(); });
        EXPECT_TRUE(task.Picker().Complete()) << c.peer << ": " << links[0].session->CloseReason();
        EXPECT_EQ(task.failedPieces, 0) << c.peer;
        EXPECT_TRUE(task.Data() == content_) << c.peer << ": the bytes equal the seeded ones";
        for (const auto& b : task.blocks)
            EXPECT_LE(b.length, haul::kBlockSize);
        close(fd);
    }
}

TEST_F(BtInterop, SelectionAsksOnlyForPiecesOfSelectedFiles) {
    const std::string ip = "127.0.0.4";
    const uint16_t port = FreePort(ip);
    auto seeder = Aria2Seeder(ip, port);
    haul::PieceLayout layout(torrent_, {false, true, false}); // sub/b.bin
    MemoryTask task(torrent_, layout.Wanted(), haul::Bitfield(torrent_.pieceCount));
    std::vector<Link> links;
    int fd = ConnectWhenReady("127.0.0.1", ip, port);
    ASSERT_GE(fd, 0);
    links.push_back({fd, Session(task, true), {}});
    Exchange(task, links, [&] { return task.Picker().Complete(); });
    ASSERT_TRUE(task.Picker().Complete()) << links[0].session->CloseReason();
    for (const auto& b : task.blocks)
        EXPECT_TRUE(layout.Wanted()[static_cast<size_t>(b.piece)]) << "piece " << b.piece;
    const auto& b = torrent_.files[1];
    EXPECT_TRUE(task.Data().substr(b.offset, b.size) == content_.substr(b.offset, b.size));
    EXPECT_LT(task.verified.size(), static_cast<size_t>(torrent_.pieceCount));
    close(fd);
}

TEST_F(BtInterop, CorruptPieceFromOneSeederIsFetchedAgain) {
    // aria2c serves piece 5 damaged; libtorrent has it whole. The damaged copy fails its check and
    // the piece is asked for again until a good copy arrives.
    const uint16_t bad = FreePort("127.0.0.5"), good = FreePort("127.0.0.6");
    auto corrupt = Aria2Seeder("127.0.0.5", bad, 5);
    auto whole = LibtorrentSeeder("127.0.0.6", good);
    MemoryTask task(torrent_, std::vector<bool>(static_cast<size_t>(torrent_.pieceCount), true),
                    haul::Bitfield(torrent_.pieceCount));
    std::vector<Link> links;
    int fdBad = ConnectWhenReady("127.0.0.1", "127.0.0.5", bad);
    ASSERT_GE(fdBad, 0);
    // The damaged seeder alone first, until its copy of the piece has failed the check.
    links.push_back({fdBad, Session(task, true), {}});
    Exchange(task, links, [&] { return task.failedPieces > 0; });
    ASSERT_GT(task.failedPieces, 0);
    EXPECT_FALSE(task.Picker().Have(5));
    int fdGood = ConnectWhenReady("127.0.0.1", "127.0.0.6", good);
    ASSERT_GE(fdGood, 0);
    links.push_back({fdGood, Session(task, true), {}});
    Exchange(task, links, [&] { return task.Picker().Complete(); });
    ASSERT_TRUE(task.Picker().Complete());
    EXPECT_TRUE(task.Data() == content_);
    close(fdBad);
    close(fdGood);
}

TEST_F(BtInterop, LibtorrentLeecherDownloadsFromUs) {
    // We hold every piece; a libtorrent leecher on its own address connects and downloads.
    const std::string ours = "127.0.0.1", theirs = "127.0.0.7";
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Address(ours, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listener, 4);
    haul::Bitfield all(torrent_.pieceCount);
    all.SetAll();
    MemoryTask task(torrent_, std::vector<bool>(static_cast<size_t>(torrent_.pieceCount), true), all,
                    content_);
    fs::create_directories(dir_ / "leech");
    Child leecher({"/usr/bin/python3", kPeerScript, "leech", (dir_ / "leech").string(),
                   (dir_ / "t.torrent").string(), theirs, std::to_string(FreePort(theirs)), ours,
                   std::to_string(ntohs(a.sin_port))});
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 60000), 1) << "the leecher never connected";
    int fd = accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::vector<Link> links;
    links.push_back({fd, Session(task, false), {}});
    Exchange(task, links, [&] { return links[0].session->GetState() == haul::PeerSession::State::Closed; });
    EXPECT_EQ(leecher.ReadLine(), "done");
    EXPECT_EQ(leecher.Wait(), 0);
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

} // namespace
