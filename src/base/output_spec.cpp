/*
 * Turns an entry's outputs items into checked ResolvedOutput values and words the refusals for
 * those that fail. resolveOutput reads an item's fields in a fixed order (path, format, the pkcs12
 * password file, owner, group, mode, then path lengths) and stops at the first problem.
 * checkEntryOutputs calls it for every item and prefixes each failure with the entry name, the
 * item's index and a shortened path. The kFormats table is the one list of format names: parsing,
 * naming and the list shown in errors all read it, so the names the parser takes and those the
 * errors list stay the same.
 */
#include "base/output_spec.h"

#include "platform/platform.h"

namespace {

struct FormatName {
  OutputFormat format;
  const char* name;
};

// Order here is the order formatList shows. outputFormatName returns the first row that matches a
// format, so each format appears once.
constexpr FormatName kFormats[] = {
    {OutputFormat::Fullchain, "fullchain"},
    {OutputFormat::Cert, "cert"},
    {OutputFormat::Chain, "chain"},
    {OutputFormat::Key, "key"},
    {OutputFormat::Combined, "combined"},
    {OutputFormat::CombinedCertFirst, "combined-cert-first"},
    {OutputFormat::Pkcs12, "pkcs12"},
    {OutputFormat::Der, "der"},
};

// Joins the names as the errors show them, "fullchain, cert, chain, ...". The separator is added
// only once s is non-empty, so there is no leading comma.
std::string formatList() {
  std::string s;
  for (const FormatName& f : kFormats) s += std::string(s.empty() ? "" : ", ") + f.name;
  return s;
}

// A decimal id below 2^32 - 1 (the value chown reserves for "unchanged").
bool parseId(std::string_view s, uint32_t* id) {
  // Ten digits at most keeps v far inside uint64_t during the loop: 9999999999 fits, and longer
  // text fails before any multiply.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // 0xFFFFFFFF itself is refused as well as anything larger: 4294967295 fails, 4294967294 passes.
  if (v >= 0xFFFFFFFFu) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

// An account's name first, as chown(1) does; then a number.
bool resolveAccount(const std::string& text, bool group, uint32_t* id) {
  // A name is tried first, so an account whose name is all digits, such as "1000", wins over the
  // number 1000.
  if (group ? groupIdByName(text, id) : userIdByName(text, id)) return true;
  return parseId(text, id);
}

// "0" and two or three more octal digits ("0640"): at most 0777, as an
// output has no use for the set-id and sticky bits, and the leading 0 tells
// an octal text from the decimal number a tool made of an unquoted 0640.
bool parseMode(std::string_view s, unsigned* mode) {
  // Length 3 or 4 with a leading 0: "064" gives 52 and "0640" gives 416 (0640). The leading 0 adds
  // nothing in the loop, and every digit is below 8, so v is at most 0777.
  if (s.size() < 3 || s.size() > 4 || s[0] != '0') return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '7') return false;
    v = v * 8 + static_cast<unsigned>(c - '0');
  }
  *mode = v;
  return true;
}

// Why an item's mode is refused, with the spelling that works.
std::string modeRefusal(const OutputItem& item) {
  const std::string& m = item.Mode;
  unsigned v = 0;
  // A quoted text that still fails parseMode, such as "640", "0999" or "00640".
  if (!item.ModeUnquoted) {
    return "mode \"" + m + "\" is not a 0 and two or three octal digits up to 0777; write it" +
           " quoted, as mode: \"0640\"";
  }
  // Unquoted but octal-shaped, such as 0640. It is refused anyway, and the message names 416, the
  // number a YAML 1.1 reader makes of it.
  if (parseMode(m, &v)) {
    return "mode " + m + " is not quoted: tools that read YAML 1.1 take it for the number " +
           std::to_string(v) + "; write mode: \"" + m + "\"";
  }
  // Up to three decimal digits and at most 0777 (511) may be what a YAML 1.1 tool made of an octal
  // literal. For 416, which came from 0640, outputModeText(416) suggests "0640". The length test
  // keeps stoul within range.
  bool decimal = !m.empty() && m.size() <= 3;
  for (char c : m) decimal = decimal && c >= '0' && c <= '9';
  if (decimal && std::stoul(m) <= 0777) {
    v = static_cast<unsigned>(std::stoul(m));
    return "mode " + m + " is a number, not quoted text; if it is " + outputModeText(v) +
           " read as a number by a YAML 1.1 tool, write mode: \"" + outputModeText(v) + "\"";
  }
  return "mode " + m + " is not quoted text; write it as a 0 and two or three octal digits," +
         " quoted, as mode: \"0640\"";
}

