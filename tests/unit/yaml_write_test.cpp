#include "yaml/yaml_anchors.h"
#include "yaml/yaml_read.h"
#include "yaml/yaml_write.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

// An exact, readable picture of a config: every text with its length, so
// two configs compare equal exactly when their pictures do.
std::string show(const ClientConfig& c) {
  auto text = [](const std::string& t) { return std::to_string(t.size()) + "[" + t + "]"; };
  std::string s = "server=" + text(c.Server) + " key=" + text(c.RsaPublicKey) + " domains=";
  for (const Domain& d : c.Domains) {
    s += "(" + text(d.Name) + " " + text(d.CertFile) + " " + text(d.KeyFile) + " " +
         text(d.InfoFile) + " " + text(d.Reload);
    for (const OutputItem& o : d.Outputs) {
      s += " {" + text(o.Path) + " " + text(o.Format) + " " + text(o.Owner) + " " +
           text(o.Group) + " " + text(o.Mode) + " " + text(o.PasswordFile) + "}";
    }
    s += ")";
  }
  return s;
}

// A long key in the form the server hands out: base64 of a 2048-bit key.
std::string longKey() {
  std::string k = "MIIBCgKCAQEA";
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 340; ++i) k += alphabet[(i * 37) % alphabet.size()];
  return k + "IDAQAB";
}

// ---- Layout ----

TEST(ConfigYamlWrite, DefaultConfigIsTheThreeDefaultLines) {
  std::string out = encodeConfigYaml(ClientConfig{});
  EXPECT_EQ(out, "server: \"\"\nrsapublickey: \"\"\ndomains: []\n");
  EXPECT_EQ(out.size(), 40u);
}

TEST(ConfigYamlWrite, EntriesAreIndentedBlockItemsWithKeysLinedUp) {
  ClientConfig cfg;
  cfg.Server = "https://cert.example.com:8443";
  cfg.RsaPublicKey = longKey();
  cfg.Domains.push_back(
      {"web-cert", "/data/cert/fullchain.pem", "/data/cert/privkey.pem", "/data/cert/info.json"});
  std::string one = "server: https://cert.example.com:8443\n"
                    "rsapublickey: " + longKey() + "\n"
                    "domains:\n"
                    "    - name: web-cert\n"
                    "      certfile: /data/cert/fullchain.pem\n"
                    "      keyfile: /data/cert/privkey.pem\n"
                    "      infofile: /data/cert/info.json\n";
  EXPECT_EQ(encodeConfigYaml(cfg), one);

  cfg.Domains.push_back({"true", "", "/证书/a.pem", "x"});
  EXPECT_EQ(encodeConfigYaml(cfg), one +
                                       "    - name: \"true\"\n"
                                       "      certfile: \"\"\n"
                                       "      keyfile: /证书/a.pem\n"
                                       "      infofile: x\n");
}

// Outputs follow an entry's fixed keys (and its reload); path and format
// always, the other keys of an item only when set.
TEST(ConfigYamlWrite, OutputsFollowTheEntrysKeys) {
  ClientConfig cfg;
  Domain d{"web", "/c.pem", "/k.pem", "/i.json", "systemctl reload haproxy"};
  d.Outputs.push_back({"/etc/haproxy/web.pem", "combined", "haproxy", "", "0640", ""});
  d.Outputs.push_back({"web.p12", "pkcs12", "", "1001", "", "/etc/talven/p12.pass"});
  cfg.Domains.push_back(d);
  cfg.Domains.push_back({"plain", "a", "b", "c"});
  std::string want = "server: \"\"\n"
                     "rsapublickey: \"\"\n"
                     "domains:\n"
                     "    - name: web\n"
                     "      certfile: /c.pem\n"
                     "      keyfile: /k.pem\n"
                     "      infofile: /i.json\n"
                     "      reload: systemctl reload haproxy\n"
                     "      outputs:\n"
                     "          - path: /etc/haproxy/web.pem\n"
                     "            format: combined\n"
                     "            owner: haproxy\n"
                     "            mode: \"0640\"\n"
                     "          - path: web.p12\n"
                     "            format: pkcs12\n"
                     "            group: \"1001\"\n"
                     "            passwordfile: /etc/talven/p12.pass\n"
                     "    - name: plain\n"
                     "      certfile: a\n"
                     "      keyfile: b\n"
                     "      infofile: c\n";
  EXPECT_EQ(encodeConfigYaml(cfg), want);
  ClientConfig back;
  ASSERT_FALSE(parseConfigYaml(want, &back));
  EXPECT_EQ(show(back), show(cfg));
}

// ---- How one text is written ----

struct ScalarCase {
  std::string text;
  std::string written;
};

