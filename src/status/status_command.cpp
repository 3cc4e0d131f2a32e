#include "status/status_command.h"

#include "base/renewal.h"
#include "config.h"
#include "console/console.h"
#include "crypto/cert_check.h"
#include "json/json_record.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "variable.h"

#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kPrometheusOption = "--prometheus=";
// The limits of what is read: a details file as the get family reads it;
// a chain or key file up to the largest reply talven accepts.
constexpr uint64_t kDetailsLimit = 1u << 20;
constexpr uint64_t kPemLimit = 16u << 20;

bool notAllOk = false;

// The details file's expiry, or false when it has none that reads.
bool detailsExpiry(const std::string& file, Instant* notAfter, std::string* problem) {
  std::string content;
  if (Err e = readWholeFile(file, &content, kDetailsLimit)) {
    *problem = e.text;
    return false;
  }
  Err ignored;
  CertInfoText info = decodeCertInfo(content, &ignored);
  if (!info.present) {
    *problem = "the details file is not a JSON record";
    return false;
  }
  return info.hasNotAfter && parseRFC3339(info.notAfter, notAfter);
}

Err readChainFile(const std::string& file, LeafCert* leaf) {
  std::string pem;
  if (Err e = readWholeFile(file, &pem, kPemLimit)) return e;
  return readCertChain(pem, leaf);
}

Err readKeyFile(const std::string& file, PrivateKey* key) {
  std::string pem;
  if (Err e = readWholeFile(file, &pem, kPemLimit)) return e;
  return readPrivateKey(pem, key);
}

// Appends `more` to a "; "-separated list of problems.
void note(std::string* detail, const std::string& more) {
  if (!detail->empty()) *detail += "; ";
  *detail += more;
}

}  // namespace

EntryStatus entryStatus(const Domain& d, Instant now, int64_t window) {
  EntryStatus st;
  st.name = d.Name;
  std::string missing, unreadable;
  const std::pair<const char*, const std::string*> files[] = {
      {"certfile", &d.CertFile}, {"keyfile", &d.KeyFile}, {"infofile", &d.InfoFile}};
  for (const auto& [key, path] : files) {
    if (pathState(*path) == PathState::Missing) note(&missing, std::string("no ") + key + " " + *path);
  }

  LeafCert leaf;
  Err chainErr = readChainFile(d.CertFile, &leaf);
  PrivateKey key;
  Err keyErr = readKeyFile(d.KeyFile, &key);
  std::string detailsProblem;
  Instant detailsNotAfter;
  bool detailsOk = detailsExpiry(d.InfoFile, &detailsNotAfter, &detailsProblem);
  if (!chainErr) {
    st.hasExpiry = true;
    st.notAfter = leaf.notAfter;
  } else if (detailsOk) {
    st.hasExpiry = true;
    st.notAfter = detailsNotAfter;
  }
  if (st.hasExpiry) st.daysLeft = daysLeft(st.notAfter, now);
  if (!chainErr && !keyErr) {
    bool matches = false;
    Err e = keyMatchesLeaf(key, leaf, &matches);
    if (e) chainErr = e;
    else st.keyMatches = matches ? KeyMatch::Yes : KeyMatch::No;
  }

  if (!missing.empty()) {
    st.state = EntryState::Missing;
    st.detail = missing;
    return st;
  }
  if (chainErr) note(&unreadable, "certfile: " + chainErr.text);
  if (keyErr) note(&unreadable, "keyfile: " + keyErr.text);
  if (!detailsProblem.empty()) note(&unreadable, "infofile: " + detailsProblem);
  if (!unreadable.empty()) {
    st.state = EntryState::Unreadable;
    st.detail = unreadable;
  } else if (st.keyMatches == KeyMatch::No) {
    st.state = EntryState::Mismatch;
    st.detail = "the key does not match the certificate";
  } else if (st.notAfter.sec < now.sec) {
    st.state = EntryState::Expired;
    st.detail = "expired";
  } else if (renewalDue(st.notAfter, now, window)) {
    st.state = EntryState::Due;
    st.detail = "inside the renewal window";
  }
  return st;
}

void onStatus() {
  // Only the word after "status" is looked at, like the other commands.
  std::string option = processArgs.size() > 2 ? processArgs[2] : std::string();
  std::string promPath;
  bool json = option == "--json";
  bool prometheus = option == "--prometheus";
  if (option.rfind(kPrometheusOption, 0) == 0) {
    promPath = option.substr(kPrometheusOption.size());
    if (promPath.empty()) fatal("status: --prometheus= needs a file path");
    prometheus = true;
  }
  if (!option.empty() && !json && !prometheus) {
    fatal("status: unknown option " + option + "; use --json, --prometheus or --prometheus=PATH");
  }

  WallTime wall = wallNow();
  const Instant now{wall.sec, wall.nsec};
  const int64_t window = configuredRenewWindow();
  std::vector<EntryStatus> all;
  bool allOk = true;
  for (const Domain& d : clientConfig.Domains) {
    all.push_back(entryStatus(d, now, window));
    allOk = allOk && all.back().state == EntryState::Ok;
  }

  if (json) {
    printText(statusJson(all));
  } else if (prometheus && promPath.empty()) {
    printText(statusPrometheus(all));
  } else if (prometheus) {
    // Replaced whole, so the collector never reads half a file; a new file
    // is 0644 whatever the umask, so a collector running as another user
    // can read it.
    if (Err e = replaceFile(promPath, statusPrometheus(all), 0644 | kModeAsGiven)) fatal("status: " + e.text);
  } else {
    for (const std::string& line : statusLines(all)) printText(line);
  }
  notAllOk = !allOk;
}

bool anyEntryNotOk() { return notAllOk; }
