// A libfyaml parser set up the way both configuration readers use it: it
// never prints, and its messages, when asked for, are collected in its
// diagnostics object for the reader to word itself.
#pragma once

#include <memory>
#include <string_view>

struct fy_diag;
struct fy_event;
struct fy_parser;

struct YamlDiagFree {
  void operator()(fy_diag* d) const;
};
// libfyaml 0.7.12 crashes freeing a parser that stopped on a tab before a
// block indicator inside an explicit key ("? q: <tab> -"). A parser of a
// text with a tab and a '?' that stopped on an error is therefore kept
// for the life of the process (a few KiB each) instead of freed.
struct YamlParserFree {
  bool keepOnError = false;
  void operator()(fy_parser* p) const;
};

struct YamlParser {
  std::unique_ptr<fy_diag, YamlDiagFree> diag;
  std::unique_ptr<fy_parser, YamlParserFree> parser;
};

// Sets *out up to parse `text`, which must outlive it; `collectErrors`
// keeps the messages in out->diag. False when libfyaml cannot set up.
bool openYamlParser(std::string_view text, bool collectErrors, YamlParser* out);

// A parser's events, one at a time: the event handed out is freed when the
// next is asked for, or with the walker.
struct YamlEvents {
  fy_parser* parser;
  std::string_view source;  // the text parsed
  fy_event* current = nullptr;

  ~YamlEvents() { release(); }
  void release();
  // The next event, or null at the end or on an error.
  fy_event* next();
};
