// Shared pieces of the wine tests of the fetcher: the loopback server's settings, its request
// log, small file helpers and a listener that notices any connection.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env.h"

namespace fetchtest {

using pdtest::Env;

inline std::wstring HttpBase() {
    return L"http://127.0.0.1:" + Env(L"PD_HTTP_PORT");
}
inline std::wstring HttpsBase() {
    return L"https://localhost:" + Env(L"PD_HTTPS_UNTRUSTED_PORT");
}
inline bool ServerUp() {
    return !Env(L"PD_HTTP_PORT").empty();
}

inline std::string ReadAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool FileExists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// Lines of the server's log (requests, and bodies cut short) that contain every one of the pieces.
inline std::vector<std::string> LogLines(std::initializer_list<std::string> pieces) {
    std::vector<std::string> found;
    std::ifstream in(Env(L"PD_HTTP_LOG_WIN").c_str());
    std::string line;
    while (std::getline(in, line)) {
        bool all = true;
        for (const auto& p : pieces)
            all = all && line.find(p) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

// Waits until the log holds a line with all pieces (the server writes some after answering).
inline bool WaitForLog(std::initializer_list<std::string> pieces, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!LogLines(pieces).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A listening socket on a free loopback port: proves that an address was never contacted.
class Listener {
  public:
    Listener() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(socket_, 8);
        int size = sizeof(addr);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &size);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() {
        ::closesocket(socket_);
        ::WSACleanup();
    }
    int port() const { return port_; }
    bool Contacted() const {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket_, &set);
        timeval none{0, 200000};
        return ::select(0, &set, nullptr, nullptr, &none) > 0;
    }

  private:
    SOCKET socket_;
    int port_ = 0;
};

} // namespace fetchtest
