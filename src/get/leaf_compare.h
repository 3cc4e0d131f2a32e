// Whether a fetched chain is better than the one installed: a renewal must
// never install a leaf that expires no later than the working one.
#pragma once

#include "base/error.h"
#include "models.h"

#include <string_view>

// Ok unless `domain`'s installed set is whole (chain, key and details
// present, the chain's leaf readable and not a file another user could
// have planted) and the leaf of `fetchedChain` expires no later than the
// installed leaf; then the error "certificate payload: the fetched
// certificate would replace a certificate valid until X with one valid
// until Y". A fetched chain whose leaf does not read is left to the
// payload check.
Err checkLeafNotOlder(const Domain& domain, std::string_view fetchedChain);
