#include "net/http_proxy.h"

#include "base/text.h"
#include "net/http_url.h"
#include "net/ip_addr.h"
#include "platform/platform.h"

namespace {

std::string envAny(const char* upper, const char* lower) {
  std::string v;
  if (getEnv(upper, &v) && !v.empty()) return v;
  if (getEnv(lower, &v) && !v.empty()) return v;
  return "";
}

std::string trimLower(std::string_view s) { return asciiLower(trim(s)); }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// One NO_PROXY entry against host:port.
bool entryMatches(std::string_view entry, std::string_view host, std::string_view port,
                  const IpAddr* ip) {
  IpNet net;
  if (parseCidr(entry, &net)) return ip && netContains(net, *ip);
  std::string_view ehost = entry, eport;
  if (splitHostPort(entry, &ehost, &eport) && ehost.empty()) return false;
  bool portOk = eport.empty() || eport == port;
  IpAddr eip;
  if (parseIp(ehost, &eip)) return ip && eip.bytes == ip->bytes && portOk;
  if (ehost.empty()) return false;
  if (ehost.substr(0, 2) == "*.") ehost.remove_prefix(1);
  // "example.com" matches itself and its subdomains; ".example.com" only
  // the subdomains.
  if (ehost[0] == '.') return endsWith(host, ehost) && portOk;
  std::string dotted(1, '.');
  dotted += ehost;
  return (endsWith(host, dotted) || host == ehost) && portOk;
}

// True when `value` starts with a URL scheme and "://".
bool hasScheme(std::string_view value) {
  size_t sep = value.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (size_t i = 0; i < sep; i++) {
    char c = value[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return false;
  }
  return true;
}

// Makes the proxy value a URL the transfer understands. A value without a
// scheme ("host:port", "user:pw@host:port") names an http proxy; one with
// a scheme is taken as written, so a bad address is reported as given
// rather than read a second time behind another "http://".
Err proxyAddress(const std::string& value, std::string* out) {
  bool schemed = hasScheme(value);
  std::string v = schemed ? value : "http://" + value;
  std::string scheme;
  std::string cause = urlParseCause(v, &scheme);
  if (cause.empty() && scheme != "http" && scheme != "https" && scheme != "socks5" &&
      scheme != "socks5h")
    cause = "unsupported proxy scheme " + quoteText(scheme);
  if (!cause.empty())
    return Err::of("invalid proxy address " + quoteText(shownProxyAddress(value)) + ": " + cause);
  // Names are resolved by the proxy, as with the other proxy kinds.
  if (scheme == "socks5") v = "socks5h" + v.substr(6);
  *out = v;
  return Err::ok();
}

}  // namespace

std::string shownProxyAddress(std::string_view value) {
  if (hasScheme(value)) return redactPassword(value);
  return redactPassword("http://" + std::string(value)).substr(7);
}

ProxyEnv proxyEnvFromEnvironment() {
  ProxyEnv e;
  e.httpProxy = envAny("HTTP_PROXY", "http_proxy");
  e.httpsProxy = envAny("HTTPS_PROXY", "https_proxy");
  e.noProxy = envAny("NO_PROXY", "no_proxy");
  std::string method;
  e.cgi = getEnv("REQUEST_METHOD", &method) && !method.empty();
  return e;
}

bool isLoopbackHost(std::string_view host) {
  if (trimLower(host) == "localhost") return true;
  IpAddr ip;
  return parseIp(host, &ip) && isLoopbackIp(ip);
}

bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port) {
  std::string h = trimLower(host);
  IpAddr ip;
  bool isIp = parseIp(h, &ip);
  while (true) {
    size_t comma = noProxy.find(',');
    std::string entry = trimLower(noProxy.substr(0, comma));
    if (entry == "*") return true;
    if (!entry.empty() && entryMatches(entry, h, port, isIp ? &ip : nullptr)) return true;
    if (comma == std::string_view::npos) return false;
    noProxy.remove_prefix(comma + 1);
  }
}

Err chooseProxy(const ProxyEnv& env, std::string_view scheme, std::string_view host,
                std::string_view port, std::string* proxy) {
  proxy->clear();
  const std::string& value = scheme == "https" ? env.httpsProxy : env.httpProxy;
  if (value.empty() || isLoopbackHost(host) || noProxyMatches(env.noProxy, host, port))
    return Err::ok();
  if (scheme == "http" && env.cgi)
    return Err::of("refusing to use HTTP_PROXY value in CGI environment");
  return proxyAddress(value, proxy);
}
