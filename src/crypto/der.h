// Strict DER reading of a PKCS#1 RSAPublicKey. The library parsers accept
// far too much (trailing bytes, padded integers, negative moduli), so the
// few DER rules needed here are checked by hand.
#pragma once

#include "error.h"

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
