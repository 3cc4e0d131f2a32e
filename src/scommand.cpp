#include "scommand.h"

#include "base/text.h"
#include "console/console.h"
#include "http.h"
#include "json/json_record.h"
#include "token.h"
#include "variable.h"

namespace {

constexpr size_t kPrintPiece = 64 * 1024;

}  // namespace

void onServerCommand() {
  if (processArgs.size() < 3 || processArgs[2] != "list") fatal("参数错误, 请检查");
  showServerList();
}

// Everything below the request may carry the server's own bytes (its Msg,
// the names it lists, a transfer error quoting its headers or certificate):
// control bytes are escaped before they reach the terminal.
void showServerList() {
  TokenPair t;
  if (Err e = GenToken(clientConfig.RsaPublicKey, &t)) fatal(e.text);
  std::string payload;
  Err e;
  switch (unwrapReply(httpFetch(clientConfig.Server + "/api/v1/domain/list?token=" + t.encryptToken), t.token,
                      &payload, &e)) {
    case ReplyStep::Done: break;
    // The fixed text, then on a line of its own what went wrong.
    case ReplyStep::Request:
      fatal("获取服务端数据失败, 请检查 server 地址是否正确\n" +
            escapeControlBytes(hideEncryptedToken(e.text, t.encryptToken)));
    case ReplyStep::Body:
    case ReplyStep::Envelope: fatal(escapeControlBytes(e.text));
    case ReplyStep::Refused: fatal("读取数据出错; " + escapeControlBytes(e.text));
    case ReplyStep::Decrypt: fatal(e.text);
  }
  std::vector<SDomain> list;
  if (Err bad = decodeSDomainList(payload, &list, payload.capacity())) fatal(escapeControlBytes(bad.text));
  std::string().swap(payload);

  // Printed only once the whole list is read, so a failure above never
  // leaves part of it; in pieces, so a long list is not held twice.
  std::string out;
  for (const SDomain& d : list) {
    out += "- " + escapeControlBytes(d.Name) + "\n";
    out += "\t认证域名: [ ";
    for (const std::string& h : d.Host) out += escapeControlBytes(h) + " ";
    out += "]\n";
    if (out.size() >= kPrintPiece) {
      printText(out);
      out.clear();
    }
  }
  printText(out);
}
