#include "http.h"

#include "json/json_record.h"
#include "net/http_transfer.h"
#include "token.h"

std::string shownServerMessage(std::string_view msg) {
  if (msg.size() <= kShownMessageMaxBytes) return std::string(msg);
  // Msg passed the JSON reader, so it is UTF-8: back up off a character's
  // continuation bytes.
  size_t cut = kShownMessageMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;
  return std::string(msg.substr(0, cut)) + " ... (" + std::to_string(msg.size() - cut) + " more bytes not shown)";
}

ReplyStep unwrapReply(HttpReply reply, const std::string& token, std::string* payload, Err* err) {
  if (reply.requestErr) return *err = reply.requestErr, ReplyStep::Request;
  if (reply.bodyErr) return *err = reply.bodyErr, ReplyStep::Body;
  Result result;
  // The body's buffer has room past its end: the reader needs no copy.
  if (Err e = decodeResult(reply.body, &result, reply.body.capacity())) return *err = e, ReplyStep::Envelope;
  std::string().swap(reply.body);
  if (result.Code != 200) return *err = Err::of(shownServerMessage(result.Msg)), ReplyStep::Refused;
  // Data becomes the payload in its own buffer, so the run holds one copy.
  if (Err e = DecryptByTokenInPlace(token, &result.Data)) return *err = e, ReplyStep::Decrypt;
  *payload = std::move(result.Data);
  return ReplyStep::Done;
}

HttpGetResult httpGet(const std::string& url, const std::string& token, CheckedBase* checked) {
  HttpGetResult r;
  Err e;
  ReplyStep step = unwrapReply(httpFetch(url, checked), token, &r.text, &e);
  if (step == ReplyStep::Decrypt) r.decryptErr = e;
  else if (step != ReplyStep::Done) r.err = e;
  return r;
}

void httpClose() { closeTransfer(); }
