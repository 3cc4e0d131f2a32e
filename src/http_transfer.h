// One GET exchange over the process-wide connection cache, redirects not
// followed. httpFetch() builds on it; tests call it with short limits.
#pragma once

#include "http.h"

#include <cstddef>
#include <string>

struct HttpLimits {
  long connectSeconds = 30;       // name lookup and connecting
  long tlsHandshakeMs = 10000;    // each TLS handshake
  long stallSeconds = 60;         // no data at all for this long
  size_t maxBody = 16u << 20;     // reply body, decoded
};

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

// httpFetch() with other limits.
HttpReply httpFetchWith(const std::string& url, const HttpLimits& limits);
