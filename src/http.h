// HTTP GET for the server exchange. One client per process keeps its
// connection open across requests, so a run of many requests to one server
// makes one TCP/TLS connection.
#pragma once

#include "error.h"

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
// roots (SSL_CERT_FILE / SSL_CERT_DIR honoured), gzip decoded, 30 s to
// connect, 10 s for the TLS handshake, 60 s without any data abandons it,
// and so does a request (redirects included) still running after 10 minutes.
HttpReply httpFetch(const std::string& url);

// GET, envelope decode, and decryption of Data with `token` when Code is
// 200. Returns the payload text, or an error: the request's, the body's,
// the JSON reader's, or Msg when Code is not 200.
struct HttpGetResult {
  std::string text;
  Err err;
};
HttpGetResult httpGet(const std::string& url, const std::string& token);
