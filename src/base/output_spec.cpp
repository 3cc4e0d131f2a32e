#include "base/output_spec.h"

#include "platform/platform.h"

namespace {

struct FormatName {
  OutputFormat format;
  const char* name;
};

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

std::string formatList() {
  std::string s;
  for (const FormatName& f : kFormats) s += std::string(s.empty() ? "" : ", ") + f.name;
  return s;
}

// A decimal id below 2^32 - 1 (the value chown reserves for "unchanged").
bool parseId(std::string_view s, uint32_t* id) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v >= 0xFFFFFFFFu) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

// An account's name first, as chown(1) does; then a number.
bool resolveAccount(const std::string& text, bool group, uint32_t* id) {
  if (group ? groupIdByName(text, id) : userIdByName(text, id)) return true;
  return parseId(text, id);
}

// Three or four octal digits ("640", "0640"), at most 0777: an output has
// no use for the set-id and sticky bits.
bool parseMode(std::string_view s, unsigned* mode) {
  if (s.size() < 3 || s.size() > 4) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '7') return false;
    v = v * 8 + static_cast<unsigned>(c - '0');
  }
  if (v > 0777) return false;
  *mode = v;
  return true;
}

}  // namespace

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

Err resolveOutput(const OutputItem& item, ResolvedOutput* out) {
  ResolvedOutput r;
  if (item.Path.empty()) return Err::of("path is missing");
  r.path = item.Path;
  if (item.Format.empty()) return Err::of("format is missing (one of " + formatList() + ")");
  if (!parseOutputFormat(item.Format, &r.format))
    return Err::of("unknown format \"" + item.Format + "\" (one of " + formatList() + ")");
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
    r.attrs.setMode = parseMode(item.Mode, &r.attrs.mode);
    if (!r.attrs.setMode)
      return Err::of("mode \"" + item.Mode + "\" is not three or four octal digits up to 0777");
  }
  *out = std::move(r);
  return Err::ok();
}

Err checkEntryOutputs(const Domain& d) {
  for (size_t i = 0; i < d.Outputs.size(); ++i) {
    ResolvedOutput r;
    Err e = resolveOutput(d.Outputs[i], &r);
    if (!e) continue;
    std::string where = "entry " + d.Name + ", outputs item " + std::to_string(i + 1);
    if (!d.Outputs[i].Path.empty()) where += " (" + d.Outputs[i].Path + ")";
    return Err::of(where + ": " + e.text);
  }
  return Err::ok();
}
