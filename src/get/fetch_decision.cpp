#include "get/fetch_decision.h"

#include "base/renewal.h"
#include "commands/output_plan.h"
#include "console/console.h"
#include "crypto/cert_check.h"
#include "files/details_file.h"
#include "platform/file_replace.h"
#include "platform/platform.h"

namespace {

bool isExist(const std::string& file) { return pathState(file) != PathState::Missing; }

// A chain or key file is far smaller; the limit keeps a device named by
// mistake from being read.
constexpr uint64_t kPayloadLimit = 16u << 20;

// The installed leaf is the truth the details file only reports: due when
// it is within the window. A chain no certificate can be read from leaves
// the decision to the details file.
bool leafDue(const std::string& chainFile, Instant now, int64_t window) {
  std::string pem;
  Instant notBefore, notAfter;
  if (readWholeFile(chainFile, &pem, kPayloadLimit) || !chainLeafValidity(pem, &notBefore, &notAfter)) {
    return false;
  }
  return renewalDue(notAfter, now, window);
}

}  // namespace

FetchDecision needsFetch(const Domain& domain, bool forced, Instant now, int64_t window,
                         CommitRecord* record) {
  if (forced) return FetchDecision::Forced;
  if (!isExist(domain.CertFile) || !isExist(domain.KeyFile) || !isExist(domain.InfoFile)) {
    return FetchDecision::Due;
  }
  // What another user could have put there is not read at all.
  if (plantedByOther(domain.InfoFile) || plantedByOther(domain.CertFile)) return FetchDecision::Due;
  DetailsFile details = readDetailsFile(domain.InfoFile);
  if (!details.present || renewalDue(details.notAfter, now, window)) return FetchDecision::Due;
  if (leafDue(domain.CertFile, now, window)) return FetchDecision::Due;
  return replacementInterrupted(record, domain) ? FetchDecision::Interrupted : FetchDecision::UpToDate;
}

bool outputsFromDisk(const Domain& domain, Instant now, DiskPayload* disk) {
  if (domain.Outputs.empty()) return false;
  Err e = readWholeFile(domain.CertFile, &disk->chain, kPayloadLimit);
  if (!e) e = readWholeFile(domain.KeyFile, &disk->key, kPayloadLimit);
  if (!e && !anyOutputDiffers(domain, disk->chain, disk->key)) return false;
  if (!e) e = checkCertPayload(disk->chain, disk->key, now);
  if (e) {
    logText("the outputs of " + domain.Name + " wait for the next fetch: " + e.text);
    return false;
  }
  return true;
}
