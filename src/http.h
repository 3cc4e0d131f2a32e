// One request of the server exchange: GET, the reply envelope, and the
// decryption of its data under the request's token.
#pragma once

#include "base/error.h"
#include "net/http_fetch.h"

#include <string>
#include <string_view>

// The step at which unwrapping a reply stopped.
enum class ReplyStep {
  Done,      // the payload is out
  Request,   // the request failed (HttpReply::requestErr)
  Body,      // the body could not be read (HttpReply::bodyErr)
  Envelope,  // the body is not the JSON envelope (the reader's error)
  Refused,   // Code is not 200; the error's text is Msg, possibly empty
             // (shownServerMessage())
  Decrypt,   // Data is not base64 of IV || ciphertext (DecryptByToken)
};

// The most of a refusal's Msg that is shown and stored: a server's message
// may fill the body's cap, and a terminal line of megabytes helps nobody.
constexpr size_t kShownMessageMaxBytes = 1024;

// `msg` as a refusal's error text carries it: whole up to
// kShownMessageMaxBytes; past that its first bytes, cut at a character,
// and " ... (N more bytes not shown)".
std::string shownServerMessage(std::string_view msg);

// The one unwrapper of a server reply: the envelope, then base64 and
// decryption of Data under `token` into *payload. Returns the step it
// stopped at, with that step's error in *err; *err is left alone on Done.
// Callers decide what each step means to them, since the commands word
// and stop differently. Takes the reply whole so that its body (up to the
// cap) is let go once the envelope is read.
ReplyStep unwrapReply(HttpReply reply, const std::string& token, std::string* payload, Err* err);

// GET `url` (see httpFetch(); `checked` as there) and unwrap the reply
// (unwrapReply()). The two kinds of failure are kept apart because the commands treat them
// differently.
struct HttpGetResult {
  std::string text;  // the payload, on success
  Err err;           // the request's, the body's or the JSON reader's
                     // error, or Msg when Code is not 200
  Err decryptErr;    // Data is not base64 of IV || ciphertext (DecryptByToken)
};
HttpGetResult httpGet(const std::string& url, const std::string& token, CheckedBase* checked = nullptr);

// Closes the connection to the server and everything the transfer holds,
// so programs started afterwards do not inherit them.
void httpClose();
