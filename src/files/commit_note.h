// One line of the commit record: the files of an entry about to be replaced
// (its chain, key and details, then its outputs), with the identity of each
// before and after, so that a later run can tell, from file status alone,
// whether the replacement finished.
#pragma once

#include "platform/platform.h"

#include <string>
#include <string_view>
#include <vector>

// A note names at least three files; the first three are always the
// entry's chain, key and details, which tell its entry. A file of the set
// that the replacement leaves alone has the same identity before and after.
struct CommitNote {
  std::vector<std::string> paths;  // chain, key, details, outputs, as configured
  std::vector<FileId> before;      // the targets before the renames
  std::vector<FileId> after;       // the staged files that replace them
};

// The note as one line ending in a line feed, led by a checksum of the rest
// so that a line torn by a crash is never taken for a note. A note of three
// files reads as records always did; one of more files has more fields of
// the same kind, which a run from before outputs skips as foreign.
std::string encodeNote(const CommitNote& note);

// Every whole, intact note of `text`, in order; torn or foreign lines are
// skipped.
std::vector<CommitNote> parseNotes(std::string_view text);

// Whether the files, whose identities are now `now` (one per path), show a
// replacement that stopped halfway: true unless all are still as before,
// all are as the note's replacement made them, or all have been replaced
// since (by hand or by another run). A file counts as replaced by the
// note's own rename when it is the staged file meant for it or for a later
// file of the set (two paths naming one file end as the last one); a file
// the replacement leaves alone, unchanged, fits either of the first two.
bool noteInterrupted(const CommitNote& note, const std::vector<FileId>& now);
