// Which proxy, if any, a request goes through. The environment decides:
// HTTP_PROXY for http and HTTPS_PROXY for https addresses (upper case
// first, then lower case; an empty value counts as unset), NO_PROXY naming
// hosts reached directly. localhost and loopback addresses are always
// reached directly. ALL_PROXY plays no part.
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

struct ProxyEnv {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
  bool cgi = false;  // REQUEST_METHOD is set: HTTP_PROXY may be forged
};

// Reads the variables afresh.
ProxyEnv proxyEnvFromEnvironment();

// The proxy address for the transfer ("http://host:port", "https://...",
// "socks5h://..."), empty for a direct connection. `host` is lower case,
// without brackets; `port` always set. Fails on a proxy value that is not
// a usable address: `invalid proxy address "<value>": <cause>`, the value
// shown once, as written, with its password masked.
Err chooseProxy(const ProxyEnv& env, std::string_view scheme, std::string_view host,
                std::string_view port, std::string* proxy);

// True when NO_PROXY (comma-separated: "*", host names matching themselves
// and their subdomains, ".suffix" or "*.suffix", IP addresses, CIDR ranges,
// each optionally with ":port") excludes host:port.
bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port);

// A proxy value (or address) as error texts show it: a password in it is
// "***".
std::string shownProxyAddress(std::string_view value);

// localhost or a loopback IP address.
bool isLoopbackHost(std::string_view host);
