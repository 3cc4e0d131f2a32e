// Request addresses: the checks an address passes before any request, the
// host and port the proxy choice looks at, and redirect targets.
#pragma once

#include "error.h"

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
