// Shared pieces of the fuzz targets: slicing the input into texts and a
// check that stops the run (a crash for the fuzzer) with a readable note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models.h"

namespace fuzz {

// Reads texts off the front of the input. A text ends at a backslash that
// is followed by any other byte (both consumed); a doubled backslash stands
// for one. So every byte string can be expressed and short inputs make
// short texts.
struct Input {
  std::string_view rest;

  Input(const uint8_t* data, size_t size)
      : rest(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest.empty(); }

  std::string text() {
    std::string out;
    size_t i = 0;
    for (; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        ++i;
        if (rest[i] != '\\') {
          ++i;
          break;
        }
      }
      out += rest[i];
    }
    rest.remove_prefix(i);
    return out;
  }
};

inline std::string_view view(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Printable form of a byte string for failure notes.
inline std::string escaped(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Every field of a configuration, each text escaped, for failure notes.
inline std::string shown(const ClientConfig& c) {
  std::string s = "server=" + escaped(c.Server) + " rsapublickey=" + escaped(c.RsaPublicKey) +
                  " renewbefore=" + escaped(c.RenewBefore) + " reload=" + escaped(c.Reload);
  for (const Domain& d : c.Domains) {
    s += "\n  - name=" + escaped(d.Name) + " certfile=" + escaped(d.CertFile) +
         " keyfile=" + escaped(d.KeyFile) + " infofile=" + escaped(d.InfoFile) +
         " reload=" + escaped(d.Reload);
    for (const OutputItem& o : d.Outputs) {
      s += "\n    - path=" + escaped(o.Path) + " format=" + escaped(o.Format) +
           " owner=" + escaped(o.Owner) + " group=" + escaped(o.Group) +
           " mode=" + escaped(o.Mode) + (o.ModeUnquoted ? " (unquoted)" : "") +
           " passwordfile=" + escaped(o.PasswordFile);
    }
  }
  return s;
}

// The record as a save keeps it: the text of each mode, not whether the
// file had it quoted (the writer quotes what needs it).
inline ClientConfig asSaved(ClientConfig c) {
  for (Domain& d : c.Domains)
    for (OutputItem& o : d.Outputs) o.ModeUnquoted = false;
  return c;
}

inline bool sameConfig(const ClientConfig& a, const ClientConfig& b) {
  if (a.Server != b.Server || a.RsaPublicKey != b.RsaPublicKey) return false;
  if (a.RenewBefore != b.RenewBefore || a.Reload != b.Reload) return false;
  if (a.Domains.size() != b.Domains.size()) return false;
  for (size_t i = 0; i < a.Domains.size(); ++i) {
    const Domain& x = a.Domains[i];
    const Domain& y = b.Domains[i];
    if (x.Name != y.Name || x.CertFile != y.CertFile || x.KeyFile != y.KeyFile ||
        x.InfoFile != y.InfoFile || x.Reload != y.Reload || x.Outputs != y.Outputs)
      return false;
  }
  return true;
}

[[noreturn]] inline void failed(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

inline void check(bool ok, const char* what, const std::string& detail = "") {
  if (!ok) failed(what, detail);
}

}  // namespace fuzz
