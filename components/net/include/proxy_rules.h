// Which proxy an address goes through, from the user's Internet Settings as the system stores
// them (ProxyEnable, ProxyServer, ProxyOverride). Portable; read-only after Parse, so one object
// may be shared by every thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/net/include/url.h"

namespace net {

struct ProxyEndpoint {
    std::string host;
    uint16_t port = 80;
    bool operator==(const ProxyEndpoint&) const = default;
};

struct ProxySettings {
    bool enabled = false;
    std::string server; // "host:port", or "http=host:port;https=host:port;..."
    std::string bypass; // "*.example.com;10.*;<local>"
};

class ProxyRules {
  public:
    ProxyRules() = default; // direct connections
    static ProxyRules Parse(const ProxySettings& settings);

    // The proxy for this address, or nullopt for a direct connection. https goes through the
    // proxy named for https (a tunnel opened with CONNECT), or through the one proxy named for all.
    std::optional<ProxyEndpoint> For(const Url& url) const;

  private:
    bool Bypassed(const Url& url) const;

    std::optional<ProxyEndpoint> m_http;
    std::optional<ProxyEndpoint> m_https;
    std::vector<std::string> m_bypass; // lower case patterns; "<local>" as is
};

} // namespace net
