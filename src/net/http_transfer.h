// One GET exchange over the process-wide connection cache: a single
// request and its reply, redirects reported but not followed (the loop that
// follows them is httpFetch()'s).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HttpLimits {
  long connectSeconds = 30;       // name lookup and connecting
  long tlsHandshakeMs = 10000;    // each TLS handshake
  long stallSeconds = 60;         // no data at all for this long
  long deadlineSeconds = 600;     // the whole request, redirects included
  size_t maxBody = 16u << 20;     // reply body, decoded
};

// The limits of a real run: the defaults above, except where a test has
// shortened a bound through the environment, so the end-to-end tests of a
// silent server take seconds, not minutes. Only tests set these:
//   TALVEN_TEST_STALL_SECONDS          replaces stallSeconds
//   TALVEN_TEST_CONNECT_SECONDS        replaces connectSeconds
//   TALVEN_TEST_TLS_HANDSHAKE_SECONDS  replaces tlsHandshakeMs
//   TALVEN_TEST_DEADLINE_SECONDS       replaces deadlineSeconds
// A value that is not a whole number from 1 to 86400 is ignored.
HttpLimits limitsFromEnvironment();

// The cause a request gets when its deadline passes, e.g. "request took
// longer than 10 minutes".
std::string deadlineCause(long seconds);

// The end of the whole run, as monotonicMs(); 0 (the start) for none. No
// exchange goes on past it: one in flight is cut there and one not begun
// is not started, either failing with `cause` as its request's cause.
void setRunDeadline(int64_t atMs, const std::string& cause);

struct HopReply {
  std::string requestCause;  // no complete reply head arrived
  std::string bodyCause;     // the head arrived, the body failed
  long status = 0;
  std::string location;      // first Location header of the final head
  bool redirect = false;     // 301/302/303/307/308 with a Location
  std::string body;          // empty for a redirect
};

// `curlUrl` as checkRequestUrl() hands it out; `proxy` empty for direct.
// A certificate that fails verification for want of a trusted root gets
// where the roots came from (SSL_CERT_FILE / SSL_CERT_DIR, with what is
// wrong with them, or the system's store) appended to its cause.
// The exchange is given up when `msLeft` milliseconds have passed (what is
// left of the request's deadline), with deadlineCause() as its cause.
HopReply transferOnce(const std::string& curlUrl, const std::string& proxy,
                      const HttpLimits& limits, long msLeft);

// Closes the handle and every connection it keeps (a later request opens
// afresh). Called before programs are started that must not inherit them.
void closeTransfer();
