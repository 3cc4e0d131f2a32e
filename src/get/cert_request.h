// The request of one entry's material from the server.
#pragma once

#include "base/error.h"
#include "models.h"
#include "net/http_url.h"

#include <string>

// The request address for `name`: Server + "/api/v1/cert?name=" + the name
// percent-encoded + "&token=" + the encrypted token.
std::string certRequestUrl(const std::string& server, const std::string& name,
                           const std::string& encryptToken);

// How a request ended. NoToken and Undecryptable concern every entry
// alike (the configured key, the server's encryption); Failed only this one.
enum class CertFailure { None, Failed, NoToken, Undecryptable };

// Fetches and decodes `name`'s payload from the configured server. A
// payload lacking one of its three members, or with an empty one, is an
// error: it must never blank a working key; so is one whose chain and key
// fail the certificate check. On failure `err` holds the text. `checked`
// carries the server address's check from one request to the next.
CertFailure doGetCert(const std::string& name, CheckedBase* checked, DomainData* out, Err* err);
