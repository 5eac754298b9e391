// The eD2k download core against a real peer: Debian's amule daemon shares generated files on
// loopback (no servers, no Kad, no update checks, its own config folder) and the core's peer
// sessions fetch them over plain sockets. Reference hashes come from the peer's own link tool.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/haulcore/core/ed2k_download.h"
#include "components/haulcore/core/ed2k_hash.h"
#include "components/haulcore/core/links.h"
#include "common/text.h"

extern char** environ;

namespace {

using namespace haul;

std::string Pattern(size_t n, int seed) {
    std::string out(n, '\0');
    for (size_t k = 0; k < n; ++k)
        out[k] = static_cast<char>(((k % 251) * 7 + seed) % 251);
    return out;
}

uint16_t FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Each client of a test connects from its own loopback address with its own user hash: the peer
// takes a known address with a new user hash for a hash thief and stops answering it.
int Connect(uint16_t port, uint8_t client = 0) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (client) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7F000000u | (10u + client));
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A file in memory; can spoil one write to stand for a peer that sends bad data.
class MemoryStorage : public Ed2kStorage {
  public:
    explicit MemoryStorage(int64_t size) : data_(static_cast<size_t>(size), '\0') {}
    bool Write(int64_t offset, std::string_view data) override {
        if (offset < 0 || static_cast<size_t>(offset) + data.size() > data_.size())
            return false;
        data_.replace(static_cast<size_t>(offset), data.size(), data);
        if (spoilNext_) {
            data_[static_cast<size_t>(offset)] ^= 0x5A;
            spoilNext_ = false;
        }
        writes_.push_back({static_cast<uint64_t>(offset), static_cast<uint64_t>(offset) + data.size()});
        return true;
    }
    bool Read(int64_t offset, size_t size, std::string& out) override {
        if (offset < 0 || static_cast<size_t>(offset) + size > data_.size())
            return false;
        out = data_.substr(static_cast<size_t>(offset), size);
        return true;
    }
    std::string data_;
    bool spoilNext_ = false;
    std::vector<Ed2kRange> writes_;
};

constexpr uint8_t kProbeClient = 20;

class Amuled {
  public:
    bool Start(const std::vector<std::pair<std::string, std::string>>& files) {
        char tmpl[] = "/tmp/pd-ed2k-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        dir_ = tmpl;
        std::string conf = dir_ + "/conf", in = dir_ + "/shared", temp = dir_ + "/temp";
        mkdir(conf.c_str(), 0700);
        mkdir(in.c_str(), 0700);
        mkdir(temp.c_str(), 0700);
        for (const auto& [name, data] : files)
            std::ofstream(in + "/" + name, std::ios::binary) << data;
        port_ = FreePort();
        uint16_t ec = FreePort();
        std::ofstream cfg(conf + "/amule.conf");
        // Upload limits are 16-bit values: the largest lifts the limit.
        cfg << "[eMule]\nNick=sharer\nAddress=127.0.0.1\nPort=" << port_ << "\nUDPPort=" << port_ + 1
            << "\nUDPDisable=1\nIncomingDir=" << in << "\nTempDir=" << temp
            << "\nConnectToKad=0\nConnectToED2K=0\nAutoconnect=0\nReconnect=0\nNewVersionCheck=0\n"
               "MaxUpload=60000\nMaxDownload=30000\nUploadCapacity=60000\nDownloadCapacity="
               "30000\nSlotAllocation="
               "3000\n"
               "UPnPEnabled=0\n[ExternalConnect]\nAcceptExternalConnections=1\nECAddress=127.0.0.1\nECPort="
            << ec
            << "\n"
            // The daemon runs only with its control port open; the password is a throwaway.
            << "ECPassword=" << Shell("printf %s " + std::to_string(ec) + " | md5sum | cut -c1-32")
            << "UPnPECEnabled=0\n";
        cfg.close();
        std::string log = dir_ + "/daemon.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string confArg = "--config-dir=" + conf;
        std::vector<char*> args = {const_cast<char*>("/usr/bin/amuled"), confArg.data(), nullptr};
        int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        // Up when it listens (a hang guard, not a measure); hashing is waited for per file.
        for (int i = 0; i < 600; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            int s = Connect(port_);
            if (s >= 0) {
                close(s);
                return true;
            }
        }
        return false;
    }
    // Whether the daemon serves the file yet: it answers a name request with the name once it
    // has hashed the file, and with "no such file" before.
    bool Serves(const Md4Digest& file) {
        int s = Connect(port_, kProbeClient);
        if (s < 0)
            return false;
        Md4Digest user{};
        user.fill(kProbeClient);
        std::string out = BuildEd2kHello(false, user, 0, 0, "probe") +
                          BuildEd2kFileRequest(kEd2kProtocol, ed2k_op::kRequestFileName, file);
        send(s, out.data(), out.size(), MSG_NOSIGNAL);
        std::string in;
        int answer = 0; // 1 served, -1 not
        while (answer == 0) {
            pollfd p{s, POLLIN, 0};
            char buf[4096];
            ssize_t n = poll(&p, 1, 10000) > 0 ? recv(s, buf, sizeof buf, 0) : 0;
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
            Ed2kPacket packet;
            size_t used = 0;
            while (answer == 0 && TakeEd2kPacket(in, packet, used) == Ed2kFrame::Ok) {
                if (packet.protocol == kEd2kProtocol && packet.opcode == ed2k_op::kFileNameAnswer)
                    answer = 1;
                else if (packet.protocol == kEd2kProtocol && packet.opcode == ed2k_op::kNoSuchFile)
                    answer = -1;
                in.erase(0, used);
            }
        }
        close(s);
        return answer == 1;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
        if (!dir_.empty())
            Shell("rm -rf '" + dir_ + "'");
    }
    uint16_t Port() const { return port_; }
    std::string Log() const { return ReadFile(dir_ + "/conf/logfile"); }

