#include "get/fetch_decision.h"

#include "base/renewal.h"
#include "commands/output_plan.h"
#include "crypto/cert_check.h"
#include "crypto/digest.h"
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
// the decision to the details file (*readable false).
bool leafDue(const std::string& pem, Instant now, int64_t window, bool* readable) {
  Instant notBefore, notAfter;
  *readable = chainLeafValidity(pem, &notBefore, &notAfter);
  return *readable && renewalDue(notAfter, now, window);
}

// Whether the pair hashes to what this tool installed: a compare of two
// digests instead of a parse, on every run of every entry.
bool installedByUs(const EntryRecord* installed, const DiskPayload& disk) {
  return installed != nullptr && !installed->chainSha256.empty() && !installed->keySha256.empty() &&
         sha256Hex(disk.chain) == installed->chainSha256 && sha256Hex(disk.key) == installed->keySha256;
}

// The checks of a set that is up to date by time (see needsFetch).
FetchDecision judgeInstalledSet(const Domain& domain, Instant now, bool leafReadable,
                                const EntryRecord* installed, DiskPayload* disk) {
  bool outputs = !domain.Outputs.empty();
  if (!leafReadable && !outputs) return FetchDecision::UpToDate;
  if (Err e = readWholeFile(domain.KeyFile, &disk->key, kPayloadLimit)) {
    disk->why = e.text;
    return FetchDecision::Repair;
  }
  bool trusted = installedByUs(installed, *disk);
  // Not known: the everyday RSA pair is matched at a glance, anything else
  // goes through the whole payload check, which also words the trouble.
  if (!trusted && !rsaPairAtAGlance(disk->chain, disk->key)) {
    if (Err e = checkCertPayload(disk->chain, disk->key, now)) {
      disk->why = e.text;
      return FetchDecision::Repair;
    }
  }
  if (!outputs || !anyOutputDiffers(domain, disk->chain, disk->key)) return FetchDecision::UpToDate;
  if (trusted) return FetchDecision::Outputs;
  disk->why = "an output is missing or stale, and the chain and key on disk are not the ones last installed";
  return FetchDecision::Repair;
}

}  // namespace

FetchDecision needsFetch(const Domain& domain, bool forced, Instant now, int64_t window,
                         CommitRecord* record, const EntryRecord* installed, DiskPayload* disk) {
  if (forced) return FetchDecision::Forced;
  if (!isExist(domain.CertFile) || !isExist(domain.KeyFile) || !isExist(domain.InfoFile)) {
    return FetchDecision::Due;
  }
  // What another user could have put there is not read at all.
  if (plantedByOther(domain.InfoFile) || plantedByOther(domain.CertFile)) return FetchDecision::Due;
  DetailsFile details = readDetailsFile(domain.InfoFile);
  if (!details.present || renewalDue(details.notAfter, now, window)) return FetchDecision::Due;
  DiskPayload local;
  if (disk == nullptr) disk = &local;
  bool leafReadable = false;
  if (!readWholeFile(domain.CertFile, &disk->chain, kPayloadLimit) &&
      leafDue(disk->chain, now, window, &leafReadable)) {
    return FetchDecision::Due;
  }
  if (replacementInterrupted(record, domain)) return FetchDecision::Interrupted;
  return judgeInstalledSet(domain, now, leafReadable, installed, disk);
}
