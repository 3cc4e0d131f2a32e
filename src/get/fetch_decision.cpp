#include "get/fetch_decision.h"

#include "base/renewal.h"
#include "crypto/cert_check.h"
#include "files/details_file.h"
#include "platform/file_replace.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t kChainLimit = 16u << 20;

bool isExist(const std::string& file) { return pathState(file) != PathState::Missing; }

// The installed leaf is the truth the details file only reports: due when
// it is within the window. A chain no certificate can be read from leaves
// the decision to the details file.
bool leafDue(const std::string& chainFile, Instant now, int64_t window) {
  std::string pem;
  Instant notBefore, notAfter;
  if (readWholeFile(chainFile, &pem, kChainLimit) || !chainLeafValidity(pem, &notBefore, &notAfter)) {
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
