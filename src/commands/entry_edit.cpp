// The add, del and edit commands.
#include "commands/entry_edit.h"

#include "commands/prompt.h"
#include "config.h"
#include "console/console.h"
#include "variable.h"

namespace {

// Pairs a pointer to a Domain string member with its question and the message shown after an empty
// answer, so addConf and editConf walk one table.
struct FieldPrompt {
  std::string Domain::*field;
  const char* question;
  const char* emptyMsg;
};

// Both commands ask in this order: the name, then the certificate, key and info file paths.
const FieldPrompt kFields[] = {
    {&Domain::Name, "请输入服务端已配置名称;可以通过 -s list 查看", "名称不能为空"},
    {&Domain::CertFile, "请输入证书文件存放全路径;如: /data/cert/fullchain.pem", "证书文件路径不能为空"},
    {&Domain::KeyFile, "请输入私钥文件存放全路径;如: /data/cert/privkey.pem", "私钥文件路径不能为空"},
    {&Domain::InfoFile, "请输入详情文件存放全路径;如: /data/cert/info.json", "详情文件路径不能为空"},
};

}  // namespace

void addConf() {
  Domain d;
  // Each field is filled through its member pointer; scanConf returns only a non-empty answer.
  for (const FieldPrompt& f : kFields) d.*f.field = scanConf(f.question, f.emptyMsg);
  clientConfig.Domains.push_back(std::move(d));
  WriteConfig();
  printLine({"添加成功"});
  showList();
}

void delConf() {
  printLine({"当前配置: "});
  showList();
  Selected s = selectDomain("请输入要删除的序号");
  // selectDomain has already stopped the run on an out-of-range number, so s.index is a valid
  // position.
  clientConfig.Domains.erase(clientConfig.Domains.begin() + s.index);
  WriteConfig();
  printLine({"删除成功"});
  showList();
}

void editConf() {
  printLine({"当前配置"});
  showList();
  Selected s = selectDomain("请输入要修改的序号");
  for (const FieldPrompt& f : kFields) {
    // The current value is shown, but every field must be typed again: an empty answer is asked
    // again, not kept.
    std::string question = std::string(f.question) + "\n当前配置: " + s.domain->*f.field + "\n";
    s.domain->*f.field = scanConf(question, f.emptyMsg);
  }
  WriteConfig();
  printLine({"修改成功"});
  showList();
}