  private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string dir_;
};

struct Shared {
    std::string name;
    size_t size;
    int seed;
    std::string data;
    std::string link; // from the peer's link tool, with part hashes
};

std::vector<Shared>& Files() {
    static std::vector<Shared> files = {
        {"five.bin", 5, 1, "", ""},         {"seven.bin", 7, 2, "", ""},
        {"one-mb.bin", 1000000, 3, "", ""}, {"one-part.bin", 9728000, 4, "", ""},
        {"multi.bin", 30000000, 5, "", ""}, {"two-part.bin", 10228000, 6, "", ""},
    };
    return files;
}

Amuled* gDaemon = nullptr;

class Ed2kInterop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::vector<std::pair<std::string, std::string>> shared;
        char tmpl[] = "/tmp/pd-ed2k-ref-XXXXXX";
        std::string ref = mkdtemp(tmpl);
        for (auto& f : Files()) {
            f.data = Pattern(f.size, f.seed);
            std::ofstream(ref + "/" + f.name, std::ios::binary) << f.data;
            f.link = Shell("cd '" + ref + "' && /usr/bin/alcc -p '" + f.name + "'");
            while (!f.link.empty() && (f.link.back() == '\n' || f.link.back() == '\r'))
                f.link.pop_back();
            shared.push_back({f.name, f.data});
        }
        Shell("rm -rf '" + ref + "'");
        gDaemon = new Amuled;
        started_ = gDaemon->Start(shared);
        for (const auto& f : Files()) {
            auto link = parse_ed2k_link(om::utf8_to_utf16(f.link));
            Md4Digest hash{};
            bool served = false;
            if (started_ && link && Md4FromHex(om::utf16_to_utf8(link->hash), hash))
                for (int i = 0; i < 240 && !(served = gDaemon->Serves(hash)); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
            started_ = started_ && served;
        }
    }
    static void TearDownTestSuite() {
        gDaemon->Stop();
        delete gDaemon;
        gDaemon = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << (gDaemon ? gDaemon->Log() : ""); }

    // One connection to the daemon until the session ends; false when it did not get going
    // (a hang guard of half a minute without bytes).
    static Ed2kSession::State Fetch(uint8_t client, Ed2kParts& parts, MemoryStorage& storage,
                                    std::string* error = nullptr, int64_t stopAfterVerified = -1,
                                    uint32_t* badParts = nullptr) {
        static int nextId = 0;
        Md4Digest user{};
        user.fill(client);
        user[5] = 14, user[14] = 111; // marks a client of the extension protocol
        Ed2kSession session(++nextId, parts, storage, user, "fetcher");
        int s = Connect(gDaemon->Port(), client);
        if (s < 0)
            return Ed2kSession::State::Failed;
        session.Start();
        bool open = true;
        while (open) {
            std::string out = session.TakeOutput();
            for (size_t at = 0; at < out.size();) {
                ssize_t n = send(s, out.data() + at, out.size() - at, MSG_NOSIGNAL);
                if (n <= 0) {
                    open = false;
                    break;
                }
                at += static_cast<size_t>(n);
            }
            if (!open)
                break;
            if (stopAfterVerified >= 0 && parts.VerifiedBytes() >= stopAfterVerified)
                break; // the connection drops as in a killed run
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0)
                break;
            char buf[65536];
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            open = session.Feed(std::string_view(buf, static_cast<size_t>(n)));
        }
        close(s);
        if (error)
            *error = session.Error();
        if (badParts)
            *badParts = session.BadParts();
        return session.GetState();
    }

    static bool started_;
};
bool Ed2kInterop::started_ = false;

