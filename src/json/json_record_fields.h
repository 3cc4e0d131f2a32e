// The field tables behind the record decoders: which member fills what, and
// the names the error texts use. Both JSON readers take these tables, so
// tests can drive either reader on the same records.
#pragma once

#include "json/json_bind.h"
#include "models.h"

#include <vector>

JsonTarget resultTarget(Result* r);
JsonTarget domainDataTarget(DomainData* d);
// Safety bounds of the server's list, so a reply within the body cap of
// millions of empty items cannot cost the host hundreds of megabytes of
// records: past them the read stops with "json: the list holds more than
// 100000 names" (or "... 500000 host names", counted over the list).
constexpr size_t kMaxListedNames = 100000;
constexpr size_t kMaxListedHosts = 500000;
JsonTarget sdomainListTarget(std::vector<SDomain>* list);
// Fills notAfter and hasNotAfter; `present` is the caller's to decide.
JsonTarget certInfoTarget(CertInfoText* c);