// The path of an item's file as shown in a message: a long one cut.
std::string shownPath(const std::string& path) {
  // Paths up to 80 bytes are shown whole. Longer ones keep at most their first 60 bytes followed
  // by "...".
  if (path.size() <= 80) return path;
  size_t cut = 60;  // between characters
  while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
  return path.substr(0, cut) + "...";
}

}  // namespace

// Always four characters: a 0, then the three low octal digits, so bits above 0777 are dropped.
// 0600 gives "0600" and 0 gives "0000".
std::string outputModeText(unsigned mode) {
  std::string s = "0";
  for (int shift = 6; shift >= 0; shift -= 3) s += static_cast<char>('0' + ((mode >> shift) & 7));
  return s;
}

bool parseOutputFormat(std::string_view name, OutputFormat* out) {
  for (const FormatName& f : kFormats) {
    if (name == f.name) {
      *out = f.format;
      return true;
    }
  }
  return false;
}

const char* outputFormatName(OutputFormat f) {
  for (const FormatName& n : kFormats)
    if (n.format == f) return n.name;
  return "?";
}

bool outputHoldsKey(OutputFormat f) {
  return f == OutputFormat::Key || f == OutputFormat::Combined ||
         f == OutputFormat::CombinedCertFirst || f == OutputFormat::Pkcs12;
}

unsigned defaultOutputMode(OutputFormat f) { return outputHoldsKey(f) ? 0600 : 0644; }

// Fills a local r and moves it into *out only at the end, so *out is left as it was on any
// failure. Checks stop at the first problem, so each item reports one error.
Err resolveOutput(const OutputItem& item, ResolvedOutput* out) {
  ResolvedOutput r;
  if (item.Path.empty()) return Err::of("path is missing");
  r.path = item.Path;
  if (item.Format.empty()) return Err::of("format is missing (one of " + formatList() + ")");
  if (!parseOutputFormat(item.Format, &r.format))
    return Err::of("unknown format \"" + item.Format + "\" (one of " + formatList() + ")");
  // passwordFile is recorded only for pkcs12. An item of any format still has its passwordfile
  // length checked below.
  if (r.format == OutputFormat::Pkcs12) {
    if (item.PasswordFile.empty()) return Err::of("format pkcs12 needs passwordfile");
    r.passwordFile = item.PasswordFile;
  }
  if (!item.Owner.empty()) {
    r.attrs.setOwner = resolveAccount(item.Owner, false, &r.attrs.uid);
    if (!r.attrs.setOwner) return Err::of("unknown user \"" + item.Owner + "\"");
  }
  if (!item.Group.empty()) {
    r.attrs.setGroup = resolveAccount(item.Group, true, &r.attrs.gid);
    if (!r.attrs.setGroup) return Err::of("unknown group \"" + item.Group + "\"");
  }
  if (!item.Mode.empty()) {
    // An unquoted mode is refused even when its digits are valid octal. modeRefusal then says
    // which quoted spelling to use.
    r.attrs.setMode = !item.ModeUnquoted && parseMode(item.Mode, &r.attrs.mode);
    if (!r.attrs.setMode) return Err::of(modeRefusal(item));
  }
  if (Err e = checkPathLength(item.Path)) return Err::of("path: " + e.text);
  if (Err e = checkPathLength(item.PasswordFile)) return Err::of("passwordfile: " + e.text);
  *out = std::move(r);
  return Err::ok();
}

// Does not stop at the first refused item: each failing item adds one text, so every problem of
// the entry is reported. Items are numbered from 1.
void checkEntryOutputs(const Domain& d, std::vector<std::string>* refusals) {
  for (size_t i = 0; i < d.Outputs.size(); ++i) {
    ResolvedOutput r;
    Err e = resolveOutput(d.Outputs[i], &r);
    // Err converts to true only on failure, so a resolved item adds nothing.
    if (!e) continue;
    std::string where = "entry " + d.Name + ", outputs item " + std::to_string(i + 1);
    if (!d.Outputs[i].Path.empty()) where += " (" + shownPath(d.Outputs[i].Path) + ")";
    refusals->push_back(where + ": " + e.text);
  }
}
