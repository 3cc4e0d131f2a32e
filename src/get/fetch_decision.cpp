#include "get/fetch_decision.h"

#include "base/renewal.h"
#include "files/details_file.h"
#include "platform/platform.h"

namespace {

bool isExist(const std::string& file) { return pathState(file) != PathState::Missing; }

}  // namespace

FetchDecision needsFetch(const Domain& domain, bool forced, Instant now, int64_t window,
                         CommitRecord* record) {
  if (forced) return FetchDecision::Forced;
  if (!isExist(domain.CertFile) || !isExist(domain.KeyFile) || !isExist(domain.InfoFile)) {
    return FetchDecision::Due;
  }
  DetailsFile details = readDetailsFile(domain.InfoFile);
  if (!details.present || renewalDue(details.notAfter, now, window)) return FetchDecision::Due;
  return replacementInterrupted(record, domain) ? FetchDecision::Interrupted : FetchDecision::UpToDate;
}
