// Transfer limits against scripted loopback servers, with short limits so
// the waits stay small.
#include "net/http_fetch.h"
#include "net/http_transfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Accepts connections on 127.0.0.1 and runs `handle` on each, one at a time.
class ScriptServer {
 public:
  explicit ScriptServer(std::function<void(int)> handle) : handle_(std::move(handle)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        handle_(c);
        close(c);
      }
    });
  }
  ~ScriptServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
  }
  bool stopping() const { return stop_; }

 private:
  std::function<void(int)> handle_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads one request head; returns its request line, empty when the client
// left.
std::string readRequestHead(int c) {
  std::string got;
  char buf[1];
  while (got.find("\r\n\r\n") == std::string::npos) {
    if (read(c, buf, 1) <= 0) return "";
    got += buf[0];
  }
  return got.substr(0, got.find("\r\n"));
}

void writeAll(int c, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Keeps the connection open and silent until the client leaves or the
// server stops.
void holdOpen(int c, const ScriptServer* s) {
  char buf[4096];
  while (!s->stopping()) {
    pollfd p{c, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && read(c, buf, sizeof buf) <= 0) return;
  }
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

HttpLimits shortLimits() {
  HttpLimits l;
  l.connectSeconds = 5;
  l.tlsHandshakeMs = 300;
  l.stallSeconds = 1;
  l.maxBody = 1000;
  return l;
}

TEST(Transfer, TlsHandshakeWithoutServerHelloIsAbandoned) {
  ScriptServer* self = nullptr;
  ScriptServer s([&self](int c) { holdOpen(c, self); });
  self = &s;
  auto start = std::chrono::steady_clock::now();
  HttpReply r = httpFetchWith(s.url("https"), shortLimits());
  EXPECT_LT(secondsSince(start), 3.0);
  EXPECT_EQ(r.requestErr.text, "Get \"" + s.url("https") + "\": TLS handshake timeout");
}

TEST(Transfer, StallBeforeOrDuringTheBody) {
  ScriptServer* self = nullptr;
  bool headFirst = false;
  ScriptServer s([&](int c) {
    readRequestHead(c);
    if (headFirst) writeAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    holdOpen(c, self);
  });
  self = &s;
  for (bool head : {false, true}) {
    headFirst = head;
    SCOPED_TRACE(head ? "stall in body" : "stall before head");
    auto start = std::chrono::steady_clock::now();
    HttpReply r = httpFetchWith(s.url(), shortLimits());
    double took = secondsSince(start);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(static_cast<bool>(r.requestErr), !head) << r.requestErr.text;
    EXPECT_EQ(static_cast<bool>(r.bodyErr), head) << r.bodyErr.text;
  }
}

TEST(Transfer, BodyFailuresAfterTheHead) {
  // The server may still be writing one reply when the client has given up
  // on it and the test sets the next, so each connection takes a copy.
  std::mutex replyLock;
  std::string nextReply;
  auto setReply = [&](std::string text) {
    std::lock_guard<std::mutex> g(replyLock);
    nextReply = std::move(text);
  };
  ScriptServer s([&](int c) {
    readRequestHead(c);
    std::string reply;
    {
      std::lock_guard<std::mutex> g(replyLock);
      reply = nextReply;
    }
    writeAll(c, reply);
  });
  // Cut off in the middle of the body.
  setReply("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n0123456789");
  HttpReply r = httpFetchWith(s.url(), shortLimits());
  EXPECT_FALSE(r.requestErr) << r.requestErr.text;
  EXPECT_TRUE(r.bodyErr);
  EXPECT_EQ(r.status, 500);

  // Over the size cap: an error, not a truncated body.
  setReply("HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'x'));
  r = httpFetchWith(s.url(), shortLimits());
  EXPECT_FALSE(r.requestErr) << r.requestErr.text;
  EXPECT_EQ(r.bodyErr.text, "reply body larger than 1000 bytes");

  // Exactly at the cap is fine.
  setReply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'y'));
  r = httpFetchWith(s.url(), shortLimits());
  EXPECT_FALSE(r.requestErr || r.bodyErr) << r.requestErr.text << r.bodyErr.text;
  EXPECT_EQ(r.body, std::string(1000, 'y'));

  // A reply that is no HTTP at all fails the request itself.
  setReply("garbage\r\n\r\n");
  r = httpFetchWith(s.url(), shortLimits());
  EXPECT_TRUE(r.requestErr);
  EXPECT_EQ(r.requestErr.text.rfind("Get \"" + s.url() + "\": ", 0), 0u) << r.requestErr.text;
}

// Tests shorten the long bounds through the environment; anything but a
// whole number of seconds from 1 to 86400 leaves the tool's own bound.
TEST(Transfer, TestsMayShortenTheBoundsThroughTheEnvironment) {
  const char* vars[] = {"TALVEN_TEST_STALL_SECONDS", "TALVEN_TEST_CONNECT_SECONDS",
                        "TALVEN_TEST_TLS_HANDSHAKE_SECONDS", "TALVEN_TEST_DEADLINE_SECONDS"};
  for (const char* v : vars) unsetenv(v);
  HttpLimits defaults = limitsFromEnvironment();
  EXPECT_EQ(defaults.stallSeconds, 60);
  EXPECT_EQ(defaults.connectSeconds, 30);
  EXPECT_EQ(defaults.tlsHandshakeMs, 10000);
  EXPECT_EQ(defaults.deadlineSeconds, 600);
  EXPECT_EQ(defaults.maxBody, 16u << 20);

  setenv("TALVEN_TEST_STALL_SECONDS", "2", 1);
  setenv("TALVEN_TEST_CONNECT_SECONDS", "86400", 1);
  setenv("TALVEN_TEST_TLS_HANDSHAKE_SECONDS", "1", 1);
  setenv("TALVEN_TEST_DEADLINE_SECONDS", "3", 1);
  HttpLimits l = limitsFromEnvironment();
  EXPECT_EQ(l.stallSeconds, 2);
  EXPECT_EQ(l.connectSeconds, 86400);
  EXPECT_EQ(l.tlsHandshakeMs, 1000);
  EXPECT_EQ(l.deadlineSeconds, 3);

  for (const char* bad : {"", "0", "-1", "+2", " 2", "2s", "1.5", "86401", "999999", "x"}) {
    setenv("TALVEN_TEST_STALL_SECONDS", bad, 1);
    EXPECT_EQ(limitsFromEnvironment().stallSeconds, 60) << '"' << bad << '"';
  }
  for (const char* v : vars) unsetenv(v);
}

// A server that keeps sending, a byte every quarter second, never stalls;
// the request's own deadline ends it, before or after the head, and it
// spans the redirects of one request. The redirect is answered at once and
// its target trickles, so which address the deadline names does not depend
// on how busy the machine is.
TEST(Transfer, DeadlineEndsARequestThatNeverFinishes) {
  enum Mode { Body, Head, Redirects };
  ScriptServer* self = nullptr;
  std::atomic<int> mode{Body};  // set by the test, read by the server's thread
  ScriptServer s([&](int c) {
    for (;;) {
      std::string line = readRequestHead(c);
      if (line.empty()) return;
      if (mode == Redirects && line.find(" /next ") == std::string::npos) {
        writeAll(c, "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n");
        continue;
      }
      writeAll(c, mode == Body ? "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"
                               : "HTTP/1.1 200 OK\r\nX-Slow: ");
      while (!self->stopping()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (send(c, "x", 1, MSG_NOSIGNAL) != 1) return;
      }
      return;
    }
  });
  self = &s;
  HttpLimits limits = shortLimits();
  limits.stallSeconds = 5;  // never reached: only the deadline may end these
  limits.deadlineSeconds = 1;
  struct Case {
    Mode mode;
    std::string requestErr, bodyErr;
  };
  const Case cases[] = {
      {Body, "", "request took longer than 1 second"},
      {Head, "Get \"" + s.url() + "\": request took longer than 1 second", ""},
      {Redirects, "Get \"" + s.url() + "next\": request took longer than 1 second", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    mode = c.mode;
    auto start = std::chrono::steady_clock::now();
    HttpReply r = httpFetchWith(s.url(), limits);
    double took = secondsSince(start);
    // The deadline is a lower bound; the upper one only has to tell "cut at
    // the deadline" from "ran until the stall bound or the server's end".
    EXPECT_GE(took, 0.95);
    EXPECT_LT(took, 4.5);
    EXPECT_EQ(r.requestErr.text, c.requestErr);
    EXPECT_EQ(r.bodyErr.text, c.bodyErr);
  }
}

TEST(Transfer, DeadlineTexts) {
  const std::pair<long, std::string> cases[] = {
      {600, "request took longer than 10 minutes"}, {60, "request took longer than 1 minute"},
      {1, "request took longer than 1 second"},     {90, "request took longer than 90 seconds"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(deadlineCause(seconds), text);
}

}  // namespace
