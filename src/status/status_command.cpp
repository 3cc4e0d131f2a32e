#include "status/status_command.h"

#include "base/renewal.h"
#include "config.h"
#include "console/console.h"
#include "crypto/cert_check.h"
#include "files/details_file.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "variable.h"

#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kPrometheusOption = "--prometheus=";
// A chain or key file is read up to the largest reply talven accepts.
constexpr uint64_t kPemLimit = 16u << 20;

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
  DetailsFile details = readDetailsFile(d.InfoFile);
  const std::string& detailsProblem = details.problem;
  bool detailsOk = details.present && details.hasExpiry;
  if (!chainErr) {
    st.hasExpiry = true;
    st.notAfter = leaf.notAfter;
  } else if (detailsOk) {
    st.hasExpiry = true;
    st.notAfter = details.notAfter;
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

bool onStatus() {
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
    // Replaced whole, so the collector never reads half a file.
    if (Err e = replaceFile(promPath, statusPrometheus(all), 0644)) fatal("status: " + e.text);
  } else {
    for (const std::string& line : statusLines(all)) printText(line);
  }
  return allOk;
}
