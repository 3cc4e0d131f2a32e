// Strict DER reading of RSA keys. For a PKCS#1 RSAPublicKey: The library parsers accept
// far too much (trailing bytes, padded integers, negative moduli), so the
// few DER rules needed here are checked by hand. Also the one walk to a
// certificate's validity that the renewal decision needs on every run.
#pragma once

#include "base/error.h"
#include "base/timestamp.h"

#include <string>
#include <string_view>

// A parsed RSA public key: big-endian magnitudes without leading zeros.
struct RsaPublicKey {
  std::string modulus;
  std::string exponent;
};

// Strict DER parse of a PKCS#1 RSAPublicKey (SEQUENCE of two INTEGERs).
// Refuses malformed or non-minimal DER, trailing bytes, zero or negative
// values and an exponent above 2^31-1; a SubjectPublicKeyInfo key is refused
// with a text that names that form.
Err parseRSAPublicKey(std::string_view der, RsaPublicKey* out);

// The RSA public key of a SubjectPublicKeyInfo whose algorithm is
// rsaEncryption with NULL parameters, strictly in DER: true with *out set.
// False for any other key type or any deviation from DER.
bool rsaKeyOfPublicKeyInfo(std::string_view der, RsaPublicKey* out);

// The private numbers of a two-prime RSA key, big-endian magnitudes.
struct RsaPrivateNumbers {
  std::string d, p, q, dp, dq, qinv;  // dp = d mod (p-1), qinv = q^-1 mod p
};

// The public half (modulus and exponent) of an RSA private key in DER:
// `pkcs8` a PrivateKeyInfo (version 0, rsaEncryption with NULL parameters,
// no attributes) holding the key, else a bare PKCS#1 RSAPrivateKey. Only a
// two-prime key (version 0) with nine positive, minimally encoded integers
// is taken: true with *out set, and *numbers when given; false for
// anything else. The private numbers are checked for form only, never for
// consistency (cert_check does that).
bool rsaPublicHalfOfPrivateKey(std::string_view der, bool pkcs8, RsaPublicKey* out,
                               RsaPrivateNumbers* numbers = nullptr);

// The validity of an X.509 Certificate in DER, found by walking
// Certificate -> TBSCertificate -> validity and skipping the fields before
// it, without parsing the rest: true with both times set. Each time is a
// UTCTime "YYMMDDHHMMSSZ" (years 1950-2049) or a GeneralizedTime
// "YYYYMMDDHHMMSSZ"; any other form or malformed DER on the way is false.
bool certificateValidity(std::string_view der, Instant* notBefore, Instant* notAfter);

// The SubjectPublicKeyInfo of an X.509 Certificate in DER, the whole
// element, found by the same walk: true with *publicKeyInfo pointing into
// `der`. The key itself is not read.
bool certificatePublicKeyInfo(std::string_view der, std::string_view* publicKeyInfo);
