// The plain records that the tool passes around. No behaviour lives here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A key the tool does not know, kept so that a save writes it back instead
// of dropping it (yaml/yaml_unknown.h).
struct UnknownKey {
  std::string name;  // the key's text
  // The pair as written, from the key to the end of its value, each line
  // after the first less the key's column; empty when it cannot be written
  // back so (it came in through an alias or a merge key, or its value holds
  // an alias): then a save is refused.
  std::string source{};

  friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
};

// One more file an entry writes beside its three, as the configuration
// names it (texts as written; base/output_spec.h reads and checks them).
struct OutputItem {
  std::string Path;
  std::string Format;        // "fullchain", "cert", "pkcs12", ...
  std::string Owner{};       // user name or number; empty: as today
  std::string Group{};       // group name or number; empty: as today
  std::string Mode{};        // octal text such as "0640"; empty: the default
  std::string PasswordFile{};  // pkcs12 only: its first line is the password
  // The mode was written unquoted: YAML 1.1 tools take such a 0640 for the
  // number 416, so the check of the item refuses it.
  bool ModeUnquoted = false;
  std::vector<UnknownKey> Unknown{};  // keys of the item the tool does not know

  friend bool operator==(const OutputItem&, const OutputItem&) = default;
};

// One entry of the configuration: a name the server knows and three paths.
struct Domain {
  std::string Name;
  std::string CertFile;
  std::string KeyFile;
  std::string InfoFile;
  // Optional: this entry's reload command, run when its material changed;
  // empty means the configuration's default.
  std::string Reload{};
  // Optional: more files built from the same chain and key.
  std::vector<OutputItem> Outputs{};
  std::vector<UnknownKey> Unknown{};  // keys of the entry the tool does not know

  friend bool operator==(const Domain&, const Domain&) = default;
};

// The whole configuration file.
struct ClientConfig {
  std::string Server;        // base address: scheme, host, port
  std::string RsaPublicKey;  // base64 of the PKCS#1 DER public key
  std::vector<Domain> Domains;
  // Optional settings; empty when the file does not name them.
  std::string RenewBefore{};  // renewal window, e.g. "30d"; empty: 7 days
  std::string Reload{};       // default reload command of changed entries
  std::string StaleAfter{};  // status: no success for this long is stale; empty: 3 days
  std::string Prometheus{};  // metrics file written at the end of each get run
  std::string RunTimeout{};  // a whole get run's time bound, e.g. "30m"; empty: 30 minutes
  std::vector<UnknownKey> Unknown{};  // top-level keys the tool does not know

  friend bool operator==(const ClientConfig&, const ClientConfig&) = default;
};

// The server's reply envelope.
struct Result {
  int64_t Code = 0;  // 200 means success
  std::string Msg;
  std::string Data;  // base64(IV || AES-256-CFB ciphertext)
};

// The certificate payload of a fetch.
struct DomainData {
  std::string Fullchain;
  std::string Key;
  std::string Info;
};

// One name the server offers.
struct SDomain {
  std::string Name;
  std::string Email;
  std::vector<std::string> Host;
};

// What the tool reads from a details file: its expiry, when there is one.
struct CertInfoText {
  bool present = false;      // the file holds a JSON value other than null
  bool hasNotAfter = false;  // Info.NotAfter is a string
  std::string notAfter;
};
