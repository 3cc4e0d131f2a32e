// An error travelling back as a value. A failed Err may carry an empty text
// (a server refusal with an empty message), so failure is its own flag.
#pragma once

#include <string>
#include <utility>

struct Err {
  bool failed = false;
  std::string text;

  static Err ok() { return {}; }
  static Err of(std::string text) { return {true, std::move(text)}; }
  explicit operator bool() const { return failed; }
};
