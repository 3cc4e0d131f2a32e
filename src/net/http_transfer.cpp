#include "net/http_transfer.h"

#include "base/text.h"
#include "platform/platform.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdint>

namespace {

// A redirect's own body is read only this far; past it the connection is
// dropped rather than drained.
constexpr size_t kRedirectBodySlurp = 64 * 1024;

struct Transfer {
  CURL* easy = nullptr;
  const HttpLimits* limits = nullptr;
  HopReply reply;
  bool headDone = false;
  size_t discarded = 0;
  bool tooBig = false;
  bool tlsPending = false;
  int64_t tlsStartMs = 0;  // monotonicMs() when the handshake began
  int64_t deadlineMs = 0;  // monotonicMs() when the request's time is up
};

// The transfer running now; the TLS callbacks have no other way to it.
Transfer* current = nullptr;

// setRunDeadline()'s bound, one per process as the run is.
int64_t runDeadlineMs = 0;
std::string runDeadlineCause;

bool isRedirectStatus(long s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

// The system's trusted roots, read once: SSL_CERT_FILE and SSL_CERT_DIR
// replace the built-in locations as they do for the OpenSSL tools.
X509_STORE* trustStore() {
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    X509_STORE_set_default_paths(s);
    X509_STORE_set_flags(s, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();  // a missing default file or directory is no error
    return s;
  }();
  return store;
}

void onTlsInfo(const SSL*, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) && current) current->tlsPending = false;
}

// Called as each new TLS connection is set up: a reused connection makes
// no handshake and so gets no deadline.
CURLcode onSslContext(CURL*, void* sslCtx, void*) {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslCtx);
  SSL_CTX_set1_cert_store(ctx, trustStore());
  SSL_CTX_set_info_callback(ctx, onTlsInfo);
  if (current) {
    current->tlsPending = true;
    current->tlsStartMs = monotonicMs();
  }
  return CURLE_OK;
}

// Verification results that mean "no trusted root for this chain", as
// opposed to a wrong host name or an expired certificate.
bool isTrustFailure(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

// What is wrong with the bundle SSL_CERT_FILE names, or "".
std::string bundleFault(const std::string& file) {
  std::string bundle;
  if (Err e = readWholeFile(file, &bundle, 64u << 20)) return " (which cannot be read: " + e.text + ")";
  if (bundle.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return " (which holds no PEM certificate)";
  return "";
}

// The first directory of SSL_CERT_DIR (a colon-separated list, as the
// crypto library reads it) that does not exist, or "".
std::string directoryFault(const std::string& dirs) {
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t end = std::min(dirs.find(':', from), dirs.size());
    std::string dir = dirs.substr(from, end - from);
    if (!dir.empty() && pathState(dir) == PathState::Missing) return " (" + dir + " does not exist)";
    from = end + 1;
  }
  return "";
}

// Appended to a failed verification: where the trusted roots came from. A
// private CA handed in through the environment, under a mistyped path or
// not at all, is the usual cause. Each variable replaces only its own half
// of the system's store: the bundle file or the hashed directory.
std::string trustSourcesNote() {
  std::string file, dir;
  bool hasFile = getEnv("SSL_CERT_FILE", &file) && !file.empty();
  bool hasDir = getEnv("SSL_CERT_DIR", &dir) && !dir.empty();
  if (!hasFile && !hasDir)
    return "; trusted roots from the system's store (SSL_CERT_FILE names a private CA's certificate)";
  std::string note = "; trusted roots from ";
  note += hasFile ? "SSL_CERT_FILE=" + file + bundleFault(file)
                  : std::string("the system's certificate file");
  note += " and ";
  note += hasDir ? "SSL_CERT_DIR=" + dir + directoryFault(dir)
                 : std::string("the system's certificate directory");
  return note;
}

bool startsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
  return s.size() >= lowerPrefix.size() && asciiLower(s.substr(0, lowerPrefix.size())) == lowerPrefix;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {  // a new head, e.g. after a 100 Continue
    t->reply.location.clear();
  } else if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      t->headDone = true;
      t->reply.status = status;
      t->reply.redirect = isRedirectStatus(status) && !t->reply.location.empty();
    }
  } else if (startsWithNoCase(line, "location:") && t->reply.location.empty()) {
    t->reply.location = std::string(trim(line.substr(9)));
  }
  return size * n;
}

