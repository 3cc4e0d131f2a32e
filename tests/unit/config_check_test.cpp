/*
 * Checks reloadProgram, which finds the program a reload shell line starts. It skips leading
 * spaces, variable assignments and exec, and stops at && or ;. It gives empty text when the line
 * starts with quotes, an expansion or shell syntax such as if or braces.
 */
#include "commands/config_check.h"

#include <gtest/gtest.h>

namespace {

TEST(ReloadProgram, FindsTheProgramAShellLineStarts) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"systemctl reload nginx", "systemctl"},
      {"  /usr/sbin/nginx -s reload", "/usr/sbin/nginx"},
      {"LC_ALL=C A=b systemctl reload x", "systemctl"},
      {"exec service postfix reload", "service"},
      {"nginx -t&&systemctl reload nginx", "nginx"},
      {"postfix;true", "postfix"},
      {"./relative/script", "./relative/script"},
      {"", ""},
      {"   ", ""},
      {"\"$HOME/bin/x\"", ""},  // quotes and expansions: not followed
      {"$RELOAD", ""},
      {"if true; then x; fi", ""},
      {"{ a; b; }", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(reloadProgram(c.line), c.want) << c.line;
}

}  // namespace
