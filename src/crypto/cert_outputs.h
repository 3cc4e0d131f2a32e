// The forms an entry's chain and key are written in besides its own three
// files: PEM pieces and concatenations, DER, and PKCS#12. Pure: bytes in,
// bytes out; the files themselves are someone else's.
#pragma once

#include "base/error.h"
#include "base/output_spec.h"

#include <string>
#include <string_view>

// What one output holds, built from a chain (PEM, leaf first, as served)
// and its key (PEM, as served) that passed the payload check.
struct BuiltOutput {
  std::string bytes;
  bool emptyChain = false;  // format chain of a chain with the leaf alone: no bytes
};

// The bytes of `format`:
// - fullchain: the chain as served; key: the key as served;
// - cert: the leaf alone, chain: the certificates after it (PEM, re-encoded
//   from their DER in 64-column lines);
// - combined: the key then the chain; combined-cert-first: the chain then
//   the key (a line feed between them when the first lacks one);
// - der: the leaf's DER;
// - pkcs12: leaf, the rest of the chain and the key, encrypted with
//   `password` by the library's defaults (AES-256-CBC under PBKDF2, a
//   SHA-256 MAC), the leaf and key carrying the friendly name `name`.
//   A random salt and IV make each build's bytes differ.
Err buildOutput(OutputFormat format, std::string_view chain, std::string_view key,
                const std::string& name, const std::string& password, BuiltOutput* out);

// Whether `existing`, the bytes of an output file, holds what buildOutput()
// would put there: the same bytes for every format but pkcs12, whose file
// must open with `password` and hold the same leaf, the same other
// certificates (in any order), the same key and the friendly name `name`.
// A file that does not read is simply no match; errors are for a chain or
// key that does not read.
Err outputMatches(OutputFormat format, std::string_view existing, std::string_view chain,
                  std::string_view key, const std::string& name, const std::string& password,
                  bool* matches);
