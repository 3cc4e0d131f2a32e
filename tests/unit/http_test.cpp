// The parts of the HTTP client that need no network: address checks,
// redirect targets, the choice of proxy and the unwrapping of a reply.
#include "http.h"

#include "base/encoding.h"
#include "net/http_fetch.h"
#include "net/http_proxy.h"
#include "net/http_url.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace {

struct UrlCase {
  std::string url;
  std::string err;  // exact text; empty: accepted
  std::string host = "", port = "";
};

TEST(CheckRequestUrl, AcceptsOrRejectsWithClientTexts) {
  const std::vector<UrlCase> cases = {
      {"http://127.0.0.1:8080/api/v1/domain/list?token=ab", "", "127.0.0.1", "8080"},
      {"https://Certs.Example.COM/x", "", "certs.example.com", "443"},
      {"HTTP://h/", "", "h", "80"},
      {"http://h:/p", "", "h", "80"},
      {"http://[::1]:9/", "", "::1", "9"},
      {"https://[2001:db8::1]/", "", "2001:db8::1", "443"},
      {"http://user:pw@h:81/", "", "h", "81"},
      {"http://h/a b?c=d e#frag", "", "h", "80"},
      {"ftp://x/y", R"(Get "ftp://x/y": unsupported protocol scheme "ftp")"},
      {"FTP://x", R"(Get "FTP://x": unsupported protocol scheme "ftp")"},
      {"example.com/api", R"(Get "example.com/api": unsupported protocol scheme "")"},
      {"", R"(Get "": unsupported protocol scheme "")"},
      {"localhost:8080/x", R"(Get "localhost:8080/x": unsupported protocol scheme "localhost")"},
      {"http:///x", R"(Get "http:///x": no Host in request URL)"},
      {"http:x", R"(Get "http:x": no Host in request URL)"},
      {"127.0.0.1:8080",
       R"(parse "127.0.0.1:8080": first path segment in URL cannot contain colon)"},
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"http://x/a%zz", R"(parse "http://x/a%zz": invalid URL escape "%zz")"},
      {"http://x/a%4", R"(parse "http://x/a%4": invalid URL escape "%4")"},
      {"http://x/a%zz#f", R"(parse "http://x/a%zz": invalid URL escape "%zz")"},
      {"http://x/#%zz", R"(parse "http://x/#%zz": invalid URL escape "%zz")"},
      {"http://x:y/", R"(parse "http://x:y/": invalid port ":y" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://exa mple/", R"(parse "http://exa mple/": invalid character " " in host name)"},
      {"http://h%41/", R"(parse "http://h%41/": invalid URL escape "%41")"},
      {"http://a|b@h/", R"(parse "http://a|b@h/": invalid userinfo)"},
      {"http://h/\n", R"(parse "http://h/\n": invalid control character in URL)"},
      {" http://h/", R"(parse " http://h/": first path segment in URL cannot contain colon)"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    RequestTarget t;
    Err e = checkRequestUrl(c.url, &t);
    if (c.err.empty()) {
      ASSERT_FALSE(e) << e.text;
      EXPECT_EQ(t.host, c.host);
      EXPECT_EQ(t.port, c.port);
      EXPECT_FALSE(t.curlUrl.empty());
    } else {
      EXPECT_TRUE(e);
      EXPECT_EQ(e.text, c.err);
    }
  }
}

TEST(CheckRequestUrl, HandsOnThePathAsWritten) {
  RequestTarget t;
  ASSERT_FALSE(checkRequestUrl("http://h:8/a/../b//c?x=1&y=%2F", &t));
  EXPECT_EQ(t.curlUrl, "http://h:8/a/../b//c?x=1&y=%2F");
  ASSERT_FALSE(checkRequestUrl("http://h/a b", &t));
  EXPECT_EQ(t.curlUrl, "http://h/a%20b");
  // A port the URL syntax allows but no socket does.
  Err e = checkRequestUrl("http://h:99999/", &t);
  EXPECT_EQ(e.text.rfind(R"(Get "http://h:99999/": )", 0), 0u) << e.text;
}

// A check reused for another query must equal the full check of that
// address, whatever the server's part looks like.
TEST(CheckedBase, ReusedCheckEqualsFullCheck) {
  const std::string bases[] = {
      "https://127.0.0.1:41159",   "http://h",
      "HTTP://Certs.Example.COM",  "https://user:pw@h:8443/base",
      "http://[::1]:9/a b",        "http://h/\xc3\xa9t\xc3\xa9",
      "http://h:/p",               "https://h/",
      "http://h/a/../b//c",        "http://h/%41%2f",
      "http://h:80/x;y=1",         "https://xn--bcher-kva.example/~u/",
      "http://h/a+b'c(d)*e!f$g,h", "http://[fe80::1%25eth0]:8/",
  };
  const std::string names[] = {"a", "a&b c%d/\xc3\xa9~-._", "", "\xe4\xb8\xad\xe6\x96\x87",
                               "x=y?z#w+v", std::string(300, 'n')};
  const std::string token = "00ff" + std::string(508, 'a');
  for (const std::string& server : bases) {
    const std::string base = server + "/api/v1/cert";
    CheckedBase known;
    RequestTarget first;
    const std::string firstUrl = base + "?name=first&token=" + token;
    ASSERT_FALSE(checkRequestUrl(firstUrl, &first)) << firstUrl;
    ASSERT_TRUE(learnCheckedBase(firstUrl, first, &known)) << firstUrl;
    for (const std::string& name : names) {
      const std::string url = base + "?name=" + percentEncodeQuery(name) + "&token=" + token;
      SCOPED_TRACE(url);
      RequestTarget full, reused;
      ASSERT_FALSE(checkRequestUrl(url, &full));
      ASSERT_TRUE(targetFromCheckedBase(known, url, &reused));
      EXPECT_EQ(reused.scheme, full.scheme);
      EXPECT_EQ(reused.host, full.host);
      EXPECT_EQ(reused.port, full.port);
      EXPECT_EQ(reused.curlUrl, full.curlUrl);
    }
  }
}

// Anything but "<the same base>?<plain query>" gets the full check.
TEST(CheckedBase, OnlyPlainQueriesOfTheSameBase) {
  CheckedBase known;
  RequestTarget t;
  const std::string url = "https://h:1/api/v1/cert?name=a&token=00";
  ASSERT_FALSE(checkRequestUrl(url, &t));
  ASSERT_TRUE(learnCheckedBase(url, t, &known));
  EXPECT_EQ(known.base, "https://h:1/api/v1/cert");
  EXPECT_EQ(known.target.curlUrl, "https://h:1/api/v1/cert");
  const std::string others[] = {
      "https://h:1/api/v1/cert",
      "https://h:1/api/v1/cert?",
      "https://h:1/api/v1/cert?name=a b",
      "https://h:1/api/v1/cert?name=a+b",
      "https://h:1/api/v1/cert?name=a%zz",
      "https://h:1/api/v1/cert?name=a%4",
      "https://h:1/api/v1/cert?name=a?b",
      "https://h:1/api/v1/cert?name=a#f",
      "https://h:1/api/v1/cert?name=a\n",
      "https://h:1/api/v1/cert?name=\xc3\xa9",
      "https://h:2/api/v1/cert?name=a",
      "https://h:1/api/v1/cert/?name=a",
      "https://h:1/api/v1/cert?name=" + std::string(70000, 'a'),
  };
  for (const std::string& other : others) {
    RequestTarget r;
    EXPECT_FALSE(targetFromCheckedBase(known, other, &r)) << other.substr(0, 80);
  }
  EXPECT_FALSE(targetFromCheckedBase(CheckedBase{}, url, &t));
  // Nothing is learned from an address the reuse could not reproduce.
  const std::pair<std::string, std::string> unlearnable[] = {
      {"http://h/p", "http://h/p"},
      {"http://h/p?a b", "http://h/p?a%20b"},
      {"http://h/p#f?x=1", "http://h/p#f?x=1"},
      {"http://h/p?x=1", "http://h/p?x=2"},
  };
  for (const auto& [address, curlUrl] : unlearnable) {
    CheckedBase none;
    RequestTarget checked;
    checked.curlUrl = curlUrl;
    EXPECT_FALSE(learnCheckedBase(address, checked, &none)) << address;
  }
}

TEST(ResolveLocation, RelativeAndAbsoluteTargets) {
  const std::string base = "http://a.test:8080/x/y/z?q=1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/abs", "http://a.test:8080/abs"},
      {"rel?k=v", "http://a.test:8080/x/y/rel?k=v"},
      {"../up", "http://a.test:8080/x/up"},
      {"?qq", "http://a.test:8080/x/y/z?qq"},
      {"#frag", "http://a.test:8080/x/y/z?q=1"},
      {"/p#frag", "http://a.test:8080/p"},
      {"//other:81/p", "http://other:81/p"},
      {"https://b.test/c/./d/../e", "https://b.test/c/e"},
      {"ftp://c/d", "ftp://c/d"},
      {"mailto:x@y", "mailto:x@y"},
  };
  for (const auto& [loc, want] : cases) {
    std::string out;
    Err e = resolveLocation(base, loc, &out);
    ASSERT_FALSE(e) << loc << ": " << e.text;
    EXPECT_EQ(out, want) << loc;
  }
  std::string out;
  EXPECT_EQ(resolveLocation(base, "/a%zz", &out).text,
            R"(failed to parse Location header "/a%zz": parse "/a%zz": invalid URL escape "%zz")");
  EXPECT_TRUE(resolveLocation(base, "http://h:x/", &out));
}

struct NoProxyCase {
  std::string noProxy, host, port;
  bool direct;
};

TEST(NoProxy, Matching) {
  const std::vector<NoProxyCase> cases = {
      {"", "example.com", "80", false},
      {"*", "anything.test", "443", true},
      {" * ", "x", "80", true},
      {"example.com", "example.com", "80", true},
      {"example.com", "sub.example.com", "443", true},
      {"example.com", "badexample.com", "80", false},
      {".example.com", "example.com", "80", false},
      {".example.com", "a.b.example.com", "80", true},
      {"*.example.com", "a.example.com", "80", true},
      {"*.example.com", "example.com", "80", false},
      {"example.com:8080", "example.com", "8080", true},
      {"example.com:8080", "example.com", "80", false},
      {" EXAMPLE.com ,other", "example.com", "80", true},
      {"a.test,b.test", "b.test", "80", true},
      {"a.test,b.test", "c.test", "80", false},
      {",, ,", "x", "80", false},
      {":80", "x", "80", false},
      {"10.0.0.0/8", "10.1.2.3", "80", true},
      {"10.0.0.0/8", "11.0.0.1", "80", false},
      {"10.0.0.0/8", "host.test", "80", false},
      {"192.168.1.5", "192.168.1.5", "80", true},
      {"192.168.1.5:443", "192.168.1.5", "443", true},
      {"192.168.1.5:443", "192.168.1.5", "80", false},
      {"192.168.1.5", "192.168.1.50", "80", false},
      {"2001:db8::/32", "2001:db8::1", "80", true},
      {"2001:db8::/32", "2001:db9::1", "80", false},
      {"[2001:db8::1]:443", "2001:db8::1", "443", true},
      {"2001:db8::1", "2001:0db8:0:0::1", "80", true},
      {"::ffff:10.0.0.1", "10.0.0.1", "80", true},
  };
  for (const NoProxyCase& c : cases) {
    EXPECT_EQ(noProxyMatches(c.noProxy, c.host, c.port), c.direct)
        << "NO_PROXY=" << c.noProxy << " host " << c.host << ":" << c.port;
  }
}

struct ProxyCase {
  ProxyEnv env;
  std::string scheme, host, port;
  std::string proxy;  // "!..." expects an error starting with the rest
};

TEST(ChooseProxy, ByScheme) {
  ProxyEnv both{"http://hp:3128", "http://sp:3129", "", false};
  const std::vector<ProxyCase> cases = {
      {both, "http", "example.com", "80", "http://hp:3128"},
      {both, "https", "example.com", "443", "http://sp:3129"},
      {{"http://hp:3128", "", "", false}, "https", "example.com", "443", ""},
      {{"", "http://sp:1", "", false}, "http", "example.com", "80", ""},
      {{"hp:3128", "", "", false}, "http", "x.test", "80", "http://hp:3128"},
      {{"10.0.0.1:3128", "", "", false}, "http", "x.test", "80", "http://10.0.0.1:3128"},
      {{"", "https://sp:443", "", false}, "https", "x.test", "443", "https://sp:443"},
      {{"socks5://sp:1080", "", "", false}, "http", "x.test", "80", "socks5h://sp:1080"},
      // Loopback and localhost never go through a proxy.
      {both, "http", "localhost", "80", ""},
      {both, "https", "LOCALHOST", "443", ""},
      {both, "http", "127.0.0.1", "8080", ""},
      {both, "http", "127.200.1.1", "80", ""},
      {both, "https", "::1", "443", ""},
      {both, "http", "::ffff:127.0.0.1", "80", ""},
      {both, "http", "128.0.0.1", "80", "http://hp:3128"},
      {both, "http", "localhost.example", "80", "http://hp:3128"},
      {{"http://hp:1", "", "x.test", false}, "http", "a.x.test", "80", ""},
      // A CGI request may carry a forged Proxy header.
      {{"http://hp:1", "http://sp:1", "", true}, "http", "x.test", "80", "!refusing to use HTTP_PROXY"},
      {{"http://hp:1", "http://sp:1", "", true}, "https", "x.test", "443", "http://sp:1"},
      {{"%zz", "", "", false}, "http", "x.test", "80", "!invalid proxy address \"%zz\": "},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.scheme + "://" + c.host + ":" + c.port + " proxy " + c.proxy);
    std::string proxy = "unset";
    Err e = chooseProxy(c.env, c.scheme, c.host, c.port, &proxy);
    if (!c.proxy.empty() && c.proxy[0] == '!') {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.text.rfind(c.proxy.substr(1), 0), 0u) << e.text;
    } else {
      ASSERT_FALSE(e) << e.text;
      EXPECT_EQ(proxy, c.proxy);
    }
  }
}

// A bad proxy value is named once, as written, its password masked, and a
// value with a scheme is never read again behind another "http://".
TEST(ChooseProxy, BadAddressesShownOnceWithoutPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:secret@bad host:8080", "invalid proxy address \"http://user:***@bad host:8080\": "
                                           "invalid character \" \" in host name"},
      {"user:secret@bad host:8080",
       "invalid proxy address \"user:***@bad host:8080\": invalid character \" \" in host name"},
      {"https://u:secret@%zz:1",
       "invalid proxy address \"https://u:***@%zz:1\": invalid URL escape \"%zz\""},
      {"ftp://user:secret@proxy:21", "invalid proxy address \"ftp://user:***@proxy:21\": "
                                     "unsupported proxy scheme \"ftp\""},
  };
  for (const auto& [value, want] : cases) {
    std::string proxy = "unset";
    Err e = chooseProxy({value, "", "", false}, "http", "x.test", "80", &proxy);
    EXPECT_EQ(e.text, want) << value;
  }
  // What the transfer itself says about a proxy address is masked too.
  setenv("HTTP_PROXY", "http://u:secret@proxy.test:99999", 1);
  HttpReply r = httpFetch("http://x.test/a");
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(r.requestErr);
  EXPECT_EQ(r.requestErr.text.find("secret"), std::string::npos) << r.requestErr.text;
  EXPECT_NE(r.requestErr.text.find("'http://u:***@proxy.test:99999'"), std::string::npos)
      << r.requestErr.text;
}

TEST(ProxyEnvironment, UpperCaseFirstEmptyCountsAsUnset) {
  const char* names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                         "NO_PROXY",   "no_proxy",   "REQUEST_METHOD"};
  for (const char* n : names) unsetenv(n);
  setenv("HTTP_PROXY", "http://upper:1", 1);
  setenv("http_proxy", "http://lower:1", 1);
  setenv("HTTPS_PROXY", "", 1);
  setenv("https_proxy", "http://lower-s:1", 1);
  setenv("no_proxy", "a.test", 1);
  ProxyEnv e = proxyEnvFromEnvironment();
  EXPECT_EQ(e.httpProxy, "http://upper:1");
  EXPECT_EQ(e.httpsProxy, "http://lower-s:1");
  EXPECT_EQ(e.noProxy, "a.test");
  EXPECT_FALSE(e.cgi);
  for (const char* n : names) unsetenv(n);
}

}  // namespace

TEST(RedactPassword, ErrorsNeverShowAPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://u:secret@h:8443/p?q=1", "https://u:***@h:8443/p?q=1"},
      {"https://u:s:e@cret@h/", "https://u:***@h/"},
      {"https://u@h/", "https://u@h/"},
      {"https://h/a@b:c", "https://h/a@b:c"},
      {"https://h/?x=u:p@q", "https://h/?x=u:p@q"},
      {"no-scheme:pw@h", "no-scheme:pw@h"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(redactPassword(url), want) << url;

  RequestTarget t;
  Err e = checkRequestUrl("ftp://u:secret@h/", &t);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text.find("secret"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("u:***@h"), std::string::npos) << e.text;
  HttpReply r = httpFetch("http://u:secret@127.0.0.1:1/x");
  ASSERT_TRUE(r.requestErr);
  EXPECT_EQ(r.requestErr.text.find("secret"), std::string::npos) << r.requestErr.text;
}

// ---- unwrapReply ---------------------------------------------------------

namespace {

// AES-256-CFB as the server encrypts a payload: IV || ciphertext.
std::string serverEncrypt(const std::string& token, const std::string& iv, const std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size(), '\0');
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cfb128(), nullptr, reinterpret_cast<const unsigned char*>(token.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return iv + out;
}

// With room past the body, as the transfer leaves it: read in place.
HttpReply replyWithBody(const std::string& body) {
  HttpReply r;
  r.status = 200;
  r.body.reserve(body.size() + 64);
  r.body = body;
  return r;
}

}  // namespace

TEST(UnwrapReply, EachStepStopsWithItsOwnError) {
  const std::string token(32, 't');
  const std::string data = base64Encode(serverEncrypt(token, "IV-sixteen-bytes", "{\"key\":\"k\"}"));
  HttpReply requestFailed, bodyFailed;
  requestFailed.requestErr = Err::of("Get \"http://x/\": refused");
  bodyFailed.bodyErr = Err::of("body cut short");
  struct Case {
    HttpReply reply;
    ReplyStep step;
    std::string err;      // the error's text when step is not Done
    std::string payload;  // when step is Done
  };
  const Case cases[] = {
      {replyWithBody(R"({"code":200,"msg":"","data":")" + data + "\"}"), ReplyStep::Done, "", "{\"key\":\"k\"}"},
      {requestFailed, ReplyStep::Request, "Get \"http://x/\": refused", ""},
      {bodyFailed, ReplyStep::Body, "body cut short", ""},
      {replyWithBody("<html>"), ReplyStep::Envelope, "invalid character '<' looking for beginning of value", ""},
      {replyWithBody(R"({"code":403,"msg":"no such name"})"), ReplyStep::Refused, "no such name", ""},
      {replyWithBody(R"({"code":500})"), ReplyStep::Refused, "", ""},  // no message, still a failure
      {replyWithBody(R"({"code":200,"data":"!!"})"), ReplyStep::Decrypt,
       "Error decoding data:illegal base64 data at input byte 0", ""},
      // Wrapped base64, decoded and decrypted in Data's own buffer.
      {replyWithBody(R"({"code":200,"data":")" + data.substr(0, 8) + "\\r\\n" + data.substr(8) + "\"}"),
       ReplyStep::Done, "", "{\"key\":\"k\"}"},
      // A server's message is shown up to 1 KiB, cut at a character.
      {replyWithBody(R"({"code":500,"msg":")" + std::string(1024, 'm') + "\"}"), ReplyStep::Refused,
       std::string(1024, 'm'), ""},
      {replyWithBody(R"({"code":500,"msg":")" + std::string(1023, 'm') + "\u00e9xyz\"}"), ReplyStep::Refused,
       std::string(1023, 'm') + " ... (5 more bytes not shown)", ""},
      {replyWithBody(R"({"code":500,"msg":")" + std::string(1 << 20, 'm') + "\"}"), ReplyStep::Refused,
       std::string(1024, 'm') + " ... (1047552 more bytes not shown)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body.substr(0, 100));
    std::string payload;
    Err e;
    ASSERT_EQ(unwrapReply(c.reply, token, &payload, &e), c.step);
    EXPECT_EQ(bool(e), c.step != ReplyStep::Done);
    EXPECT_EQ(e.text, c.err);
    EXPECT_EQ(payload, c.payload);
  }
}
