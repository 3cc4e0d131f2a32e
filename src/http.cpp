#include "http.h"

#include "json/json_record.h"
#include "net/http_fetch.h"
#include "net/http_transfer.h"
#include "token.h"

HttpGetResult httpGet(const std::string& url, const std::string& token) {
  HttpReply reply = httpFetch(url);
  if (reply.requestErr) return {"", reply.requestErr, {}};
  if (reply.bodyErr) return {"", reply.bodyErr, {}};
  Result result;
  if (Err e = decodeResult(reply.body, &result)) return {"", e, {}};
  if (result.Code != 200) return {"", Err::of(result.Msg), {}};
  HttpGetResult r;
  r.decryptErr = DecryptByToken(token, result.Data, &r.text);
  return r;
}

void httpClose() { closeTransfer(); }
