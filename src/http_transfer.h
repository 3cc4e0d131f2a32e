// One GET exchange over the process-wide connection cache: a single
// request and its reply, redirects reported but not followed (the loop that
// follows them is httpFetch()'s).
#pragma once

#include <cstddef>
#include <string>

struct HttpLimits {
  long connectSeconds = 30;       // name lookup and connecting
  long tlsHandshakeMs = 10000;    // each TLS handshake
  long stallSeconds = 60;         // no data at all for this long
  size_t maxBody = 16u << 20;     // reply body, decoded
};

// The limits of a real run: the defaults above, except where a test has
// shortened a bound through the environment, so the end-to-end tests of a
// silent server take seconds, not minutes. Only tests set these:
//   TALVEN_TEST_STALL_SECONDS          replaces stallSeconds
//   TALVEN_TEST_CONNECT_SECONDS        replaces connectSeconds
//   TALVEN_TEST_TLS_HANDSHAKE_SECONDS  replaces tlsHandshakeMs
// A value that is not a whole number from 1 to 86400 is ignored.
HttpLimits limitsFromEnvironment();

struct HopReply {
  std::string requestCause;  // no complete reply head arrived
  std::string bodyCause;     // the head arrived, the body failed
  long status = 0;
  std::string location;      // first Location header of the final head
  bool redirect = false;     // 301/302/303/307/308 with a Location
  std::string body;          // empty for a redirect
};

// `curlUrl` as checkRequestUrl() hands it out; `proxy` empty for direct.
HopReply transferOnce(const std::string& curlUrl, const std::string& proxy,
                      const HttpLimits& limits);
