// One request of the server exchange: GET, the reply envelope, and the
// decryption of its data under the request's token.
#pragma once

#include "base/error.h"

#include <string>

// GET `url` (see httpFetch()), decode the envelope, and when Code is 200
// decrypt Data with `token`. The two kinds of failure are kept apart
// because the commands treat them differently.
struct HttpGetResult {
  std::string text;  // the payload, on success
  Err err;           // the request's, the body's or the JSON reader's
                     // error, or Msg when Code is not 200
  Err decryptErr;    // Data is not base64 of IV || ciphertext (DecryptByToken)
};
HttpGetResult httpGet(const std::string& url, const std::string& token);

// Closes the connection to the server and everything the transfer holds,
// so programs started afterwards do not inherit them.
void httpClose();
