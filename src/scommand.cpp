#include "scommand.h"

#include "console.h"
#include "http_fetch.h"
#include "json_record.h"
#include "token.h"
#include "variable.h"

void onServerCommand() {
  if (processArgs.size() < 3 || processArgs[2] != "list") fatal("参数错误, 请检查");
  showServerList();
}

void showServerList() {
  TokenPair t;
  if (Err e = GenToken(clientConfig.RsaPublicKey, &t)) fatal(e.text);
  HttpReply reply = httpFetch(clientConfig.Server + "/api/v1/domain/list?token=" + t.encryptToken);
  if (reply.requestErr) fatal("获取服务端数据失败, 请检查 server 地址是否正确");
  if (reply.bodyErr) fatal(reply.bodyErr.text);
  Result result;
  if (Err e = decodeResult(reply.body, &result)) fatal(e.text);
  if (result.Code != 200) fatal("读取数据出错; " + result.Msg);
  std::string payload;
  if (Err e = DecryptByToken(t.token, result.Data, &payload)) fatal(e.text);
  std::vector<SDomain> list;
  if (Err e = decodeSDomainList(payload, &list)) fatal(e.text);

  // Built whole first, so a failure above never leaves part of a list.
  std::string out;
  for (const SDomain& d : list) {
    out += "- " + d.Name + "\n";
    out += "\t认证域名: [ ";
    for (const std::string& h : d.Host) out += h + " ";
    out += "]\n";
  }
  printText(out);
}
