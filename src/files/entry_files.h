// Replacing one entry's set of files (chain, key, details, then its
// outputs) as steps, each returning its error, so that the caller decides
// when to stop and what else must happen in between. In order:
//   stageEntryFiles()   the three staged beside their targets, leftover
//                       temporary files of killed runs removed;
//   stageEntryOutput()  each output staged the same way (a set of outputs
//                       alone, when the three stay as they are);
//   noteEntryFiles()    the commit record notes the replacement;
//   renameEntryFiles()  the staged files renamed over the targets;
//   flushEntryFiles()   the renames made durable, the note spoilt;
//   hardLinkNotices()   the log lines about targets with other names.
// A failed step discards every staged file, leaving each target as it was
// before that step. The directories must exist (the caller creates them).
#pragma once

#include "base/error.h"
#include "files/commit_record.h"
#include "files/leftover_temps.h"
#include "models.h"
#include "platform/file_replace.h"

#include <string>
#include <string_view>
#include <vector>

// The staged files of one entry, in the order of their renames.
struct EntryFiles {
  std::vector<StagedFile> staged;
  std::vector<ReplacedFile> files;  // per staged file: which one (its `staged` set when noted)
  size_t dirsHeld = 0;  // distinct directory handles kept open
};

// Stages the three files (chain 0755, key 0600, details 0755 for new
// files; the key as a secret, see FileAttrs), all before any target is
// touched, so that a failure leaves the old chain, key and details
// together. Leftover temporary files beside each target are removed
// (leftover_temps.h). The error's text starts with the failing file's
// "写出...失败!" line.
Err stageEntryFiles(const Domain& domain, const DomainData& data, LeftoverTemps* temps, EntryFiles* files);

// Stages one output of the set after the files staged so far, with owner,
// group and mode given before the first byte (stageFileWith()). On failure
// every staged file of the set is discarded; the error names the output.
Err stageEntryOutput(const std::string& path, std::string_view bytes, unsigned newMode,
                     const FileAttrs& attrs, LeftoverTemps* temps, EntryFiles* files);

// Notes, durably, in the commit record that the staged files are about to
// replace `domain`'s files (see commit_record.h).
Err noteEntryFiles(CommitRecord* record, const Domain& domain, EntryFiles* files);

// Renames the staged files over their targets in the order staged.
Err renameEntryFiles(EntryFiles* files);

// Makes the renames durable (one flush per directory) and then spoils the
// commit note: a crash before the flush can undo any of the renames,
// leaving each file whole, and the note covers that until then.
void flushEntryFiles(CommitRecord* record, EntryFiles* files);

// One log line per replaced target that had other hard links: those names
// keep the old content.
std::vector<std::string> hardLinkNotices(const EntryFiles& files);

// Removes whatever is still staged. Safe to call more than once.
void discardEntryFiles(EntryFiles* files);
