/*
 * Finds PEM blocks line by line. Lines hands out each line without its line feed, and framedLabel
 * recognises BEGIN and END lines. readBody then consumes the block's lines from the same Lines
 * object up to its END line, gathering headers and base64 text, and decodes the body only there.
 * readPemBlocks collects the blocks in a local vector and hands them over only when the whole text
 * reads.
 */
#include "crypto/pem.h"

#include "base/encoding.h"
#include "base/text.h"

namespace {

constexpr std::string_view kDashes = "-----";
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";

std::string_view trimRight(std::string_view s) { return trimEnd(s, " \t\r"); }

// The label of a "<prefix><label>-----" line, or false.
bool framedLabel(std::string_view line, std::string_view prefix, std::string_view* label) {
  line = trimRight(line);
  // The size test keeps the label non-empty, so "-----BEGIN -----" is refused; a label that itself
  // holds "-----" is refused too.
  if (line.size() <= prefix.size() + kDashes.size() || line.substr(0, prefix.size()) != prefix ||
      line.substr(line.size() - kDashes.size()) != kDashes) {
    return false;
  }
  *label = line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
  return label->find(kDashes) == std::string_view::npos;
}

// Splits `text` into lines without their line feeds.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool next(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    // A last line without a line feed is still returned, and text ending in a line feed yields no
    // empty last line; a CR stays in the line for trimRight to drop.
    size_t lf = text_.find('\n', pos_);
    if (lf == std::string_view::npos) lf = text_.size();
    *line = text_.substr(pos_, lf - pos_);
    pos_ = lf + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Reads one block's headers and body up to its end line.
Err readBody(Lines* lines, std::string_view label, PemBlock* block) {
  std::string body;
  bool inHeaders = true;
  bool first = true;
  std::string_view line;
  while (lines->next(&line)) {
    std::string_view endLabel;
    // Any END line stops the block, and its label must match the BEGIN line's.
    if (framedLabel(line, kEnd, &endLabel)) {
      if (endLabel != label) {
        return Err::of("PEM block " + std::string(label) + " ends with a line for " +
                       std::string(endLabel));
      }
      Err e = base64Decode(body, &block->der);
      if (e) return Err::of("PEM block " + std::string(label) + ": " + e.text);
      return Err::ok();
    }
    std::string_view t = trimRight(line);
    // Headers ("Name: value") come first and end at an empty line.
    if (first && t.find(':') != std::string_view::npos) inHeaders = true;
    else if (first) inHeaders = false;
    first = false;
    if (inHeaders) {
      if (t.empty()) {
        inHeaders = false;
        continue;
      }
      if (!block->headers.empty()) block->headers += '\n';
      block->headers += t;
      continue;
    }
    // Spaces inside a line are dropped; a plain line goes in whole.
    if (t.find(' ') == std::string_view::npos && t.find('\t') == std::string_view::npos) {
      body.append(t);
      continue;
    }
    for (char c : t) {
      if (c != ' ' && c != '\t') body += c;
    }
  }
  return Err::of("PEM block " + std::string(label) + " has no end line");
}

}  // namespace

Err readPemBlocks(std::string_view text, std::vector<PemBlock>* out) {
  std::vector<PemBlock> blocks;
  Lines lines(text);
  std::string_view line;
  while (lines.next(&line)) {
    std::string_view label;
    // Lines outside blocks are skipped; readBody has consumed the block's lines from the same
    // reader, so this loop resumes after its END line.
    if (!framedLabel(line, kBegin, &label)) continue;
    PemBlock block;
    block.label = label;
    if (Err e = readBody(&lines, label, &block)) return e;
    blocks.push_back(std::move(block));
  }
  *out = std::move(blocks);
  return Err::ok();
}