// Kept free past the body: the JSON reader reads its text in blocks, up to
// 64 bytes past the end, and reads a body in place when they are there.
constexpr size_t kBodySlack = 64;

// Room for the body before it grows: its announced length (a gzipped
// body grows past it), and never past the cap, so a body near the cap is
// not copied into a buffer twice its size.
void reserveBody(Transfer* t, size_t len) {
  std::string& body = t->reply.body;
  if (body.size() + len + kBodySlack <= body.capacity()) return;
  curl_off_t announced = -1;
  size_t want = std::max(body.capacity() * 2, body.size() + len + kBodySlack);
  if (body.empty() && curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced > 0)
    want = std::max(want, static_cast<size_t>(std::min<curl_off_t>(announced, t->limits->maxBody)) + kBodySlack);
  body.reserve(std::min(want, t->limits->maxBody + kBodySlack));
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->reply.redirect) {
    t->discarded += len;
    return t->discarded > kRedirectBodySlurp ? 0 : len;
  }
  if (t->reply.body.size() + len > t->limits->maxBody) {
    t->tooBig = true;
    return 0;
  }
  reserveBody(t, len);
  t->reply.body.append(data, len);
  return len;
}

// The handle and the connection cache live until closeTransfer(), so a
// run of requests to one server uses one connection.
struct Client {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
};

Client theClient;

Client& client() {
  static bool started = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
  (void)started;
  Client& k = theClient;
  if (!k.easy) {
    k.multi = curl_multi_init();
    k.easy = curl_easy_init();
    // No Accept header: only Host, User-Agent and Accept-Encoding go out.
    k.headers = curl_slist_append(nullptr, "Accept:");
  }
  return k;
}

// Every socket the transfer opens is closed in the programs we start.
int onSocketOpened(void*, curl_socket_t fd, curlsocktype) {
  markCloseOnExec(static_cast<int>(fd));
  return CURL_SOCKOPT_OK;
}

void setOptions(Client& c, Transfer* t, const std::string& url, const std::string& proxy) {
  CURL* e = c.easy;
  const HttpLimits& l = *t->limits;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "talven/" TALVEN_VERSION);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // The proxy is always chosen by us; the environment is not consulted.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, l.connectSeconds);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, l.stallSeconds);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.errorText);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, onSocketOpened);
}

long msUntil(int64_t deadlineMs) { return static_cast<long>(deadlineMs - monotonicMs()); }

enum class Ending { Done, TlsTimeout, Deadline };

// Drives the transfer to its end, or gives it up when the TLS handshake or
// the whole request runs out of time.
Ending run(Client& c, Transfer* t, CURLcode* result) {
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(c.multi, &running);
    if (mc != CURLM_OK) {
      *result = CURLE_RECV_ERROR;
      return Ending::Done;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(c.multi, &queued)) {
      if (m->msg == CURLMSG_DONE) {
        *result = m->data.result;
        return Ending::Done;
      }
    }
    long wait = msUntil(t->deadlineMs);
    if (wait <= 0) return Ending::Deadline;
    wait = std::min(wait, 1000L);
    if (t->tlsPending) {
      long left = msUntil(t->tlsStartMs + t->limits->tlsHandshakeMs);
      if (left <= 0) return Ending::TlsTimeout;
      wait = std::min(wait, left);
    }
    curl_multi_poll(c.multi, nullptr, 0, static_cast<int>(wait), nullptr);
  }
}

std::string bodyLimitText(size_t max) {
  if (max % (1u << 20) == 0) return std::to_string(max >> 20) + " MiB";
  return std::to_string(max) + " bytes";
}

