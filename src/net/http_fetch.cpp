#include "net/http_fetch.h"

#include "net/http_proxy.h"
#include "net/http_url.h"
#include "platform/platform.h"

#include <cstdint>

namespace {

// Requests in all, the first one included.
constexpr int kMaxRequests = 10;

Err getError(const std::string& url, const std::string& cause) {
  return Err::of("Get " + quoteText(redactPassword(url)) + ": " + cause);
}

// The transfer's own texts may quote the proxy address whole; its password
// must not reach an error text.
std::string maskProxy(std::string cause, const std::string& proxy) {
  std::string shown = shownProxyAddress(proxy);
  if (proxy.empty() || shown == proxy) return cause;
  for (size_t at = cause.find(proxy); at != std::string::npos;
       at = cause.find(proxy, at + shown.size()))
    cause.replace(at, proxy.size(), shown);
  return cause;
}

// checkRequestUrl(), reusing the last check where the address allows it.
Err checkAddress(const std::string& url, CheckedBase* checked, RequestTarget* out) {
  if (checked && targetFromCheckedBase(*checked, url, out)) return Err::ok();
  if (Err e = checkRequestUrl(url, out)) return e;
  CheckedBase learned;
  if (checked && learnCheckedBase(url, *out, &learned)) *checked = std::move(learned);
  return Err::ok();
}

}  // namespace

HttpReply httpFetchWith(const std::string& url, const HttpLimits& limits, CheckedBase* checked) {
  const int64_t deadlineMs = monotonicMs() + int64_t{limits.deadlineSeconds} * 1000;
  HttpReply reply;
  std::string address = url;
  bool fromHttps = false;  // the request before this one was https
  for (int request = 1;; request++) {
    RequestTarget target;
    if (Err e = checkAddress(address, checked, &target)) {
      reply.requestErr = e;
      return reply;
    }
    // A redirect must not take the exchange off TLS: the reply would come
    // over a channel anyone on the path can read and change.
    if (fromHttps && target.scheme == "http") {
      reply.requestErr = getError(address, "refusing a redirect from https to http");
      return reply;
    }
    fromHttps = target.scheme == "https";
    std::string proxy;
    if (Err e = chooseProxy(proxyEnvFromEnvironment(), target.scheme, target.host, target.port,
                            &proxy)) {
      reply.requestErr = getError(address, e.text);
      return reply;
    }
    long msLeft = static_cast<long>(deadlineMs - monotonicMs());
    HopReply hop = transferOnce(target.curlUrl, proxy, limits, msLeft);
    hop.requestCause = maskProxy(std::move(hop.requestCause), proxy);
    hop.bodyCause = maskProxy(std::move(hop.bodyCause), proxy);
    if (!hop.requestCause.empty()) {
      reply.requestErr = getError(address, hop.requestCause);
      return reply;
    }
    if (hop.redirect) {
      std::string next;
      if (Err e = resolveLocation(target.curlUrl, hop.location, &next)) {
        reply.requestErr = getError(address, e.text);
        return reply;
      }
      if (request == kMaxRequests) {
        // Named by the Location that would have been the next request.
        reply.requestErr = getError(hop.location, "stopped after 10 redirects");
        return reply;
      }
      address = next;
      continue;
    }
    reply.status = hop.status;
    reply.body = std::move(hop.body);
    if (!hop.bodyCause.empty()) reply.bodyErr = Err::of(hop.bodyCause);
    return reply;
  }
}

HttpReply httpFetch(const std::string& url, CheckedBase* checked) {
  return httpFetchWith(url, limitsFromEnvironment(), checked);
}