TEST(ConfigYamlWrite, TextsThatReadBackAsTheSameStringStayPlain) {
  for (const std::string& t : std::vector<std::string>{
           "web-cert", "/data/cert/fullchain.pem", "https://x.example.com:8443",
           "/数据/证书/fullchain.pem", "证书", "é", longKey(), "a:b", "a#b", "a-b", "a b",
           "C:\\certs\\x.pem", "x?y", "1a", "0x", "yess", "nulls", "Truely", "a'b\"c",
           "v1.2-beta", "web_cert.example.com", "2001-12", "=x", "<<x", "a,b[c]{d}"}) {
    EXPECT_EQ(yamlScalar(t), t) << t;
  }
}

TEST(ConfigYamlWrite, TextsThatPlainWouldReadDifferentlyAreDoubleQuoted) {
  std::vector<std::string> quoted = {
      // null and booleans, older forms included
      "~", "null", "Null", "NULL", "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
      "on", "On", "ON", "off", "Off", "OFF", "true", "True", "TRUE", "false", "False", "FALSE",
      // integers
      "0", "123", "007", "09", "+12", "1_000", "0x1F", "0X1f", "0o17", "0b101", "1:20",
      "190:20:30",
      // floats
      "1.5", "1.", ".5", "1e3", "1.5E-3", "6.8523015e+5", "1_000.5", ".inf", "+.inf",
      ".Inf", ".NaN", ".nan", "190:20:30.15",
      // timestamps
      "2001-12-14", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5",
      "2001-12-15T02:59:43.1Z", "2002-1-1",
      // merge and value keys
      "<<", "=",
      // blanks at the ends, leading indicators, mapping and comment look-alikes
      " lead", "trail ", "-x", "- x", "-", "?x", ":x", ",x", "[x", "]x", "{x",
      "}x", "#x", "&x", "*x", "!x", "|x", ">x", "'x", "%x", "@x", "`x", "a: b", "a:", "a #b",
      "---", "::"};
  for (const std::string& t : quoted) {
    EXPECT_EQ(yamlScalar(t), "\"" + t + "\"") << t;
  }
}

TEST(ConfigYamlWrite, QuotedTextsEscapeWhatCannotStandRaw) {
  std::vector<ScalarCase> cases = {
      {"", "\"\""},
      {"\"x", "\"\\\"x\""},
      {"-a\\b", "\"-a\\\\b\""},
      {"a\nb", "\"a\\nb\""},
      {"a\tb", "\"a\\tb\""},
      {"\tx", "\"\\tx\""},
      {"x\t", "\"x\\t\""},
      {"a\t#b", "\"a\\t#b\""},
      {"line\r\n", "\"line\\x0D\\n\""},
      {std::string(1, '\0'), "\"\\x00\""},
      {"\x01", "\"\\x01\""},
      {"\x1b[0m", "\"\\x1B[0m\""},
      {"a\x7f", "\"a\\x7F\""},
      {"a\xc2\x85", "\"a\\u0085\""},          // NEL
      {"a\xc2\x9f", "\"a\\u009F\""},          // C1 control
      {"a\xe2\x80\xa8" "b", "\"a\\u2028b\""},  // line separator
      {"a\xe2\x80\xa9", "\"a\\u2029\""},       // paragraph separator
      {"\xef\xbb\xbfx", "\"\\uFEFFx\""},       // byte order mark
      {"a\xef\xbf\xbe", "\"a\\uFFFE\""},
      {" 证书 ", "\" 证书 \""},               // non-ASCII stays raw inside quotes
  };
  for (const ScalarCase& c : cases) {
    EXPECT_EQ(yamlScalar(c.text), c.written) << c.text;
  }
}

TEST(ConfigYamlWrite, InvalidUtf8IsWrittenAsBinary) {
  std::vector<ScalarCase> cases = {
      {"\xff", "!!binary /w=="},
      {"\xff\xfe" "abc", "!!binary //5hYmM="},
      {"a\xc3", "!!binary YcM="},              // truncated sequence
      {"\xc0\xaf", "!!binary wK8="},           // overlong
      {"\xed\xa0\x80", "!!binary 7aCA"},       // surrogate
      {"\xf4\x90\x80\x80", "!!binary 9JCAgA=="},  // above U+10FFFF
  };
  for (const ScalarCase& c : cases) {
    EXPECT_EQ(yamlScalar(c.text), c.written) << c.written;
  }
}

