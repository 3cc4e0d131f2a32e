// Request addresses: the checks an address passes before any request, the
// host and port the proxy choice looks at, and redirect targets.
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

struct RequestTarget {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case, IPv6 without brackets
  std::string port;    // as written, else the scheme's default
  std::string curlUrl; // the address as handed to the transfer
};

// Checks `url` as a request address. Fails with `parse "<url>": <cause>`
// when it cannot be parsed as a URL, and with `Get "<url>": <cause>` when
// its scheme is not http or https ("unsupported protocol scheme \"ftp\"",
// "\"\"" for none) or it names no host.
Err checkRequestUrl(const std::string& url, RequestTarget* out);

// What the check of "<base>?<query>" with a plain query tells about every
// other "<base>?<plain query>". The requests of a run differ only in such a
// query, so the server's part of the address is checked once per run, not
// once per request. A plain query is not empty and holds only unreserved
// characters, "&", "=" and complete percent escapes (what our requests
// append): it has no control byte and no fragment, and the transfer library
// hands it on unchanged, so it cannot change how the address before it reads
// nor any result of checkRequestUrl() but the end of curlUrl. A base with a
// fragment, or an address over 64 KiB, is never reused.
struct CheckedBase {
  std::string base;      // the address up to its "?"; empty: nothing known
  RequestTarget target;  // its curlUrl up to the "?"
};

// From a successful check of `url` into `target`: true, with *out filled,
// when `url` is "<base>?<plain query>" and curlUrl ends in that same query.
bool learnCheckedBase(std::string_view url, const RequestTarget& target, CheckedBase* out);

// True, with *out filled as checkRequestUrl() would fill it, when `url` is
// `known.base` + "?" + a plain query; false for any other address.
bool targetFromCheckedBase(const CheckedBase& known, std::string_view url, RequestTarget* out);

// The cause alone when `ref` cannot be parsed as a URL reference (absolute
// or relative); empty when it can, and then `scheme` (if given) holds its
// scheme in lower case, empty when it has none.
std::string urlParseCause(std::string_view ref, std::string* scheme = nullptr);

// `url` with the password of its user information, if any, shown as
// "***": error texts name addresses, and must not give a secret away.
std::string redactPassword(std::string_view url);

// A text in double quotes, with quotes, backslashes and control bytes
// escaped, as the error texts show addresses.
std::string quoteText(std::string_view s);

// The address a redirect leads to: `location` resolved against `base` (an
// address that passed checkRequestUrl). Fails with
// `failed to parse Location header "<location>": <cause>`.
Err resolveLocation(const std::string& base, const std::string& location, std::string* out);
