// The numbered entry list and the console prompts that commands share.
#include "commands/prompt.h"

#include "console/console.h"
#include "variable.h"

#include <cerrno>
#include <cstdlib>

void showList() {
  if (clientConfig.Domains.empty()) {
    printLine({"暂无配置; 您可以使用 add 命令添加配置"});
    return;
  }
  for (size_t i = 0; i < clientConfig.Domains.size(); ++i) {
    const Domain& d = clientConfig.Domains[i];
    printText(std::to_string(i) + ". " + d.Name + "\n");
    printText("  - 证书文件: " + d.CertFile + "\n");
    printText("  - 密钥文件: " + d.KeyFile + "\n");
    printText("  - 详情文件: " + d.InfoFile + "\n");
    printText("\n");
  }
}

std::string scanConf(const std::string& msg, const std::string& errMsg) {
  for (;;) {
    logLine({msg});
    ReadLineResult r = readAnswerLine();
    if (!r.ok) {
      printLine({"读取失败;", r.error});
      // Input that has ended for good can never answer: stop rather than
      // repeat the question forever.
      if (r.final) fatal(r.error);
      continue;
    }
    std::string answer = trimLineEnds(r.line);
    if (!answer.empty()) return answer;
    printLine({errMsg});
  }
}

namespace {

// An optional sign, then one or more ASCII digits, nothing else, in range.
bool parseEntryNumber(const std::string& s, int64_t* out) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE || end != s.c_str() + s.size()) return false;
  *out = v;
  return true;
}

}  // namespace

Selected selectDomain(const std::string& msg) {
  std::string text = scanConf(msg, "序号不能为空");
  int64_t n = 0;
  if (!parseEntryNumber(text, &n)) fatal("序号错误");
  if (n < 0 || static_cast<uint64_t>(n) >= clientConfig.Domains.size()) fatal("序号超出范围");
  return {n, &clientConfig.Domains[static_cast<size_t>(n)]};
}
