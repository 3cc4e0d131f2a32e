/*
 * Checks request addresses and redirect targets before any transfer. parseUrl splits off the
 * fragment, and parseCause strips the scheme and query, then checks the authority through
 * authorityCause, hostCause and escapeCause and the path through escapeCause; each returns a cause
 * text, or empty when it passes. checkRequestUrl adds the scheme and host rules, fills a
 * RequestTarget through setHostPort, and lets the transfer library's URL parser produce the final
 * curlUrl. learnCheckedBase and targetFromCheckedBase let later addresses that differ only in a
 * plain query reuse that result. resolveLocation parses a Location header the same way before the
 * library resolves it against the base.
 */
#include "net/http_url.h"

#include "base/text.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace {

// The pieces of an address that the checks need.
struct UrlParts {
  std::string scheme;  // lower case, empty when none
  bool opaque = false; // scheme followed by something other than "/"
  // Host with any ":port", after the user information, as written; stays empty when the address
  // has no "//" authority.
  std::string hostPort;
};

bool isHex(char c) { return hexDigitValue(c) >= 0; }

}  // namespace

// Bytes are read unsigned, so bytes of 0x80 and up pass through unchanged; only bytes below 0x20
// and DEL are escaped.
std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += lowerHexDigit(c >> 4);
      out += lowerHexDigit(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

std::string quote(std::string_view s) { return quoteText(s); }

// The piece of an address a text comes from: the host follows stricter
// escaping rules than the user information, path, query and fragment.
enum class AddressPiece { Host, Other };

// Percent escapes must be complete; in a host only non-ASCII bytes (and
// "%25" before a zone) may be escaped, and only a few ASCII signs may stand.
std::string escapeCause(std::string_view s, AddressPiece piece) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Needs two hex digits after the "%": a trailing "%4" is refused and quoted as "%4".
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
        return "invalid URL escape " + quote(s.substr(i, 3));
      // A first hex digit below '8' means an escaped ASCII byte: in a host "%41" is refused, while
      // "%c3" and "%25" pass.
      if (piece == AddressPiece::Host && s[i + 1] < '8' && s.substr(i, 3) != "%25")
        return "invalid URL escape " + quote(s.substr(i, 3));
      i += 3;
      continue;
    }
    // Plain ASCII in a host must be a letter, a digit or one of these signs; bytes of 0x80 and up
    // are let through.
    if (piece == AddressPiece::Host && c < 0x80 && !isAsciiAlnum(c) &&
        !std::strchr("!$&'()*+,;=:[]<>\"-_.~", c))
      return "invalid character " + quote(s.substr(i, 1)) + " in host name";
    i++;
  }
  return "";
}

// Accepts an empty text, or ":" followed only by digits; ":" alone passes, ":8a" does not.
bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string hostCause(std::string_view host) {
  // A bracketed host takes its port after the last ']', so colons inside the brackets never count
  // as a port.
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return "missing ']' in host";
    std::string_view colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) return "invalid port " + quote(colonPort) + " after host";
    // An IPv6 zone may hold characters a host may not.
    if (host.substr(0, i).find("%25") != std::string_view::npos) return "";
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colonPort = host.substr(i);
    if (!validOptionalPort(colonPort)) return "invalid port " + quote(colonPort) + " after host";
  }
  return escapeCause(host, AddressPiece::Host);
}

std::string authorityCause(std::string_view authority, std::string* hostPort) {
  // The last '@' splits the authority, so "a@b@h" has user information "a@b"; the host is checked
  // first, so its cause wins.
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (std::string c = hostCause(host); !c.empty()) return c;
  *hostPort = std::string(host);
  if (at == std::string_view::npos) return "";
  std::string_view user = authority.substr(0, at);
  for (unsigned char c : user)
    if (!isAsciiAlnum(c) && !std::strchr("-._:~!$&'()*+,;=%@", c)) return "invalid userinfo";
  return escapeCause(user, AddressPiece::Other);
}

// Splits off the scheme: letters first, then letters, digits, "+-.".
std::string schemeCause(std::string_view raw, std::string* scheme, std::string_view* rest) {
  *rest = raw;
  for (size_t i = 0; i < raw.size(); i++) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return "";
      continue;
    }
    if (c == ':') {
      if (i == 0) return "missing protocol scheme";
      *scheme = asciiLower(raw.substr(0, i));
      *rest = raw.substr(i + 1);
    }
    return "";
  }
  return "";
}

