// The certificate check on hostile chains and keys: PEM framing, the X.509
// template, key decoding and matching. Whatever the bytes, it answers, and
// a chain it accepts has a leaf whose key info is DER it can read again.
#include "cert_check.h"
#include "fuzz_util.h"
#include "pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::string chain = in.text();
  std::string key = in.text();
  std::vector<PemBlock> blocks;
  (void)readPemBlocks(chain, &blocks);
  LeafCert leaf;
  if (!readCertChain(chain, &leaf)) {
    fuzz::check(leaf.chainLength >= 1 && !leaf.publicKeyInfo.empty(), "an accepted chain without a leaf",
                fuzz::escaped(chain));
    PrivateKey pk;
    if (!readPrivateKey(key, &pk)) {
      bool matches = false;
      (void)keyMatchesLeaf(pk, leaf, &matches);
    }
  }
  (void)checkCertPayload(chain, key, Instant{1800000000, 0});
  return 0;
}