// The patterns the check stands for, as regular expressions (the form
// they were first written in; the writer itself matches them by hand).
bool matchesNonTextPattern(const std::string& s) {
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> p;
    for (const char* re : {
             R"(~|null|Null|NULL)",
             R"(y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE)",
             R"(on|On|ON|off|Off|OFF)",
             R"([-+]?0[bB][01_]+)",
             R"([-+]?0[oO]?[0-7_]+)",
             R"([-+]?0[xX][0-9a-fA-F_]+)",
             R"([-+]?[0-9][0-9_]*(:[0-5]?[0-9])*)",
             R"([-+]?([0-9][0-9_]*)?\.[0-9_.]*([eE][-+]?[0-9]+)?)",
             R"([-+]?[0-9][0-9_]*[eE][-+]?[0-9]+)",
             R"([-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*)",
             R"([-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))",
             R"([0-9]{4}-[0-9]{1,2}-[0-9]{1,2})"
             R"((([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?)"
             R"(([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?)",
             R"(<<|=)",
         }) {
      p.emplace_back(re, std::regex::ECMAScript);
    }
    return p;
  }();
  for (const std::regex& re : patterns)
    if (std::regex_match(s, re)) return true;
  return false;
}

TEST(ConfigYamlWrite, NonTextCheckAgreesWithThePatterns) {
  std::vector<std::string> texts = {
      "", "0", "-0", "+", ".", "-.", "..", "1.2.3", "1e", "1e+", "1e+5", "1E5x", ".e5", "1.e5",
      "0b", "0b_", "-0B10", "0o", "0o8", "0O7", "08", "0_", "0x", "0xg", "0x_F", "1:", "1:6",
      "1:60", "1:59:5", "1:7:", "1:123", "1:5.", "1:5.5_", "1:5.5e3", "1_:2", "_1", "1__",
      ".inf", "-.inf", "-.nan", ".NAN", ".Nan", "2001-1-1", "2001-12-14 ", "2001-12-14T1:00:00",
      "2001-12-14t01:00:00.", "2001-12-14 \t 1:00:00 \tZ", "2001-12-14 1:00:00+1",
      "2001-12-14 1:00:00 -05:00", "2001-12-14 1:00:00-05:0", "2001-12-14 1:00:00Zz",
      "2001-12-140", "20011-12-14", "2001-123-14", "<<", "<", "==", "yes ", "nO", "oN"};
  // Random texts from the pieces the patterns are made of.
  const std::string alphabet = "0123456789_:.eE+-xXbBoOTtZ \t<=yYnNaflsuirt";
  std::mt19937 rng(20261215);
  for (int i = 0; i < 200000; ++i) {
    std::string t(rng() % 14, ' ');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  for (int i = 0; i < 20000; ++i) {  // dates and times, the longest pattern
    std::string t = "2001-" + std::to_string(rng() % 130) + "-" + std::to_string(rng() % 130);
    const char* tails[] = {"", "T", "t", " ", " \t", "1", ":", "12", ":00", ":0", ".", ".5",
                           " ", "Z", "+", "-5", ":30", "x"};
    for (int k = rng() % 9; k > 0; --k) t += tails[rng() % std::size(tails)];
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    ASSERT_EQ(yamlResolvesToNonText(t), matchesNonTextPattern(t)) << "[" << t << "]";
  }
}

// The check once recursed per character (a 100,000-digit name overflowed
// the stack); now any length takes one pass and reads back.
TEST(ConfigYamlWrite, TextsOfAnyLengthAreWrittenAndReadBack) {
  const std::string digits(100000, '7');
  const std::vector<ScalarCase> cases = {
      {digits, "\"" + digits + "\""},
      {"-" + digits + ".5e10", "\"-" + digits + ".5e10\""},
      {std::string(200000, 'a'), std::string(200000, 'a')},
      {"1" + std::string(100000, ':') + "2", "1" + std::string(100000, ':') + "2"},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + "... (" + std::to_string(c.text.size()) + " bytes)");
    EXPECT_TRUE(yamlScalar(c.text) == c.written);
    ClientConfig cfg{c.text, "k", {{c.text, "/a", c.text, "/c"}}};
    ClientConfig back;
    Err e = parseConfigYaml(encodeConfigYaml(cfg), &back);
    ASSERT_FALSE(e) << e.text;
    EXPECT_TRUE(show(back) == show(cfg));
  }
}

// The file as it was written before the whole-file read-back: each text
// checked alone.
std::string encodedTextByText(const ClientConfig& cfg) {
  std::string out = "server: " + yamlScalar(cfg.Server) + "\n" +
                    "rsapublickey: " + yamlScalar(cfg.RsaPublicKey) + "\n";
  out += cfg.Domains.empty() ? "domains: []\n" : "domains:\n";
  for (const Domain& d : cfg.Domains) {
    out += "    - name: " + yamlScalar(d.Name) + "\n";
    out += "      certfile: " + yamlScalar(d.CertFile) + "\n";
    out += "      keyfile: " + yamlScalar(d.KeyFile) + "\n";
    out += "      infofile: " + yamlScalar(d.InfoFile) + "\n";
    if (!d.Reload.empty()) out += "      reload: " + yamlScalar(d.Reload) + "\n";
  }
  if (!cfg.RenewBefore.empty()) out += "renewbefore: " + yamlScalar(cfg.RenewBefore) + "\n";
  if (!cfg.Reload.empty()) out += "reload: " + yamlScalar(cfg.Reload) + "\n";
  return out;
}

