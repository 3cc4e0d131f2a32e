// One GET of an address, following redirects: the request loop over
// transferOnce(). One client per process keeps its connection open across
// requests, so a run of many requests to one server makes one TCP/TLS
// connection.
#pragma once

#include "base/error.h"
#include "net/http_transfer.h"
#include "net/http_url.h"

#include <string>

struct HttpReply {
  Err requestErr;  // the request itself failed: `Get "<url>": <cause>`
                   // or `parse "<url>": <cause>`
  Err bodyErr;     // a reply arrived but its body could not be read
  long status = 0;
  std::string body;
};

// One GET of `url` exactly as given: only http and https, our own redirect
// loop (301/302/303/307/308, ten requests at most), proxies chosen from the
// environment with loopback always direct, TLS verified against the system
// roots (SSL_CERT_FILE / SSL_CERT_DIR honoured), gzip decoded, and the
// bounds of limitsFromEnvironment(): 30 s to connect, 10 s for the TLS
// handshake, 60 s without any data abandons it, and so does a request
// (redirects included) still running after 10 minutes, or at the run's
// bound (setRunDeadline() in http_transfer.h). A redirect from
// https to http is refused. Error texts show no password, the proxy's
// included. With `checked`, the caller's record of the last address
// checked in full: the requests of a run differ only in their query, so
// the server's part is checked by the first of them and reused after.
HttpReply httpFetch(const std::string& url, CheckedBase* checked = nullptr);

// httpFetch() with other limits.
HttpReply httpFetchWith(const std::string& url, const HttpLimits& limits, CheckedBase* checked = nullptr);