// Parses an address or reference without its fragment.
std::string parseCause(std::string_view raw, UrlParts* p) {
  // Control bytes are refused anywhere, fragment included, before any other check.
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7f) return "invalid control character in URL";
  if (raw == "*") return "";
  std::string_view rest;
  if (std::string c = schemeCause(raw, &p->scheme, &rest); !c.empty()) return c;
  // Drops the query before the checks, so its bytes are never checked here.
  size_t q = rest.find('?');
  if (q != std::string_view::npos) rest = rest.substr(0, q);
  // A scheme not followed by '/' makes the address opaque, e.g. "mailto:x". Without a scheme,
  // "1a:b" is refused for the colon in its first segment.
  if (rest.empty() || rest[0] != '/') {
    if (!p->scheme.empty()) {
      p->opaque = true;
      return "";
    }
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return "first path segment in URL cannot contain colon";
  }
  if ((!p->scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (std::string c = authorityCause(authority, &p->hostPort); !c.empty()) return c;
  }
  return escapeCause(rest, AddressPiece::Other);
}

// Parses an address: `shown` is the text an error names (the address
// without its fragment, unless the fragment is at fault).
std::string parseUrl(std::string_view raw, UrlParts* p, std::string_view* shown) {
  // The fragment is checked only once the rest passes; an error then names the whole text.
  size_t hash = raw.find('#');
  *shown = raw.substr(0, hash);
  if (std::string c = parseCause(*shown, p); !c.empty()) return c;
  if (hash == std::string_view::npos) return "";
  *shown = raw;
  return escapeCause(raw.substr(hash + 1), AddressPiece::Other);
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

CurlUrl newCurlUrl() { return CurlUrl(curl_url(), &curl_url_cleanup); }

std::string curlUrlText(CURLU* u) {
  char* s = nullptr;
  // Returns empty when the library cannot produce the text; the library's copy is released with
  // curl_free.
  if (curl_url_get(u, CURLUPART_URL, &s, 0) != CURLUE_OK) return "";
  std::string out(s);
  curl_free(s);
  return out;
}

// The host and port of a checked address; without a port, the scheme's.
// Forms that splitHostPort() refuses here ("a:b:80", "[a]b]:80") are
// refused by the transfer library's own check right after.
void setHostPort(std::string_view hostPort, RequestTarget* t) {
  std::string_view host = hostPort, port;
  if (!splitHostPort(hostPort, &host, &port) && host.size() >= 2 && host.front() == '[' &&
      host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  t->host = asciiLower(host);
  // With no port given, https gets "443" and any other scheme "80".
  t->port = port.empty() ? (t->scheme == "https" ? "443" : "80") : std::string(port);
}

}  // namespace

std::string redactPassword(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.rfind('@', end);
  if (at == std::string_view::npos || at < start) return std::string(url);
  size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

std::string urlParseCause(std::string_view ref, std::string* scheme) {
  UrlParts p;
  std::string_view shown;
  std::string cause = parseUrl(ref, &p, &shown);
  // The scheme is written even when a cause comes back, and holds whatever the parse reached.
  if (scheme) *scheme = p.scheme;
  return cause;
}

namespace {

// Longer addresses take the full check: the transfer library refuses input
// past a length of its own, and a reused check must never hide that.
constexpr size_t kMaxReusedUrl = 64 * 1024;

// Unreserved characters, "&", "=" and complete percent escapes.
bool isPlainQuery(std::string_view q) {
  for (size_t i = 0; i < q.size(); i++) {
    unsigned char c = static_cast<unsigned char>(q[i]);
    if (isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '&' || c == '=')
      continue;
    // The test i + 2 < size makes sure both hex digits exist; i += 2 together with the loop's step
    // moves past the escape.
    if (c == '%' && i + 2 < q.size() && isHex(q[i + 1]) && isHex(q[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// Splits "<base>?<plain query>", the base without a fragment and the query
// not empty; false for any other address.
bool splitPlainQuery(std::string_view url, std::string_view* base, std::string_view* query) {
  if (url.size() > kMaxReusedUrl) return false;
  size_t q = url.find('?');
  // An address with no '?', or with an empty query after it, is never split.
  if (q == std::string_view::npos || q + 1 == url.size()) return false;
  *base = url.substr(0, q);
  *query = url.substr(q + 1);
  // Only the base needs the '#' test, because isPlainQuery already refuses '#' in the query.
  return base->find('#') == std::string_view::npos && isPlainQuery(*query);
}

}  // namespace

Err checkRequestUrl(const std::string& url, RequestTarget* out) {
  UrlParts p;
  std::string_view shown;
  // A parse failure names only the part that was parsed; later errors name the whole address,
  // password hidden.
  if (std::string c = parseUrl(url, &p, &shown); !c.empty())
    return Err::of("parse " + quote(redactPassword(shown)) + ": " + c);
  std::string get = "Get " + quote(redactPassword(url)) + ": ";
  if (p.scheme != "http" && p.scheme != "https")
    return Err::of(get + "unsupported protocol scheme " + quote(p.scheme));
  std::string hostPort = p.hostPort;
  // A bare trailing ':' is dropped, so "host:" becomes "host"; a bracketed form such as "[::1]:"
  // keeps it.
  if (!hostPort.empty() && hostPort.back() == ':' && hostPort.find(']') == std::string::npos)
    hostPort.pop_back();
  if (p.opaque || hostPort.empty() || hostPort == "[]")
    return Err::of(get + "no Host in request URL");

  RequestTarget t;
  t.scheme = p.scheme;
  setHostPort(hostPort, &t);
  CurlUrl u = newCurlUrl();
  // The library's parser is the last check; only its normalised text becomes curlUrl.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                              CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  if (rc != CURLUE_OK) return Err::of(get + curl_url_strerror(rc));
  t.curlUrl = curlUrlText(u.get());
  *out = std::move(t);
  return Err::ok();
}

bool learnCheckedBase(std::string_view url, const RequestTarget& target, CheckedBase* out) {
  std::string_view base, query;
  if (!splitPlainQuery(url, &base, &query)) return false;
  std::string_view curl = target.curlUrl;
  if (curl.size() <= query.size() || curl.substr(curl.size() - query.size()) != query ||
      curl[curl.size() - query.size() - 1] != '?')
    return false;
  out->base = std::string(base);
  out->target = target;
  out->target.curlUrl.resize(curl.size() - query.size() - 1);
  return true;
}

bool targetFromCheckedBase(const CheckedBase& known, std::string_view url, RequestTarget* out) {
  std::string_view base, query;
  // An empty base means nothing was learned, and it never matches.
  if (known.base.empty() || !splitPlainQuery(url, &base, &query) || base != known.base)
    return false;
  out->scheme = known.target.scheme;
  out->host = known.target.host;
  out->port = known.target.port;
  out->curlUrl.reserve(known.target.curlUrl.size() + 1 + query.size());
  out->curlUrl.assign(known.target.curlUrl).append(1, '?').append(query);
  return true;
}

Err resolveLocation(const std::string& base, const std::string& location, std::string* out) {
  std::string failed = "failed to parse Location header " + quote(redactPassword(location)) + ": ";
  UrlParts p;
  std::string_view shown;
  if (std::string c = parseUrl(location, &p, &shown); !c.empty())
    return Err::of(failed + "parse " + quote(redactPassword(shown)) + ": " + c);
  // The fragment is dropped from the reference before it is resolved.
  std::string ref = location.substr(0, location.find('#'));
  // Another scheme, or one without "//": the next request refuses it.
  if (p.opaque || (!p.scheme.empty() && p.scheme != "http" && p.scheme != "https")) {
    *out = ref;
    return Err::ok();
  }
  CurlUrl u = newCurlUrl();
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(),
                   CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE | CURLU_URLENCODE) != CURLUE_OK)
    return Err::of(failed + "bad base address");
  // Clears the base's fragment so that it cannot carry over into the target.
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  // An empty reference, e.g. a Location of "#top", leads back to the base itself.
  if (!ref.empty()) {
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(),
                                CURLU_ALLOW_SPACE | CURLU_URLENCODE);
    if (rc != CURLUE_OK) return Err::of(failed + curl_url_strerror(rc));
  }
  *out = curlUrlText(u.get());
  return Err::ok();
}
