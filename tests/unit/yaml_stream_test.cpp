// The event-stream reader takes the everyday shapes and declines the rest;
// either way parseConfigYaml() must give exactly what the document reader
// gives.
#include "yaml/yaml_read.h"
#include "yaml/yaml_stream.h"
#include "yaml/yaml_unknown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Prefixes each string with its length, so "a b" becomes "3[a b]" and a space or bracket inside a
// value cannot blur the boundary between two fields.
std::string text(const std::string& t) { return std::to_string(t.size()) + "[" + t + "]"; }

// Adds each unknown key with the source text kept for it, so that pictures also compare the
// unknown keys each reader noted.
std::string unknown(const std::vector<UnknownKey>& keys) {
  std::string s;
  for (const UnknownKey& k : keys) s += " ?" + text(k.name) + "=" + text(k.source);
  return s;
}

// Puts every field of the config into one string, including each output item's unquoted-mode flag
// and the unknown keys at the top, entry and item levels, so two configs have equal pictures only
// when all these fields match.
std::string show(const ClientConfig& c) {
  std::string s = "server=" + text(c.Server) + " key=" + text(c.RsaPublicKey) +
                  " renewbefore=" + text(c.RenewBefore) + " reload=" + text(c.Reload) +
                  " domains=";
  for (const Domain& d : c.Domains) {
    s += "(" + text(d.Name) + " " + text(d.CertFile) + " " + text(d.KeyFile) + " " +
         text(d.InfoFile) + " " + text(d.Reload) + " outputs=";
    for (const OutputItem& o : d.Outputs) {
      s += "{" + text(o.Path) + " " + text(o.Format) + " " + text(o.Owner) + " " +
           text(o.Group) + " " + text(o.Mode) + (o.ModeUnquoted ? " unquoted " : " ") +
           text(o.PasswordFile) + unknown(o.Unknown) + "}";
    }
    s += unknown(d.Unknown) + ")";
  }
  return s + unknown(c.Unknown);
}

// The outcome of a read as one text: the error, or the config.
std::string outcome(Err e, const ClientConfig& c) { return e ? "error: " + e.text : show(c); }

struct Case {
  std::string yaml;
  // Whether readConfigYamlStream returns true for this input; the expected outcome of the full
  // read is not stored, because the two readers must simply agree.
  bool streamed;  // the event-stream reader takes it
};

// A mapping of `n` keys k0, k1, ... then `last` as one more key.
std::string wide(int n, const std::string& last) {
  std::string s = "server: s\n";
  for (int i = 0; i < n; i++) s += "k" + std::to_string(i) + ": v\n";
  // For example, wide(1, "k0") gives "server: s\nk0: v\nk0: v\n", which repeats k0 just after its
  // first use.
  return s + last + ": v\n";
}

