// The field tables behind the record decoders: which member fills what, and
// the names the error texts use. Both JSON readers take these tables, so
// tests can drive either reader on the same records.
#pragma once

#include "json/json_bind.h"
#include "models.h"

#include <vector>

JsonTarget resultTarget(Result* r);
JsonTarget domainDataTarget(DomainData* d);
JsonTarget sdomainListTarget(std::vector<SDomain>* list);
// Fills notAfter and hasNotAfter; `present` is the caller's to decide.
JsonTarget certInfoTarget(CertInfoText* c);
