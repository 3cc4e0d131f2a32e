// The get family: the renewal rule, the request for one entry's material
// and the safe replacement of its three files.
#pragma once

#include "base/error.h"
#include "base/timestamp.h"
#include "models.h"

#include <cstdint>
#include <string>

// True when `file` counts as present: anything but "does not exist".
bool isExist(const std::string& file);

// Whether the entry's material must be fetched at `now`: a missing file, an
// unreadable or undecodable details file, or less than `window` seconds
// (the renewal window) left.
bool needsFetch(const Domain& domain, Instant now, int64_t window = 7 * 24 * 3600);

// The request address for `name`: Server + "/api/v1/cert?name=" + the name
// percent-encoded + "&token=" + the encrypted token.
std::string certRequestUrl(const std::string& server, const std::string& name,
                           const std::string& encryptToken);

// Fetches and decodes one entry's payload. A payload lacking one of its
// three members, or with an empty one, is an error: it must never blank a
// working key; so is one whose chain and key fail the certificate check.
// Fatal stop when no token can be made or the reply's data cannot be
// decrypted: no other entry could fare better.
Err doGetCert(const std::string& name, DomainData* out);

// Fetches `domain` (when forced or due) and writes its files. A failed
// fetch is reported and noted for the exit status; the run goes on.
void getCert(const Domain& domain, bool isForceGet);
void getCertAll();

// The `get` command: `get` and `get -f` ask for one entry, `get all` and
// `get all -f` take every entry. Then the reload commands of the entries
// whose chain or key changed run (reload.h).
void onGet();

// True when a fetch failed during the run.
bool anyFetchFailed();
// True when a reload command failed during the run.
bool anyReloadFailed();
// True when the word after "get" named no form: the note is printed, nothing
// is fetched, and a cron line with a typo must not pass for a success.
bool getWordRefused();

// Creates the missing directory of `file`, announcing it; fatal on failure.
void mkFileDir(const std::string& file);

// Writes the three files: all staged beside their targets first, then
// renamed into place (chain, key, details). Fatal on failure, leaving every
// old file as it was.
void writeCert(const Domain& domain, const DomainData& data);
