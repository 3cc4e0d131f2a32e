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
  void (*run)();
};

// The first argument must equal one of these words exactly; "-s" is matched like any other word.
// OnCommand ends the program with fatal for a word not listed.
constexpr Handler kHandlers[] = {
    {"-s", onServerCommand}, {"add", addConf},   {"del", delConf},   {"get", onGet},
    {"edit", editConf},      {"help", showHelp}, {"list", showList},
    {"status", onStatus},
};

}  // namespace

void OnCommand() {
  const std::string& word = processArgs.at(1);
  for (const Handler& h : kHandlers) {
    if (h.word == word) {
      h.run();
      return;
    }
  }
  fatal("不支持的指令: " + word + "\n您可以使用 help 查看帮助");
}

// True only for add, del, edit and get. With no command word it returns false.
bool commandMayWrite() {
  if (processArgs.size() < 2) return false;
  const std::string& word = processArgs[1];
  return word == "add" || word == "del" || word == "edit" || word == "get";
}

int commandExitStatus() {
  // Exit status 1 when any fetch failed, a reload failed, the get word was refused or an entry is
  // not ok; otherwise 0.
  return anyFetchFailed() || anyReloadFailed() || getWordRefused() || anyEntryNotOk() ? 1 : 0;
}

// Each line is a word, a tab and its description. The -f lines are indented under get and get all.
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
