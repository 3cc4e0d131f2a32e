// Certificate chains and private keys in PEM form: reading them, matching a
// key to its certificate, and the check a fetched payload must pass before
// it may replace anything. The status command reads the files on disk with
// the same functions.
#pragma once

#include "base/error.h"
#include "base/timestamp.h"

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;  // the crypto library's key

// What a chain's first certificate, its leaf, says.
struct LeafCert {
  Instant notBefore;
  Instant notAfter;
  std::string publicKeyInfo;  // the leaf's SubjectPublicKeyInfo, DER
  size_t chainLength = 0;     // certificates in the chain, the leaf included
};

// Reads a chain: one or more PEM blocks, each a certificate whose X.509 DER
// parses (structure, version, times); text outside the blocks is ignored. A
// block of another kind fails, so a key pasted into a chain is never
// installed as a world-readable file. The text of an error names the
// certificate by its position.
Err readCertChain(std::string_view pem, LeafCert* leaf);

// The validity of a chain's first certificate, read from the PEM text with
// a walk of the DER (certificateValidity() in der.h), nothing else parsed:
// cheap enough for the renewal decision of every entry in every run. False
// when the first PEM block is not a certificate whose validity reads.
bool chainLeafValidity(std::string_view pem, Instant* notBefore, Instant* notAfter);

struct PrivateKey {
  std::shared_ptr<evp_pkey_st> key;
};

// Reads a key file: exactly one unencrypted private key, as a PKCS#8
// "PRIVATE KEY", PKCS#1 "RSA PRIVATE KEY" or SEC1 "EC PRIVATE KEY" block.
// Text outside blocks and blocks that hold no private key (such as
// "EC PARAMETERS") are ignored.
Err readPrivateKey(std::string_view pem, PrivateKey* out);

// Sets *matches to whether the key's public half is the leaf's public key.
// Fails only when the leaf's public key cannot be read.
Err keyMatchesLeaf(const PrivateKey& key, const LeafCert& leaf, bool* matches);

// Whether the key's private numbers belong to its public half: for RSA,
// n = p*q, e*d = 1 mod lcm(p-1, q-1) and the CRT values; for EC, the public
// point is the private scalar times the generator; for other kinds, the
// library's pairwise check. A key that fails would match its certificate
// and still fail every handshake.
Err checkKeyConsistent(const PrivateKey& key);

// The check of a fetched chain and key: both read as above, the key matches
// the leaf and is consistent (checkKeyConsistent), the leaf's validity has
// not ended at `now`, and it begins at most one day after `now` (clocks
// differ, by less than that). The error's text starts
// with "certificate payload: ".
Err checkCertPayload(std::string_view chain, std::string_view key, Instant now);

// Whether a key and a chain are, at a glance, one pair: true when the
// chain's first certificate holds an RSA public key whose modulus and
// exponent are the key's, both read by a walk of their DER. No
// certificate is parsed, the key's private numbers are not checked, and
// false says only that the glance could not tell (another kind of key, an
// odd encoding, or a mismatch): checkCertPayload() decides then. For a
// pair looked at on every run, not for one about to be installed.
bool rsaPairAtAGlance(std::string_view chain, std::string_view key);

// What makes a key weak, or empty when nothing does: an RSA modulus below
// 2048 bits ("RSA key of 1024 bits"), an RSA exponent below 65537 ("RSA
// exponent 3"), an EC key on a curve other than P-256, P-384 and P-521
// ("EC key on curve secp256k1"). Other kinds are not judged. A note, never
// a refusal: the server decides what it issues.
std::string keyWeakness(const PrivateKey& key);
// The same for the one private key of a PEM text; empty when it does not
// read. An RSA key is judged on its DER alone, without the library's key.
std::string keyPemWeakness(std::string_view pem);