Ed2kParts PartsFor(const Ed2kLink& link) {
    Md4Digest hash{};
    EXPECT_TRUE(Md4FromHex(om::utf16_to_utf8(link.hash), hash));
    return Ed2kParts(link.size, hash, {}); // the hash set comes from the peer
}

TEST_F(Ed2kInterop, WholeFilesFromOnePeer) {
    uint8_t client = 1;
    for (const auto& f : Files()) {
        SCOPED_TRACE(f.name);
        auto link = parse_ed2k_link(om::utf8_to_utf16(f.link));
        ASSERT_TRUE(link) << f.link;
        // The link tool writes part hashes only for files of more than one part.
        EXPECT_EQ(link->partHashes.size(), Ed2kHashCount(link->size) > 1 ? Ed2kHashCount(link->size) : 0u);
        Ed2kParts parts = PartsFor(*link);
        MemoryStorage storage(link->size);
        std::string error;
        Ed2kSession::State state = Fetch(client++, parts, storage, &error);
        ASSERT_TRUE(parts.Complete()) << static_cast<int>(state) << " " << error;
        EXPECT_TRUE(storage.data_ == f.data);
        if (!link->partHashes.empty())
            EXPECT_EQ(parts.PartHashes(), link->partHashes); // the peer's hash set matches the tool's
        Ed2kHasher h;
        h.Update(storage.data_.data(), storage.data_.size());
        EXPECT_EQ(Md4Hex(h.FileHash()), om::utf16_to_utf8(link->hash));
    }
}

TEST_F(Ed2kInterop, BadDataIsFetchedAgainAndResumeKeepsVerifiedParts) {
    const Shared& f = Files()[5]; // two parts
    auto link = parse_ed2k_link(om::utf8_to_utf16(f.link));
    ASSERT_TRUE(link);
    // A spoiled block: the part fails its hash, the peer is dropped, the part comes again from
    // another peer.
    {
        Ed2kParts parts = PartsFor(*link);
        MemoryStorage storage(link->size);
        storage.spoilNext_ = true;
        std::string error;
        uint32_t bad = 0;
        EXPECT_EQ(Fetch(11, parts, storage, &error, -1, &bad), Ed2kSession::State::Failed);
        EXPECT_EQ(bad, 1u);
        EXPECT_NE(error.find("hash"), std::string::npos) << error;
        EXPECT_FALSE(parts.Verified(0));
        Ed2kSession::State state = Fetch(12, parts, storage, &error);
        ASSERT_TRUE(parts.Complete()) << static_cast<int>(state) << " " << error;
        EXPECT_TRUE(storage.data_ == f.data);
    }
    // Stopped after the first verified part; a new run trusts only parts that check against the
    // hash set and fetches the rest, never a verified part again.
    {
        Ed2kParts first = PartsFor(*link);
        MemoryStorage storage(link->size);
        Fetch(13, first, storage, nullptr, kEd2kPartSize);
        ASSERT_GE(first.VerifiedBytes(), kEd2kPartSize);
        ASSERT_FALSE(first.Complete());
        Ed2kParts second(link->size, first.FileHash(), first.PartHashes());
        ASSERT_TRUE(second.HasPartHashes());
        std::vector<bool> kept;
        for (uint32_t i = 0; i < second.Count(); ++i) {
            if (second.Check(i, storage))
                second.MarkVerified(i);
            kept.push_back(second.Verified(i));
        }
        storage.writes_.clear();
        std::string error;
        Ed2kSession::State state = Fetch(14, second, storage, &error);
        ASSERT_TRUE(second.Complete()) << static_cast<int>(state) << " " << error;
        EXPECT_TRUE(storage.data_ == f.data);
        for (const auto& w : storage.writes_) {
            uint32_t part = static_cast<uint32_t>(w.start / kEd2kPartSize);
            EXPECT_FALSE(kept[part]) << "part " << part << " fetched again";
        }
    }
}

TEST_F(Ed2kInterop, LinkWhoseHashThePeerDoesNotServeFails) {
    const Shared& f = Files()[1];
    auto link = parse_ed2k_link(om::utf8_to_utf16(f.link));
    ASSERT_TRUE(link);
    Md4Digest wrong{};
    ASSERT_TRUE(Md4FromHex(om::utf16_to_utf8(link->hash), wrong));
    wrong[0] ^= 1;
    Ed2kParts parts(link->size, wrong, {});
    MemoryStorage storage(link->size);
    std::string error;
    EXPECT_EQ(Fetch(9, parts, storage, &error), Ed2kSession::State::Failed);
    EXPECT_NE(error.find("does not have"), std::string::npos) << error;
    EXPECT_EQ(parts.VerifiedBytes(), 0);
}

} // namespace