TEST(ConfigYamlWrite, OneReadBackOfTheFileGivesTheSameBytes) {
  const std::vector<std::string> pieces = {
      " ", ":", ": ", "#", " #", "-", "?", "'", "\"", "\\", "\n", "\t", "0", "1", ".", "e",
      "x", "é", "证", "\xc2\x85", "\xff", "~", "!", "&", "*", "[", "{", ",", "|", "%", "@",
      "=", "<<", "0x", "null", "yes", "2001-12-14", "/data/cert/", "a.pem", "\xc2\xa0"};
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    auto text = [&] {
      std::string s;
      for (int k = rng() % 5; k > 0; --k) s += pieces[rng() % pieces.size()];
      return s;
    };
    ClientConfig cfg{text(), text(), {}, text(), text()};
    for (int n = rng() % 4; n > 0; --n)
      cfg.Domains.push_back({text(), text(), text(), text(), text()});
    ASSERT_EQ(encodeConfigYaml(cfg), encodedTextByText(cfg)) << show(cfg);
  }
}

// ---- Reading rules ----

Domain entry(std::string name, std::string cert = "", std::string key = "",
             std::string info = "") {
  return {std::move(name), std::move(cert), std::move(key), std::move(info)};
}

struct GoodFile {
  std::string yaml;
  ClientConfig want;
};

TEST(ConfigYamlRead, AcceptedFiles) {
  std::vector<GoodFile> cases = {
      {"", {}},
      {"# only a comment\n\n   \n# another\n", {}},
      {"~\n", {}},
      {"null\n", {}},
      {"---\n...\n", {}},
      {"server: s\n", {"s", "", {}}},
      {"server:\nrsapublickey: ~\ndomains: null\n", {}},
      {"server: Null\nrsapublickey: NULL\ndomains: !!null\n", {}},
      {"server: ''\nrsapublickey: \"\"\n", {}},
      {"server: 'null'\nrsapublickey: !!str ~\n", {"null", "~", {}}},
      // scalars keep their characters as written
      {"server: 0x1F\nrsapublickey: 'yes'\n", {"0x1F", "yes", {}}},
      {"server: 1.50\nrsapublickey: true\n", {"1.50", "true", {}}},
      {"server: 2001-12-14\nrsapublickey: !!int 007\n", {"2001-12-14", "007", {}}},
      {"server: \"a\\x41\\u00e9\\t\"\n", {"aAé\t", "", {}}},
      {"server: |\n  a\n  b\n", {"a\nb\n", "", {}}},
      {"server: >-\n  a\n  b\n", {"a b", "", {}}},
      {"server: a\n  b\n", {"a b", "", {}}},
      {"\xef\xbb\xbfserver: bom\n", {"bom", "", {}}},
      // keys match exactly; unknown keys of any shape are ignored
      {"Server: a\nSERVER: b\nrsapublickey: k\n", {"", "k", {}}},
      {"extra: [1, {a: b}]\n? [complex]\n: key\nserver: s\n", {"s", "", {}}},
      {"domains:\n- name: a\n  Name: b\n  other: {x: [1]}\n", {"", "", {entry("a")}}},
      // flow style, any indentation
      {"{server: s, domains: [{name: a, certfile: c}]}\n", {"s", "", {entry("a", "c")}}},
      {"domains:\n - name: a\n   infofile: i\n", {"", "", {entry("a", "", "", "i")}}},
      {"domains: []\n", {}},
      // anchors, aliases and merge keys (explicit keys win)
      {"s: &s https://x\nserver: *s\n", {"https://x", "", {}}},
      {"base: &b {certfile: /c, keyfile: /k, infofile: /i}\n"
       "domains:\n  - <<: *b\n    name: a\n  - name: b\n    keyfile: /k2\n    <<: *b\n",
       {"", "", {entry("a", "/c", "/k", "/i"), entry("b", "/c", "/k2", "/i")}}},
      {"top: &t {server: s, rsapublickey: k}\n<<: *t\nrsapublickey: mine\n", {"s", "mine", {}}},
      // merge values written in place, alone or in a list, mixed with aliases:
      // the mapping's own keys win (a null one too), then earlier mappings
      {"domains:\n  - <<: {certfile: a, keyfile: b}\n    name: x\n",
       {"", "", {entry("x", "a", "b")}}},
      {"domains:\n  - name: x\n    keyfile: mine\n    <<:\n      certfile: a\n      keyfile: b\n",
       {"", "", {entry("x", "a", "mine")}}},
      {"domains:\n  - {<<: [{certfile: a1}, {certfile: a2, keyfile: k2}], name: x}\n",
       {"", "", {entry("x", "a1", "k2")}}},
      {"p: &p {certfile: /p, infofile: /pi}\n"
       "domains:\n  - <<: [{certfile: /own}, *p, {keyfile: /k, infofile: /last}]\n    name: x\n",
       {"", "", {entry("x", "/own", "/k", "/pi")}}},
      {"domains:\n  - <<: {keyfile: k}\n    keyfile: ~\n    name: x\n", {"", "", {entry("x")}}},
      {"<<: [{server: s1}, {server: s2, rsapublickey: k2}]\nrsapublickey: k\n", {"s1", "k", {}}},
      {"<<: {domains: [{<<: {name: n}, certfile: c}]}\n", {"", "", {entry("n", "c")}}},
      {"<<: []\nserver: s\n", {"s", "", {}}},
      // merges inside merged mappings, through aliases and in place
      {"b: &b {<<: {certfile: /b}, keyfile: /bk}\n"
       "domains:\n  - <<: [{<<: *b, name: n}]\n    keyfile: /own\n",
       {"", "", {entry("n", "/b", "/own")}}},
      {"a: &a {<<: {name: deep}}\nb: &b {<<: *a}\ndomains:\n  - <<: *b\n",
       {"", "", {entry("deep")}}},
      // "<<" quoted is an ordinary key
      {"domains:\n  - '<<': {name: x}\n    name: y\n", {"", "", {entry("y")}}},
      // null items are dropped, the rest keep their order
      {"domains:\n  -\n  - name: a\n  - ~\n  - null\n  - name: b\n",
       {"", "", {entry("a"), entry("b")}}},
      {"domains:\n  - {}\n", {"", "", {entry("")}}},
      // binary values decode to their bytes, line breaks in them skipped
      {"server: !!binary aGVsbG8=\n", {"hello", "", {}}},
      {"server: !!binary |\n  //5h\n  YmM=\n", {"\xff\xfe" "abc", "", {}}},
      {"domains:\n  - name: !!binary /w==\n", {"", "", {entry("\xff")}}},
      // escaped quotes in a row, which libfyaml alone misreads
      {"server: 'a''''b'\n", {"a''b", "", {}}},
      {"server: ''''''\nrsapublickey: 'x'''''''\n", {"''", "x'''", {}}},
      {"{server: '3333''''''''3333', 'ser''''ver': x}\n", {"3333''''3333", "", {}}},
      {"server: 'a''''b  \n   c\n\n  d''''\n  '\n", {"a''b c\nd'' ", "", {}}},
      {"\xef\xbb\xbfq: &q 'x''''y'\nserver: *q\n", {"x''y", "", {}}},
      // keys libfyaml alone misreads alike, or reads with a leak
      {"x:\n  'a''''b': 1\n  'a''''c': 2\n'''''''''''': 3\n", {"", "", {}}},
      // CR LF and lone CR are line breaks like LF, in quotes too
      {"server: \"a\r\n \"\r\nrsapublickey: \"a\\\r\n  b\"\r\n", {"a ", "ab", {}}},
      {"server: 'a\r\n '\r\nrsapublickey: 'a\r\n\r\n  b'\r\n", {"a ", "a\nb", {}}},
      {"server: |\r\n  a\r\n  b\r\nrsapublickey: 'a\r b'\r", {"a\nb\n", "a b", {}}},
  };
  for (const GoodFile& c : cases) {
    ClientConfig got;
    Err e = parseConfigYaml(c.yaml, &got);
    EXPECT_FALSE(e) << c.yaml << "\n-> " << e.text;
    EXPECT_EQ(show(got), show(c.want)) << c.yaml;
  }
}