// A test's shortened bound from the environment, else nothing.
bool testSeconds(const char* name, long* out) {
  std::string v;
  int64_t n = 0;
  if (!getEnv(name, &v) || !parseTestSeconds(v, &n)) return false;
  *out = static_cast<long>(n);
  return true;
}

}  // namespace

HttpLimits limitsFromEnvironment() {
  HttpLimits l;
  testSeconds("TALVEN_TEST_STALL_SECONDS", &l.stallSeconds);
  testSeconds("TALVEN_TEST_CONNECT_SECONDS", &l.connectSeconds);
  if (long s = 0; testSeconds("TALVEN_TEST_TLS_HANDSHAKE_SECONDS", &s)) l.tlsHandshakeMs = s * 1000;
  testSeconds("TALVEN_TEST_DEADLINE_SECONDS", &l.deadlineSeconds);
  return l;
}

std::string deadlineCause(long seconds) {
  std::string span = seconds % 60 == 0
                         ? std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes")
                         : std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  return "request took longer than " + span;
}

void setRunDeadline(int64_t atMs, const std::string& cause) {
  runDeadlineMs = atMs;
  runDeadlineCause = cause;
}

HopReply transferOnce(const std::string& curlUrl, const std::string& proxy,
                      const HttpLimits& limits, long msLeft) {
  // The run's bound cuts the request's own when it comes first.
  bool runCut = false;
  if (runDeadlineMs != 0) {
    int64_t runLeft = runDeadlineMs - monotonicMs();
    if (runLeft <= 0) {
      HopReply r;
      r.requestCause = runDeadlineCause;
      return r;
    }
    if (runLeft < msLeft) {
      msLeft = static_cast<long>(runLeft);
      runCut = true;
    }
  }
  Client& c = client();
  Transfer t;
  t.easy = c.easy;
  t.limits = &limits;
  t.deadlineMs = monotonicMs() + msLeft;
  c.errorText[0] = '\0';
  setOptions(c, &t, curlUrl, proxy);
  current = &t;
  curl_multi_add_handle(c.multi, c.easy);
  CURLcode rc = CURLE_OK;
  Ending ending = run(c, &t, &rc);
  // Removing an unfinished transfer closes its connection.
  curl_multi_remove_handle(c.multi, c.easy);
  current = nullptr;

  HopReply& r = t.reply;
  if (ending == Ending::TlsTimeout) {
    r.requestCause = "TLS handshake timeout";
    return std::move(r);
  }
  if (ending == Ending::Deadline) {
    // Before the head it is the request's failure, after it the body's; a
    // redirect is not followed any more.
    std::string cause = runCut ? runDeadlineCause : deadlineCause(limits.deadlineSeconds);
    if (!t.headDone || r.redirect) r.requestCause = cause;
    else r.bodyCause = cause;
    return std::move(r);
  }
  if (rc == CURLE_OK) {
    // The transfer library takes a close in the middle of the head for a
    // complete reply; it is not one.
    if (!t.headDone) r.requestCause = "connection closed before the reply head was complete";
    return std::move(r);
  }
  std::string cause = c.errorText[0] ? c.errorText : curl_easy_strerror(rc);
  long verifyResult = X509_V_OK;
  if (rc == CURLE_PEER_FAILED_VERIFICATION &&
      curl_easy_getinfo(c.easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult) == CURLE_OK &&
      isTrustFailure(verifyResult))
    cause += trustSourcesNote();
  if (t.tooBig) cause = "reply body larger than " + bodyLimitText(limits.maxBody);
  if (!t.headDone) {
    r.requestCause = cause;
  } else if (!r.redirect) {
    // A redirect's own body does not matter; anything else's does.
    r.bodyCause = cause;
  }
  return std::move(r);
}

void closeTransfer() {
  Client& k = theClient;
  if (!k.easy) return;
  curl_easy_cleanup(k.easy);
  curl_multi_cleanup(k.multi);
  curl_slist_free_all(k.headers);
  k = Client{};
}
