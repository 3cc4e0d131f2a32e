/*
 * Refuses a fetched chain whose leaf expires no later than the installed leaf, but only when the
 * installed set is whole and its chain reads. Otherwise it lets the fetch through, and compares
 * whole-second expiries.
 */
#include "get/leaf_compare.h"

#include "crypto/cert_check.h"
#include "platform/file_replace.h"
#include "platform/platform.h"

#include <string>

namespace {

// Cap on the installed chain's bytes: a larger file fails to read, and the check is skipped.
constexpr uint64_t kChainLimit = 16u << 20;

// The installed leaf's expiry, when the set is whole and may be believed.
bool installedExpiry(const Domain& d, Instant* notAfter) {
  if (pathState(d.KeyFile) != PathState::Present || pathState(d.InfoFile) != PathState::Present ||
      plantedByOther(d.CertFile)) {
    return false;
  }
  std::string pem;
  Instant notBefore;
  return !readWholeFile(d.CertFile, &pem, kChainLimit) && chainLeafValidity(pem, &notBefore, notAfter);
}

}  // namespace

Err checkLeafNotOlder(const Domain& domain, std::string_view fetchedChain) {
  Instant installed, fetched, notBefore;
  if (!installedExpiry(domain, &installed) || !chainLeafValidity(fetchedChain, &notBefore, &fetched)) {
    return Err::ok();
  }
  // Only a strictly later expiry passes: installed 1000 s and fetched 1000 s is refused.
  if (fetched.sec > installed.sec) return Err::ok();
  return Err::of("certificate payload: the fetched certificate would replace a certificate valid until " +
                 formatRFC3339UTC(installed) + " with one valid until " + formatRFC3339UTC(fetched));
}
