/*
 * Builds the bytes of each output file format from a PEM chain and key, and tells whether a file
 * already on disk holds what would be built. The chain is first split into certificate DERs, leaf
 * first; each format then passes the PEM through, joins key and chain, re-encodes single
 * certificates, takes the leaf's DER, or has the library build a PKCS#12 file. Matching compares
 * the built bytes with the existing ones, except for PKCS#12: a fresh build draws new random
 * salts, so the existing file is opened with the password and its contents are compared instead.
 */
#include "crypto/cert_outputs.h"

#include "base/encoding.h"
#include "crypto/cert_check.h"
#include "crypto/pem.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Stack = std::unique_ptr<STACK_OF(X509), StackFree>;

struct Pkcs12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;

// The DER of each certificate of the chain, leaf first.
Err chainDers(std::string_view chain, std::vector<std::string>* out) {
  std::vector<PemBlock> blocks;
  if (Err e = readPemBlocks(chain, &blocks)) return Err::of("the chain: " + e.text);
  if (blocks.empty()) return Err::of("the chain holds no PEM certificate");
  // Any block that is not a certificate fails the whole chain, so every format refuses such a
  // chain, even those that copy the chain text as it is.
  for (PemBlock& b : blocks) {
    if (b.label != "CERTIFICATE") return Err::of("the chain holds a " + b.label + " block");
    out->push_back(std::move(b.der));
  }
  return Err::ok();
}

std::string pemOf(const std::string& der) {
  std::string b64 = base64Encode(der);
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  // Base64 is wrapped at 64 characters a line; a 1000-byte DER gives 1336 characters, so 20 full
  // lines and one of 56.
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END CERTIFICATE-----\n";
}

// `a` then `b`, with a line feed between when `a` does not end in one.
std::string joined(std::string_view a, std::string_view b) {
  std::string out(a);
  // An empty `a` gets no line feed, so joining an empty key to a chain yields the chain alone.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out.append(b);
}