// The flags vary within each group, for example "reload: [a]" among the shapes that are taken.
// Every case must give the same outcome from both full readers, whether the stream reader accepts
// it or not. The wide() cases place a repeat both early and late in a 40-key mapping.
const std::vector<Case> kCases = {
    // Taken: the shapes the tool writes and people type.
    {"server: \"\"\nrsapublickey: \"\"\ndomains: []\n", true},
    {"server: https://h:8443\nrsapublickey: QUJD\ndomains:\n"
     "    - name: a\n      certfile: /c/a.pem\n      keyfile: /k/a.pem\n      infofile: /i/a.json\n"
     "    - name: \"true\"\n      certfile: \"\"\n      keyfile: '/证书/a.pem'\n      infofile: x\n",
     true},
    {"server: ~\nrsapublickey:\ndomains: null\n", true},
    {"server: s\nrenewbefore: 30d\nreload: systemctl reload nginx\ndomains:\n"
     "  - name: a\n    reload: ~\n  - name: b\n    reload: 'x ''y'''\n",
     true},
    {"reload: [a]\n", false},
    {"domains:\n  - reload: {a: b}\n", false},
    {"server: NULL\nrsapublickey: Null\ndomains:\n  -\n  - ~\n  - name: n\n", true},
    {"server: \"null\"\nrsapublickey: '~'\ndomains: [{name: a, certfile: b}, null]\n", true},
    {"server: 'it''s ''''x'''''\nrsapublickey: \"t\\tq\\\"\\u00e9\"\n", true},
    {"server: |\n  line one\n  line two\nrsapublickey: >-\n  folded\n  text\n", true},
    {"# comment\n---\nserver: s # trailing\nother: 1\ndomains:\n- name: a\n  extra: [x]\n", false},
    {"---\nserver: s\nother: 1\ndomains:\n- name: a\n  extra: y\n...\n", true},
    {"server: 'multi\n\n  line'\nrsapublickey: \"a\n  b\"\n", true},
    {"名前: 値\nserver: s\n", true},
    {"{server: s, domains: [{name: a}]}\n", true},
    {"domains:\n  - name: a\n    outputs:\n      - path: /h/a.pem\n        format: combined\n"
     "        owner: haproxy\n        group: 0\n        mode: 0640\n"
     "      - ~\n      - {path: k.p12, format: pkcs12, passwordfile: pw, other: x}\n", true},
    {"domains:\n  - name: a\n    outputs: ~\n  - name: b\n    outputs: []\n", true},
    {"domains:\n  - outputs:\n      - path: 'it''s'\n        mode: \"0600\"\n        group: ~\n", true},
    {"'a''''b': 1\n'a''''c': 2\nserver: s\n", true},
    {wide(40, "other"), true},
    // Declined: the document reader decides.
    {"", false},
    {"# only a comment\n", false},
    {"---\n", false},
    {"- a\n- b\n", false},
    {"just text\n", false},
    {"server: &s a\nrsapublickey: *s\n", false},
    {"base: &b {name: a}\ndomains:\n  - <<: *b\n    certfile: c\n", false},
    {"domains:\n  - <<: {name: a}\n", false},
    {"server: !!binary aGk=\n", false},
    {"server: !!null x\n", false},
    {"server: !!str 1\n", false},
    {"%YAML 1.2\n---\nserver: s\n", false},
    {"%TAG !e! tag:example.com,2000:\n---\nserver: s\n", false},
    {"server: a\nserver: b\n", false},
    {"server: a\n\"server\": b\n", false},
    {"'a''''b': 1\n'a''''b': 2\n", false},
    // a repeat among the first keys, or once the mapping is wide
    {wide(10, "k3"), false},
    {wide(40, "k3"), false},
    {wide(40, "k39"), false},
    {wide(40, "server"), false},
    {"domains:\n  - name: a\n    name: b\n", false},
    {"\"\": x\nserver: s\n", false},
    {"? [a]\n: x\n", false},
    {"server: [a]\n", false},
    {"server: {a: b}\n", false},
    {"other: {a: b, a: c}\nserver: s\n", false},
    {"domains: x\n", false},
    {"domains: {a: b}\n", false},
    {"domains:\n  - x\n", false},
    {"domains:\n  - [a]\n", false},
    {"server: a\n---\nserver: b\n", false},
    {"server: 'abc\n", false},
    {"server: a\n  bad: indent\n", false},
    {"domains:\n  - name: a\n  certfile: b\n", false},
    {"domains:\n  - outputs: x\n", false},
    {"domains:\n  - outputs: {path: a}\n", false},
    {"domains:\n  - outputs: [x]\n", false},
    {"domains:\n  - outputs: [[a]]\n", false},
    {"domains:\n  - outputs:\n      - path: a\n        path: b\n", false},
    {"domains:\n  - outputs:\n      - path: [a]\n", false},
    {"domains:\n  - outputs:\n      - mode: !!str 0640\n", false},
    {"p: &p {path: a, format: der}\ndomains:\n  - outputs: [*p, {<<: *p, format: cert}]\n", false},
    // unknown keys at every level, noted alike by both readers
    {"domain: x # typo\nserver: s\ndomains:\n  - name: a\n    nmae: 'b'\n    outputs:\n"
     "      - {path: p, colour: \"red\"}\n",
     true},
    {"domain:\n  - name: a\n    certfile: c\nserver: s\n", false},
    {"x: &x [1, 2]\ndomains:\n  - name: a\n    y: {b: *x}\n", false},
};

