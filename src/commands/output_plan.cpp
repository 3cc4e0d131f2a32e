/*
 * Turns an entry's output items into files ready to stage, and compares files on disk with what
 * would be written. planOutputs resolves each item, reads a pkcs12 password through passwordOf,
 * builds the bytes and records them with the mode and attributes that stagePlannedOutput hands to
 * stageFileWith. checkOutputFile resolves and reads the same way, then asks outputMatches whether
 * the existing file holds the same material; anyOutputDiffers folds that over all of an entry's
 * items. keyBearingPaths works from the configuration alone, listing every configured path that
 * would hold a private key.
 */
#include "commands/output_plan.h"

#include "crypto/cert_outputs.h"
#include "files/trust_rule.h"
#include "platform/platform.h"

namespace {

// A password fits in far less; the limit keeps a device named by mistake
// from being read. An output is read up to the largest reply accepted.
constexpr uint64_t kPasswordLimit = 64u << 10;
// 16 MiB: a larger existing output fails the read in checkOutputFile, which anyOutputDiffers
// counts as differing.
constexpr uint64_t kOutputLimit = 16u << 20;

std::string named(const ResolvedOutput& r, const std::string& what) {
  return "output " + r.path + " (" + outputFormatName(r.format) + "): " + what;
}

// Only pkcs12 takes a password; for any other format this returns ok with the password cleared to
// empty.
Err passwordOf(const ResolvedOutput& r, std::string* password) {
  password->clear();
  if (r.format != OutputFormat::Pkcs12) return Err::ok();
  if (Err e = readOutputPassword(r.passwordFile, password))
    return Err::of(named(r, "passwordfile: " + e.text));
  return Err::ok();
}

}  // namespace

Err readOutputPassword(const std::string& file, std::string* password) {
  // The password protects the key: a file others could change (or swap
  // for a link to another secret) is refused as the configuration is.
  if (Err e = trustSideFile("the password file " + file, file)) return e;
  std::string content;
  if (Err e = readWholeFile(file, &content, kPasswordLimit)) return e;
  // Only the first line counts: "abc\r\nrest" becomes "abc", and a file with no newline is taken
  // whole.
  size_t end = content.find('\n');
  if (end != std::string::npos) content.resize(end);
  if (!content.empty() && content.back() == '\r') content.pop_back();
  *password = std::move(content);
  return Err::ok();
}

Err planOutputs(const Domain& d, std::string_view chain, std::string_view key,
                std::vector<PlannedOutput>* out) {
  // Built locally and moved to *out only after every item succeeds, so a failing item leaves *out
  // untouched.
  std::vector<PlannedOutput> plan;
  for (const OutputItem& item : d.Outputs) {
    ResolvedOutput r;
    if (Err e = resolveOutput(item, &r)) return Err::of("output " + item.Path + ": " + e.text);
    std::string password;
    if (Err e = passwordOf(r, &password)) return e;
    BuiltOutput built;
    if (Err e = buildOutput(r.format, chain, key, d.Name, password, &built))
      return Err::of(named(r, e.text));
    PlannedOutput o;
    o.path = r.path;
    o.format = r.format;
    o.bytes = std::move(built.bytes);
    o.newMode = defaultOutputMode(r.format);
    o.attrs = r.attrs;
    // Marked secret whenever the format holds the private key, whatever the item itself sets.
    o.attrs.secret = outputHoldsKey(r.format);
    o.emptyChain = built.emptyChain;
    plan.push_back(std::move(o));
  }
  *out = std::move(plan);
  return Err::ok();
}

std::vector<std::string> keyBearingPaths(const std::vector<Domain>& entries) {
  std::vector<std::string> paths;
  for (const Domain& d : entries) {
    if (!d.KeyFile.empty()) paths.push_back(d.KeyFile);
    for (const OutputItem& item : d.Outputs) {
      OutputFormat f;
      // An item whose format does not parse is skipped rather than failing, since this list is
      // read from configuration only.
      bool key = !item.Path.empty() && parseOutputFormat(item.Format, &f) && outputHoldsKey(f);
      if (key) paths.push_back(item.Path);
    }
  }
  return paths;
}

Err stagePlannedOutput(const PlannedOutput& o, StagedFile* out) {
  return stageFileWith(o.path, o.bytes, o.newMode, o.attrs, out);
}

Err checkOutputFile(const Domain& d, const OutputItem& item, std::string_view chain,
                    std::string_view key, OutputState* state) {
  ResolvedOutput r;
  if (Err e = resolveOutput(item, &r)) return Err::of("output " + item.Path + ": " + e.text);
  if (pathState(r.path) == PathState::Missing) {
    *state = OutputState::Missing;
    return Err::ok();
  }
  std::string existing, password;
  if (Err e = readWholeFile(r.path, &existing, kOutputLimit)) return Err::of(named(r, e.text));
  if (Err e = passwordOf(r, &password)) return e;
  bool same = false;
  if (Err e = outputMatches(r.format, existing, chain, key, d.Name, password, &same))
    return Err::of(named(r, e.text));
  *state = same ? OutputState::Same : OutputState::Differs;
  return Err::ok();
}

bool anyOutputDiffers(const Domain& d, std::string_view chain, std::string_view key) {
  for (const OutputItem& item : d.Outputs) {
    OutputState st = OutputState::Differs;
    // Stops at the first item that errors, is missing or differs; an entry with no outputs gives
    // false.
    if (checkOutputFile(d, item, chain, key, &st) || st != OutputState::Same) return true;
  }
  return false;
}
