/*
 * Writes plain lines to stdout and timestamped log lines to stderr, and hands out stdin one line
 * at a time, keeping bytes read past the first line feed in a file-scope buffer for the next call.
 */
#include "console/console.h"

#include "base/text.h"
#include "platform/platform.h"

#include <ctime>

// Parts are joined by single spaces and a line feed ends the result: {"a", "b"} gives "a b\n", and
// an empty list gives just "\n".
std::string joinLine(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) out += ' ';
    out += p;
    first = false;
  }
  out += '\n';
  return out;
}

std::string logPrefix() {
  std::tm tm{};
  localNow(&tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void logLine(std::initializer_list<std::string_view> parts) {
  writeStderr(logPrefix() + joinLine(parts));
}

void logText(std::string_view text) {
  std::string out = logPrefix();
  out += text;
  // The prefix makes out non-empty, so a line feed is added only when the text lacks one.
  if (out.empty() || out.back() != '\n') out += '\n';
  writeStderr(out);
}

void printLine(std::initializer_list<std::string_view> parts) {
  writeStdout(joinLine(parts));
}

void printText(std::string_view text) { writeStdout(text); }

void fatal(std::string_view text) {
  logText(text);
  exitNow(1);
}

namespace {
// Bytes read from stdin but not yet handed out as a line.
std::string pending;
bool atEnd = false;
}  // namespace

ReadLineResult readAnswerLine() {
  ReadLineResult r;
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      r.ok = true;
      r.line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      return r;
    }
    if (atEnd) break;
    char buf[4096];
    std::string err;
    long n = readStdin(buf, sizeof buf, &err);
    if (n > 0) {
      pending.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      // A terminal may deliver more after an end-of-file key; a pipe or
      // file never will.
      atEnd = !stdinIsTerminal();
      // Bytes after the last line feed are dropped at end of input and never returned as a line.
      pending.clear();
      r.error = "EOF";
      // On a terminal final stays false, so a caller may ask again.
      r.final = atEnd;
      return r;
    }
    pending.clear();
    r.error = err;
    r.final = true;
    return r;
  }
  pending.clear();
  r.error = "EOF";
  r.final = true;
  return r;
}

std::string trimLineEnds(std::string_view s) { return std::string(trim(s, "\r\n")); }
