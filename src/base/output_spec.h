// The items of an entry's `outputs`: the formats they may name and how an
// item's texts read (format, octal mode, owner and group by name or number).
// The configuration checks every item with resolveOutput() at load, so the
// get run and status can rely on what it gives.
#pragma once

#include "base/error.h"
#include "models.h"
#include "platform/file_replace.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class OutputFormat { Fullchain, Cert, Chain, Key, Combined, CombinedCertFirst, Pkcs12, Der };

// The format named `name` ("fullchain", "combined-cert-first", ...).
bool parseOutputFormat(std::string_view name, OutputFormat* out);
const char* outputFormatName(OutputFormat f);
// Whether the format's bytes hold the private key.
bool outputHoldsKey(OutputFormat f);
// The mode of a new output whose item names none: 0600 for the formats
// that hold the key, 0644 for the others.
unsigned defaultOutputMode(OutputFormat f);

// A mode as an item spells it: "0640".
std::string outputModeText(unsigned mode);

// An item read and checked. An attribute the item does not set is kept
// from an existing file as the entry's three files keep theirs.
struct ResolvedOutput {
  std::string path;
  OutputFormat format = OutputFormat::Fullchain;
  FileAttrs attrs;  // owner, group and mode, each where the item sets it
  std::string passwordFile;  // set for pkcs12, empty for the others
};

// Reads `item`. Fails, saying what is wrong, on a missing path or format,
// an unknown format, a pkcs12 item without passwordfile, an owner or group
// that is neither an account's name nor a number, a mode that is not a
// quoted 0 and two or three octal digits ("0640"; the error names the
// spelling that works), or a path or passwordfile longer than the system
// takes.
Err resolveOutput(const OutputItem& item, ResolvedOutput* out);

// resolveOutput() for each item of the entry: one text per item refused,
// naming the entry, the item (its index and path) and what is wrong.
void checkEntryOutputs(const Domain& d, std::vector<std::string>* refusals);
