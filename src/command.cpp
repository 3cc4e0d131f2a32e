// Command dispatch and help.
#include "command.h"

#include "commands/entry_edit.h"
#include "commands/prompt.h"
#include "console/console.h"
#include "get/get_command.h"
#include "scommand.h"
#include "status/status_command.h"
#include "variable.h"

#include <string_view>

namespace {

struct Handler {
  std::string_view word;
  int (*run)();  // returns the exit status
};

// The handlers that have no failure of their own to report exit 0.
template <void (*F)()>
int exitZero() {
  F();
  return 0;
}

int runGet() { return onGet().exitStatus(); }
int runStatus() { return onStatus() ? 0 : 1; }

constexpr Handler kHandlers[] = {
    {"-s", exitZero<onServerCommand>}, {"add", exitZero<addConf>},   {"del", exitZero<delConf>},
    {"get", runGet},                   {"edit", exitZero<editConf>}, {"help", exitZero<showHelp>},
    {"list", exitZero<showList>},      {"status", runStatus},
};

}  // namespace

int OnCommand() {
  const std::string& word = processArgs.at(1);
  for (const Handler& h : kHandlers) {
    if (h.word == word) return h.run();
  }
  fatal("不支持的指令: " + word + "\n您可以使用 help 查看帮助");
}

bool commandMayWrite() {
  if (processArgs.size() < 2) return false;
  const std::string& word = processArgs[1];
  return word == "add" || word == "del" || word == "edit" || word == "get";
}

void showHelp() {
  printText("help\t查看帮助\n");
  printText("list\t查看配置列表\n");
  printText("add\t添加配置\n");
  printText("del\t删除配置\n");
  printText("edit\t修改配置\n");
  printText("get\t从获取端获取证书,会自动判断有效期\n");
  printText("\t[-f]\t从获取端获取证书,不判断有效期\n");
  printText("get all\t从获取端获取证书,会自动判断有效期\n");
  printText("\t[-f]\t从获取端获取证书,不判断有效期\n");
  printText("-s list\t查看服务端已配置的Domain名称\n");
}
