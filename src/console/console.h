// The two output channels and the one reader of standard input.
//
// Log lines go to stderr, prefixed with the local time "YYYY/MM/DD HH:MM:SS ".
// Plain lines go to stdout with no prefix. Each log line is written when it
// is made; plain lines are collected and written before the next log line,
// the next read of an answer and at every end of the run (see writeStdout()),
// so the two interleave exactly in the order they are made. A failed write
// is ignored (the process never dies of SIGPIPE; see platformInit()).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Line-style joining: one space between parts, always a closing line feed.
std::string joinLine(std::initializer_list<std::string_view> parts);

// Log line, line-style joined.
void logLine(std::initializer_list<std::string_view> parts);
// Log line from a finished text (fatal-style or formatted): a line feed is
// added only when the text does not already end in one.
void logText(std::string_view text);

// Plain line, line-style joined.
void printLine(std::initializer_list<std::string_view> parts);
// Plain text written exactly as given.
void printText(std::string_view text);

// Writes `text` as a log line (fatal-style) and ends the process with status 1
// at once: nothing is closed or saved (plain lines made before it are out
// before the log line, as always).
[[noreturn]] void fatal(std::string_view text);

// The local-time prefix of a log line, e.g. "2026/12/15 04:05:06 ".
std::string logPrefix();

// One answer line from standard input. The reader lives for the whole run, so
// input typed or piped ahead stays for the next question.
struct ReadLineResult {
  bool ok = false;
  std::string line;   // with its final line feed, when ok
  std::string error;  // "EOF" when the input ended before a line feed
  // Asking again can never succeed: the input is a pipe or file at its end,
  // or reading failed for another reason.
  bool final = false;
};
ReadLineResult readAnswerLine();

// Removes every CR and LF at either end; everything else stays.
std::string trimLineEnds(std::string_view s);
