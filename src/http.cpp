#include "http.h"

#include "json/json_record.h"
#include "net/http_transfer.h"
#include "token.h"

ReplyStep unwrapReply(HttpReply reply, const std::string& token, std::string* payload, Err* err) {
  if (reply.requestErr) return *err = reply.requestErr, ReplyStep::Request;
  if (reply.bodyErr) return *err = reply.bodyErr, ReplyStep::Body;
  Result result;
  if (Err e = decodeResult(reply.body, &result)) return *err = e, ReplyStep::Envelope;
  std::string().swap(reply.body);
  if (result.Code != 200) return *err = Err::of(result.Msg), ReplyStep::Refused;
  if (Err e = DecryptByToken(token, result.Data, payload)) return *err = e, ReplyStep::Decrypt;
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