X509Ptr certOf(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // A null pointer stands for DER that does not parse; callers turn it into an error.
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::string derOf(X509* x) {
  unsigned char* buf = nullptr;
  int n = i2d_X509(x, &buf);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return out;
}

Err buildPkcs12(const std::vector<std::string>& ders, std::string_view key,
                const std::string& name, const std::string& password, std::string* out) {
  PrivateKey pk;
  if (Err e = readPrivateKey(key, &pk)) return e;
  // ders[0] exists because chainDers fails on a chain without blocks.
  X509Ptr leaf = certOf(ders[0]);
  X509Stack rest(sk_X509_new_null());
  if (!leaf || !rest) return Err::of("the chain's leaf does not parse");
  for (size_t i = 1; i < ders.size(); ++i) {
    X509Ptr c = certOf(ders[i]);
    // When the push fails, `c` still owns the certificate and frees it; release only after the
    // stack holds it, since the stack's deleter frees its members.
    if (!c || !sk_X509_push(rest.get(), c.get()))
      return Err::of("certificate " + std::to_string(i + 1) + " of the chain does not parse");
    c.release();
  }
  // Zeros ask for the library's defaults: AES-256-CBC under PBKDF2 for both
  // bags, its iteration count, a SHA-256 MAC.
  Pkcs12Ptr p12(PKCS12_create_ex(password.c_str(), name.c_str(), pk.key.get(), leaf.get(),
                                 rest.get(), 0, 0, 0, 0, 0, nullptr, nullptr));
  unsigned char* buf = nullptr;
  int n = p12 ? i2d_PKCS12(p12.get(), &buf) : -1;
  // The queue is emptied on success and on failure alike, so no stale library error reaches a
  // later libraryReason().
  ERR_clear_error();
  if (n <= 0) return Err::of("cannot build the PKCS#12 file");
  out->assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return Err::ok();
}

// Whether the PKCS#12 file `existing` opens with `password` and holds the
// leaf, the other certificates and the key of `ders` and `key`.
Err pkcs12Matches(std::string_view existing, const std::vector<std::string>& ders,
                  std::string_view key, const std::string& name, const std::string& password,
                  bool* matches) {
  *matches = false;
  PrivateKey pk;
  if (Err e = readPrivateKey(key, &pk)) return e;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(existing.data());
  Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(existing.size())));
  EVP_PKEY* gotKey = nullptr;
  X509* gotLeaf = nullptr;
  STACK_OF(X509)* gotRest = nullptr;
  bool opened = p12 && PKCS12_parse(p12.get(), password.c_str(), &gotKey, &gotLeaf, &gotRest);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> keyHold(gotKey, EVP_PKEY_free);
  X509Ptr leafHold(gotLeaf);
  X509Stack restHold(gotRest);
  ERR_clear_error();
  // A file that does not open with this password, or lacks a key or a leaf, is reported as a
  // mismatch with success, not as an error.
  if (!opened || !gotKey || !gotLeaf) return Err::ok();
  std::vector<std::string> rest;
  for (int i = 0; gotRest && i < sk_X509_num(gotRest); ++i)
    rest.push_back(derOf(sk_X509_value(gotRest, i)));
  std::vector<std::string> want(ders.begin() + 1, ders.end());
  // Sorting both lists makes the order of the other certificates in the file irrelevant; only the
  // same set counts.
  std::sort(rest.begin(), rest.end());
  std::sort(want.begin(), want.end());
  int aliasLen = 0;
  // The friendly name is the leaf's alias, which PKCS12_create_ex sets from `name`, so a changed
  // name also counts as a mismatch.
  const unsigned char* alias = X509_alias_get0(gotLeaf, &aliasLen);
  std::string gotName = alias ? std::string(reinterpret_cast<const char*>(alias),
                                            static_cast<size_t>(aliasLen))
                              : std::string();
  *matches = derOf(gotLeaf) == ders[0] && rest == want && gotName == name &&
             EVP_PKEY_eq(gotKey, pk.key.get()) == 1;
  ERR_clear_error();
  return Err::ok();
}

}  // namespace

Err buildOutput(OutputFormat format, std::string_view chain, std::string_view key,
                const std::string& name, const std::string& password, BuiltOutput* out) {
  BuiltOutput b;
  std::vector<std::string> ders;
  if (Err e = chainDers(chain, &ders)) return e;
  switch (format) {
    case OutputFormat::Fullchain: b.bytes = chain; break;
    case OutputFormat::Key: b.bytes = key; break;
    case OutputFormat::Cert: b.bytes = pemOf(ders[0]); break;
    case OutputFormat::Chain:
      for (size_t i = 1; i < ders.size(); ++i) b.bytes += pemOf(ders[i]);
      // A chain holding only the leaf gives empty bytes, flagged by emptyChain for the caller.
      b.emptyChain = ders.size() == 1;
      break;
    case OutputFormat::Combined: b.bytes = joined(key, chain); break;
    case OutputFormat::CombinedCertFirst: b.bytes = joined(chain, key); break;
    case OutputFormat::Der: b.bytes = ders[0]; break;
    case OutputFormat::Pkcs12:
      if (Err e = buildPkcs12(ders, key, name, password, &b.bytes)) return e;
      break;
  }
  *out = std::move(b);
  return Err::ok();
}

Err outputMatches(OutputFormat format, std::string_view existing, std::string_view chain,
                  std::string_view key, const std::string& name, const std::string& password,
                  bool* matches) {
  // PKCS#12 takes its own path because building it again never reproduces the existing bytes.
  if (format == OutputFormat::Pkcs12) {
    std::vector<std::string> ders;
    if (Err e = chainDers(chain, &ders)) return e;
    return pkcs12Matches(existing, ders, key, name, password, matches);
  }
  BuiltOutput b;
  if (Err e = buildOutput(format, chain, key, name, password, &b)) return e;
  *matches = b.bytes == existing;
  return Err::ok();
}