struct BadFile {
  std::string yaml;
  std::string error;  // expected part of the error text
};

TEST(ConfigYamlRead, RejectedFilesFailWithALocatedDescriptionAndPrintNothing) {
  std::vector<BadFile> cases = {
      {"server: a\nserver: b\n", "line 2, column 1: duplicate key"},
      {"domains:\n  - name: a\n    name: b\n", "line 3, column 5: duplicate key"},
      // keys are the same text whatever their style; collections by content
      {"server: a\n'server': b\n", "line 2, column 2: duplicate key"},
      {"'a''''b': 1\n'a''''b': 2\n", "line 2, column 2: duplicate key"},
      {"? [a]\n: 1\n? [ a ]\n: 2\n", "line 3, column 3: duplicate key"},
      {"x: &k a\n*k : 2\n*k : 3\n", "line 3, column 2: duplicate key"},
      {"x: &k a\n*k : 2\na: 3\n", "duplicate key after resolving"},
      {"domains:\n  - &e {name: a}\n  - {<<: *e, k: &k name, *k : b}\n",
       "duplicate key after resolving"},
      {"server: [a]\n", "line 1, column 9: server must be a text, not a sequence"},
      {"rsapublickey: {a: b}\n", "rsapublickey must be a text, not a mapping"},
      {"domains:\n  - certfile:\n      - x\n", "line 3, column 7: certfile must be a text"},
      {"domains: abc\n", "line 1, column 10: domains must be a sequence, not a scalar"},
      {"domains: 0\n", "domains must be a sequence, not a scalar"},
      {"domains: ''\n", "domains must be a sequence, not a scalar"},
      {"domains: {name: a}\n", "domains must be a sequence, not a mapping"},
      {"domains:\n  - abc\n", "line 2, column 5: an item of domains must be a mapping"},
      {"domains:\n  - [a]\n", "an item of domains must be a mapping, not a sequence"},
      {"s: &s [a]\nserver: *s\n", "server must be a text, not a sequence"},
      {"- a\n- b\n", "line 1, column 1: the document must be a mapping, not a sequence"},
      {"abc\n", "the document must be a mapping, not a scalar"},
      {"'null'\n", "the document must be a mapping, not a scalar"},
      {"server: 'abc\n", "line 1, column"},
      {"\tserver: a\n", "line 1, column"},
      {"server: a\n b: c\n", "line 1, column"},
      {"server: *nowhere\n", "line 1, column"},
      {"server: !!binary abc!\n", "invalid base64"},
      {"server: \xff\xfe" "abc\n", "line 1, column 9: invalid UTF-8"},
      {"server: é\n# \xc3\n", "line 2, column 3: invalid UTF-8"},
      {std::string("server: a\0b\n", 12), "line 1, column 10: NUL byte"},
      {std::string("# c\0\nserver: x\n", 15), "line 1, column 4: NUL byte"},
      {std::string("? q:\t\0", 6), "line 1, column 6: NUL byte"},
      // libfyaml crashes freeing its parser after these
      {"? q: \t -", "line 1, column 6: cannot use tab for indentation of block entry"},
      {"server: s\n?\n  q: \t -\n", "line 3, column 6: cannot use tab"},
      {"- ? q:\t|\n x\n", "cannot use tab"},
      {"server: a\n---\nserver: b\n", "line 2, column 1: more than one document"},
      {"server: a\n---\n", "more than one document"},
      {"server: a\n---\n[\n", "line"},
      // what a merge key cannot take
      {"server: a\n<<: 5\n", "line 2, column 5: invalid merge key value"},
      {"s: &s x\n<<: *s\n", "line 2, column 6: invalid merge key value"},
      {"a: &a {x: 1}\n<<:\n  - *a\n  - [1]\n", "line 3, column 3: invalid merge key value"},
      {"<<: [{server: s}, 5]\n", "line 1, column 5: invalid merge key value"},
      {"<<:\n", "line 1, column 1: invalid merge key value"},
      {"x:\n  <<: {<<: [a]}\n", "line 2, column 12: invalid merge key value"},
      {"<<: *nowhere\n", "line 1, column 6: invalid merge key value"},
      {"a: &a {<<: *a}\n", "line 1, column 13: cyclic reference detected"},
      {"q: [*/]\nserver: s\n", "line 1, column 6: cyclic reference detected"},
      {"q:\n  <<: */\n", "cyclic reference detected"},
      {"<<: {server: [a]}\n", "server must be a text, not a sequence"},
      // a collection ending in an alias's copy is named through its key
      // (libfyaml crashed placing it)
      {": &b\ndomains: : *b\n", "line 2, column 1: domains must be a sequence, not a mapping"},
      {"s: &s x\nserver: [a, *s]\n", "line 2, column 1: server must be a text, not a sequence"},
      // an anchor inside a merge key's value goes with it
      {"x: {<<: &b {name: a}}\ndomains:\n  - *b\n", "line 3, column 6: invalid alias"},
      // a mapping a merge key changed is named through its key (libfyaml
      // cannot place such a node; it crashed trying)
      {"domains:\n  x: 1\n  <<: {a: b}\n", "line 1, column 1: domains must be a sequence, not a mapping"},
      {"a: &a {k: v}\nserver:\n  - {<<: *a}\n", "line 2, column 1: server must be a text, not a sequence"},
      {"domains:\n  - {<<: {name: [x]}}\n", "name must be a text, not a sequence"},
  };
  testing::internal::CaptureStderr();
  for (const BadFile& c : cases) {
    ClientConfig got;
    Err e = parseConfigYaml(c.yaml, &got);
    EXPECT_TRUE(e.failed) << c.yaml;
    EXPECT_NE(e.text.find(c.error), std::string::npos) << c.yaml << "\n-> " << e.text;
    EXPECT_EQ(show(got), show(ClientConfig{})) << c.yaml;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Level k is a list of ten aliases to level k-1, so it stands for about 10^k
// nodes: a file of a few hundred bytes that resolves to billions of nodes.
// With `paths`, the aliases name their nodes by path ("*/l3"), no anchor.
std::string nestedAliases(int levels, bool paths = false) {
  auto anchor = [&](int k) { return paths ? std::string() : "&l" + std::to_string(k) + " "; };
  std::string y = "l0: " + anchor(0) + "[x, x, x, x, x, x, x, x, x, x]\n";
  for (int k = 1; k < levels; ++k) {
    std::string prev = (paths ? "*/l" : "*l") + std::to_string(k - 1);
    y += "l" + std::to_string(k) + ": " + anchor(k) + "[" + prev;
    for (int i = 1; i < 10; ++i) y += ", " + prev;
    y += "]\n";
  }
  return y + "server: s\n";
}

// Keys are compared in one pass, not each with every other: a mapping of
// tens of thousands of keys and one alias (which takes the document path)
// reads, and a repeat among them is still found.
TEST(ConfigYamlRead, AWideMappingWithAnAliasReadsAndItsRepeatsAreFound) {
  std::string yaml = "server: &s https://a.test\ndomains:\n  - name: *s\n";
  for (int i = 0; i < 40000; ++i) yaml += "k" + std::to_string(i) + ": v\n";
  ClientConfig got;
  Err e = parseConfigYaml(yaml + "rsapublickey: *s\n", &got);
  ASSERT_FALSE(e) << e.text;
  EXPECT_EQ(got.Server, "https://a.test");
  EXPECT_EQ(got.RsaPublicKey, "https://a.test");
  ASSERT_EQ(got.Domains.size(), 1u);
  EXPECT_EQ(got.Domains[0].Name, "https://a.test");
  e = parseConfigYaml(yaml + "k39999: w\n", &got);
  EXPECT_EQ(e.text, "line 40004, column 1: duplicate key");
  e = parseConfigYaml(yaml + "x: &k k7\n*k : w\n", &got);
  EXPECT_NE(e.text.find("duplicate key after resolving"), std::string::npos) << e.text;
}

// libfyaml's document costs its nodes times its anchors to build and free,
// and about 0.3 s and 60 MB per MiB: anchors and the size of a file read
// as a document are bounded, each failing before any document is built.
TEST(ConfigYamlRead, AnchorsAndDocumentSizeAreBounded) {
  auto anchored = [](int anchors) {
    std::string y = "server: s\n";
    for (int i = 0; i < anchors; ++i) y += "k" + std::to_string(i) + ": &a" + std::to_string(i) + " x\n";
    return y + "reload: true && false && *a0 && &z\nrsapublickey: *a" + std::to_string(anchors - 1) + "\n";
  };
  ClientConfig got;
  Err e = parseConfigYaml(anchored(kYamlMaxAnchors), &got);
  ASSERT_FALSE(e) << e.text;  // more '&' than anchors: counted exactly
  EXPECT_EQ(got.RsaPublicKey, "x");
  e = parseConfigYaml(anchored(kYamlMaxAnchors + 1), &got);
  EXPECT_EQ(e.text, "line 202, column 7: more than 200 anchors");

  // Just over the size: a plain file still reads from the event stream, one
  // with an alias (or an error) is refused at once.
  std::string padding = "# " + std::string(kYamlMaxDocumentBytes, 'x') + "\n";
  e = parseConfigYaml("server: s\n" + padding, &got);
  ASSERT_FALSE(e) << e.text;
  EXPECT_EQ(got.Server, "s");
  for (std::string tail : {"rsapublickey: *s\n", "server: t\n"}) {
    e = parseConfigYaml("server: &s s\n" + padding + tail, &got);
    EXPECT_EQ(e.text.rfind("over 8 MiB, a configuration must be plain YAML", 0), 0u) << e.text;
  }
}

// Merge keys with thousands of mappings written in place: each key is
// looked up in a set, and the earliest mapping still wins.
TEST(ConfigYamlRead, AMergeOfManyMappingsKeepsTheFirstOfEachKey) {
  std::string y = "domains:\n  - 'name': own\n    <<: [{certfile: c0}";
  for (int i = 1; i < 20000; ++i) y += ", {certfile: c" + std::to_string(i) + ", k" + std::to_string(i) + ": v}";
  y += ", {name: late, keyfile: last}]\n";
  ClientConfig got;
  Err e = parseConfigYaml(y, &got);
  ASSERT_FALSE(e) << e.text;
  ASSERT_EQ(got.Domains.size(), 1u);
  EXPECT_EQ(got.Domains[0].Name, "own");
  EXPECT_EQ(got.Domains[0].CertFile, "c0");
  EXPECT_EQ(got.Domains[0].KeyFile, "last");
}

TEST(ConfigYamlRead, AliasCopiesAreBounded) {
  ClientConfig got;
  Err e = parseConfigYaml(nestedAliases(4), &got);  // about 12,000 copied nodes
  EXPECT_FALSE(e) << e.text;
  EXPECT_EQ(got.Server, "s");
  for (bool paths : {false, true}) {
    for (int levels : {5, 9, 40}) {
      ClientConfig none;
      e = parseConfigYaml(nestedAliases(levels, paths), &none);
      EXPECT_TRUE(e.failed) << levels;
      EXPECT_EQ(e.text, "aliases expand to more than 100000 nodes") << levels << " " << paths;
      EXPECT_EQ(show(none), show(ClientConfig{}));
    }
  }
}

// A few aliases of one long text stand for as many copies of it once read:
// the copied text is bounded too (16 MiB), however the aliases are nested.
TEST(ConfigYamlRead, AliasedTextIsBounded) {
  const std::string mib(1 << 20, 'x');
  auto merges = [](int n) {
    std::string y = "{<<: *m}";
    for (int i = 1; i < n; ++i) y += ", {<<: *m}";
    return y;
  };
  auto entries = [&](int n) {
    std::string y = "t: &t " + mib + "\ndomains:\n";
    for (int i = 0; i < n; ++i) y += "  - name: *t\n";
    return y;
  };
  struct Case {
    std::string yaml;
    bool fits;
  };
  const std::vector<Case> cases = {
      {entries(15), true},
      {entries(17), false},
      {"t: &t [" + mib + ", " + mib + "]\nl: &l [*t, *t, *t, *t]\nm: [*l, *l]\nserver: s\n", false},
      {"m: &m {certfile: " + mib + "}\ndomains: [" + merges(17) + "]\n", false},
  };
  for (const Case& c : cases) {
    ClientConfig got;
    Err e = parseConfigYaml(c.yaml, &got);
    if (c.fits) {
      ASSERT_FALSE(e) << e.text;
      ASSERT_EQ(got.Domains.size(), 15u);
      EXPECT_EQ(got.Domains[14].Name.size(), mib.size());
    } else {
      EXPECT_EQ(e.text, "aliases expand to more than 16 MiB of text");
      EXPECT_EQ(show(got), show(ClientConfig{}));
    }
  }
}

// ---- Round trip ----

std::vector<std::string> trickyTexts() {
  std::vector<std::string> t;
  for (int b = 0; b < 256; ++b) t.push_back(std::string(1, static_cast<char>(b)));
  for (const char* s :
       {"", " ", "  ", " a", "a ", "'", "''", "\"", "\\", "\\n", "\n", "\r\n", "a\nb", "\n\n",
        "a: b", "a:b", "a:", "#x", "a #x", "- x", "-", "--", "---", "...", "? x", "1:20",
        "2001-12-14", "0o17", "0x1F", "~", "null", "yes", "No", "on", ".inf", "1e3", "<<", "=",
        "!!binary", "!!str x", "&a", "*a", "%TAG", "@", "`", "[]", "{}", "[a, b]", "{a: b}",
        "a, b", "é", "证书 路径", "\xc2\xa0", "\xe3\x80\x80", "\xc2\x85", "\xe2\x80\xa8",
        "\xef\xbb\xbf", "\xff\xfe" "abc", "a\xc3", "\xed\xa0\x80", "\xf0\x9f\x98\x80",
        "tab\there", "end\t", "\"quoted\"", "'single'", "a\\\"b", "x\x7fy",
        "https://x.example.com:8443/a?b=c#d"}) {
    t.push_back(s);
  }
  t.push_back(std::string("a\0b", 3));
  t.push_back(longKey());
  return t;
}

void expectRoundTrip(const ClientConfig& cfg) {
  std::string yaml = encodeConfigYaml(cfg);
  ClientConfig back;
  Err e = parseConfigYaml(yaml, &back);
  ASSERT_FALSE(e) << yaml << "\n-> " << e.text;
  EXPECT_EQ(show(back), show(cfg)) << yaml;
}

TEST(ConfigYamlRoundTrip, EveryTrickyTextInEveryField) {
  for (const std::string& s : trickyTexts()) {
    ClientConfig cfg{s, s, {{s, s, s, s}, {"x" + s, s + "x", "a" + s + "b", s + s}}};
    cfg.Domains[1].Outputs = {{s, s, s, s, s, s}, {"p", "der", "", "", "", s}};
    expectRoundTrip(cfg);
  }
}

TEST(ConfigYamlRoundTrip, RandomTextsFromTrickyPieces) {
  const std::vector<std::string> pieces = {
      " ", ":", ": ", "#", " #", "-", "- ", "?", "'", "\"", "\\", "\n", "\t", "\r", "0", "1",
      ".", "x", "y", "e", "é", "证", "\xc2\x85", "\xe2\x80\xa8", "\xff", "\x01", "~", "!",
      "&", "*", "[", "]", "{", "}", ",", "|", ">", "%", "@", "`", "=", "<<", "0x", "null"};
  std::mt19937 rng(20261215);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    ClientConfig cfg{s, "k", {{s, "/a", s, "/c"}}};
    expectRoundTrip(cfg);
    if (HasFailure()) break;
  }
}

}  // namespace
