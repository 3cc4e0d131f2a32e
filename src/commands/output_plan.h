// An entry's outputs as files: what each one holds for a chain and key, with
// the owner, group and mode it is to have, ready to be staged beside the
// entry's own three files; and whether the file on disk already holds it.
#pragma once

#include "base/error.h"
#include "base/output_spec.h"
#include "models.h"
#include "platform/file_replace.h"

#include <string>
#include <string_view>
#include <vector>

// One output file to stage.
struct PlannedOutput {
  std::string path;
  OutputFormat format = OutputFormat::Fullchain;
  std::string bytes;
  unsigned newMode = 0644;  // a new file's mode when the item sets none
  FileAttrs attrs;          // what the item sets, given before the first byte
  bool emptyChain = false;  // format chain with nothing after the leaf
};

// The password of a pkcs12 item: the first line of `file`, without its
// line break (LF or CR LF); an empty line is the empty password.
Err readOutputPassword(const std::string& file, std::string* password);

// The outputs of `d` for `chain` and `key` (a payload that passed the
// check), in the order the configuration lists them. Fails, naming the
// output, when an item does not read or its password file cannot be read.
Err planOutputs(const Domain& d, std::string_view chain, std::string_view key,
                std::vector<PlannedOutput>* out);

// The files of `entries` that hold a private key: each key file and each
// output whose format holds the key, as configured.
std::vector<std::string> keyBearingPaths(const std::vector<Domain>& entries);

// stageFileWith() for one planned output.
Err stagePlannedOutput(const PlannedOutput& o, StagedFile* out);

// Whether the file of output `item` of `d` holds what planOutputs() would
// write for `chain` and `key` (for pkcs12: the same material, see
// outputMatches). An error says why the file or its password file cannot
// be read.
enum class OutputState { Same, Missing, Differs };
Err checkOutputFile(const Domain& d, const OutputItem& item, std::string_view chain,
                    std::string_view key, OutputState* state);

// True when some output of `d` is missing or differs (an output that cannot
// be read counts as differing): the entry's files would change.
bool anyOutputDiffers(const Domain& d, std::string_view chain, std::string_view key);
