// talven: keeps this host's TLS certificates up to date from the central
// certificate distribution server.
#include "command.h"
#include "commands/config_check.h"
#include "config.h"
#include "console/console.h"
#include "platform/platform.h"
#include "status/status_command.h"
#include "token.h"
#include "variable.h"

namespace {

// The example address shown with the first question.
constexpr const char* kExampleServer = "https://certs.example.com:8443";
// The exit status of a run that finds the host not configured (as init
// scripts report it).
constexpr int kNotConfigured = 6;
// The exit status of a command line the command does not take.
constexpr int kUsageError = 2;

// The stop at a first-run question whose answer cannot come: the read's
// text, and where input that has ended for good is not a terminal (a run
// from cron or a script, perhaps with a mistyped TALVEN_CONF_FILE), which
// keys of which file still need a value.
std::string unansweredText(const ReadLineResult& r) {
  if (r.error != "EOF" || !r.final || stdinIsTerminal()) return r.error;
  std::string keys = clientConfig.Server.empty() ? "server" : "";
  if (clientConfig.RsaPublicKey.empty()) keys += keys.empty() ? "rsapublickey" : " and rsapublickey";
  return r.error + "\nstandard input is not a terminal: set " + keys + " in " + configFileShown() +
         ", or pipe the answers in";
}

// Asks one first-run question and stores the answer, saving at once.
void askAndSave(const std::string& prompt, std::string* field) {
  logLine({prompt});
  ReadLineResult r = readAnswerLine();
  if (!r.ok) fatal(unansweredText(r));
  *field = trimLineEnds(r.line);
  WriteConfig();
}

// The first-run questions: server address, then the server's public key.
void validConf() {
  if (!clientConfig.Server.empty() && !clientConfig.RsaPublicKey.empty()) return;
  lockBeforeFirstSave();  // may read the file again
  if (clientConfig.Server.empty()) {
    askAndSave(std::string("请输入服务端地址; 如: ") + kExampleServer, &clientConfig.Server);
  }
  if (clientConfig.RsaPublicKey.empty()) {
    askAndSave("请输入服务端下发的RAS公钥;", &clientConfig.RsaPublicKey);
    // A PEM file pasted whole saves its first line, a marker; the rest is
    // read as later answers. The answer stays as given: say what to put
    // there instead, as a run that uses the key would.
    std::string hint = pemPasteHint(clientConfig.RsaPublicKey);
    if (!hint.empty())
      logText(hint + "\nit was saved as typed: put the one line in rsapublickey of " + configFileShown());
  }
}

// The words after the command word.
std::vector<std::string> wordsAfterCommand() {
  return {processArgs.begin() + 2, processArgs.end()};
}

// A command line the command does not take: the reason and the usage line,
// nothing run. Returns the run's exit status.
int usageError(const std::string& reason, const char* usage) {
  logText(reason);
  logText(usage);
  return kUsageError;
}

// The commands that take no words after theirs: any word is refused, so a
// mistyped option never passes for the plain command.
int refuseWords(const std::string& command, const char* usage) {
  return usageError(command + ": unexpected word " + processArgs[2], usage);
}

// `--version`, `version`, `--help` and `-h` answer before the configuration
// is loaded: they neither create the file nor ask anything, so they are safe
// in any directory and from scripts. (`help` keeps the full start-up.)
// True when it answered; *status is then the exit status.
bool answerWithoutConfig(const std::string& word, int* status) {
  *status = 0;
  if (word == "--version" || word == "version") {
    if (processArgs.size() > 2) {
      *status = refuseWords(word, "usage: talven --version");
      return true;
    }
    printText(std::string("talven ") + TALVEN_VERSION + "\n");
    return true;
  }
  if (word == "--help" || word == "-h") {
    showHelp();
    return true;
  }
  return false;
}

// `status` reports on a host as it finds it: without a configuration file,
// or with one whose server or key is still empty, it says so and exits 6
// ("not configured"), creating nothing and asking nothing. True when it
// answered; *status is then the exit status.
bool statusWithoutSetup(int* status) {
  std::string path = getConfigFile();
  if (!ReadConfigIfPresent(path, &clientConfig)) {
    logText("not configured: no configuration file " + path);
  } else if (clientConfig.Server.empty() || clientConfig.RsaPublicKey.empty()) {
    logText("not configured: " + path + " has no server address or no public key");
  } else {
    return false;
  }
  *status = kNotConfigured;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platformInit();
  processArgs.assign(argv, argv + argc);
  int status = 0;
  if (argc >= 2 && answerWithoutConfig(processArgs[1], &status)) return status;
  // The check reads the file itself and never creates, locks or asks.
  if (argc >= 2 && processArgs[1] == "check") {
    if (argc > 2) return refuseWords("check", "usage: talven check");
    return runConfigCheck();
  }
  // A command that writes holds the lock from before its read to its end;
  // one that only reads takes it only if the first-run questions save.
  if (argc >= 2 && processArgs[1] == "status") {
    StatusOptions ignored;
    std::string error;
    if (!readStatusWords(wordsAfterCommand(), &ignored, &error))
      return usageError(error, kStatusUsage);
    if (statusWithoutSetup(&status)) return status;
    return OnCommand();
  }
  if (commandMayWrite()) holdConfigLock();
  clientConfig = ReadConfig();
  validConf();
  if (argc < 2) {
    logLine({"请输入命令; 如: add"});
    logLine({"或者输入 help 查看帮助"});
    return 0;
  }
  return OnCommand();
}