// For each case, the test checks the stream reader's verdict, then checks that both full readers
// give the same error or the same config; for an accepted case, the stream reader's own result
// must also equal the document reader's.
TEST(ConfigYamlStream, TakesTheEverydayShapesAndMatchesTheDocumentReader) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yaml);
    // This is kept apart from viaStream, so the stream reader's direct output is checked on its
    // own and not through parseConfigYaml.
    ClientConfig streamed;
    EXPECT_EQ(readConfigYamlStream(c.yaml, &streamed), c.streamed);
    ClientConfig viaStream, viaDocument;
    Err a = parseConfigYaml(c.yaml, &viaStream);
    Err b = parseConfigYamlDocument(c.yaml, &viaDocument);
    // Comparing one outcome text catches a different error message, a different config, and a case
    // where only one reader fails.
    EXPECT_EQ(outcome(a, viaStream), outcome(b, viaDocument));
    // The stream reader's direct result is compared only when it accepted the input; after
    // declining, its config is not expected to hold anything.
    if (c.streamed) {
      keepUnknownKeySources(c.yaml, &streamed);  // as parseConfigYaml() does
      EXPECT_EQ(show(streamed), show(viaDocument));
    }
  }
}

// Both readers tell a mode written as a number from quoted text: YAML 1.1
// tools read an unquoted 0640 as 416.
TEST(ConfigYamlStream, BothReadersSeeWhetherAModeWasQuoted) {
  // Each case gives the raw YAML after "mode: ", the text expected in Mode, and the expected
  // ModeUnquoted flag; a block scalar and a !!str tag count as quoted, while null gives an empty
  // mode and false.
  struct ModeCase {
    const char* value;
    const char* mode;
    bool unquoted;
  } cases[] = {
      {"\"0640\"", "0640", false},
      {"'0640'", "0640", false},
      {"0640", "0640", true},
      {"416", "416", true},
      {"|-\n          0640", "0640", false},
      {"!!str 0640", "0640", false},
      {"~", "", false},
  };
  for (const ModeCase& c : cases) {
    // The value ends the line, so the block scalar case's next line, indented deeper than the mode
    // key, becomes its content.
    std::string yaml = std::string("domains:\n  - outputs:\n      - mode: ") + c.value + "\n";
    SCOPED_TRACE(yaml);
    // The same text goes through both readers; each must read it without error and give the same
    // mode and flag.
    for (auto read : {parseConfigYaml, parseConfigYamlDocument}) {
      ClientConfig cfg;
      ASSERT_FALSE(read(yaml, &cfg));
      const OutputItem& o = cfg.Domains.at(0).Outputs.at(0);
      EXPECT_EQ(o.Mode, c.mode);
      EXPECT_EQ(o.ModeUnquoted, c.unquoted);
    }
  }
  // Through an alias the value keeps its quotes.
  ClientConfig cfg;
  // Only parseConfigYaml is checked here; the top-level key m is unknown and does not stop the
  // read.
  ASSERT_FALSE(parseConfigYaml("m: &m \"0600\"\ndomains:\n  - outputs:\n      - mode: *m\n", &cfg));
  EXPECT_FALSE(cfg.Domains.at(0).Outputs.at(0).ModeUnquoted);
}

// Line breaks of every kind reach the stream reader as line feeds.
TEST(ConfigYamlStream, CarriageReturnsReadAsLineFeeds) {
  // This mixes CR LF line ends, a lone CR after "k", and a CR LF inside the single-quoted scalar.
  const std::string text = "server: 'a\r\n  b'\r\nrsapublickey: k\rdomains:\r\n  - name: n\r\n";
  ClientConfig viaStream, viaDocument;
  ASSERT_FALSE(parseConfigYaml(text, &viaStream));
  ASSERT_FALSE(parseConfigYamlDocument(text, &viaDocument));
  EXPECT_EQ(show(viaStream), show(viaDocument));
  // The break inside the quotes folds with the following indentation into one space, giving "a b".
  EXPECT_EQ(viaStream.Server, "a b");
  // The lone CR still ends the rsapublickey line, so domains is read as its own key with one
  // entry.
  EXPECT_EQ(viaStream.Domains.size(), 1u);
}

}  // namespace
