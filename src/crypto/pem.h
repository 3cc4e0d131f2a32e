// PEM text: the "-----BEGIN <label>-----" ... "-----END <label>-----" blocks
// of certificate and key files, found and base64-decoded. Nothing here knows
// what the bytes mean.
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>
#include <vector>

struct PemBlock {
  std::string label;    // e.g. "CERTIFICATE", "PRIVATE KEY"
  std::string headers;  // RFC 1421 header lines ("Proc-Type: ..."), joined by
                        // line feeds; empty for the usual blocks
  std::string der;      // the decoded body
};

// Every block of `text`, in order. A block starts at a line that is exactly
// "-----BEGIN <label>-----" and ends at the line "-----END <label>-----" with
// the same label; trailing white space and a CR on these lines are allowed.
// Lines outside blocks are ignored. Fails on a block without its end line,
// an end line with another label, or a body that is not base64.
Err readPemBlocks(std::string_view text, std::vector<PemBlock>* out);
