// One line of the commit record: the three files of an entry about to be
// replaced, with the identity of each before and after, so that a later
// run can tell, from file status alone, whether the replacement finished.
#pragma once

#include "platform/platform.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct CommitNote {
  std::array<std::string, 3> paths;  // chain, key, details, as configured
  std::array<FileId, 3> before;      // the targets before the renames
  std::array<FileId, 3> after;       // the staged files that replace them
};

// The note as one line ending in a line feed, led by a checksum of the rest
// so that a line torn by a crash is never taken for a note.
std::string encodeNote(const CommitNote& note);

// Every whole, intact note of `text`, in order; torn or foreign lines are
// skipped.
std::vector<CommitNote> parseNotes(std::string_view text);

// Whether the files, whose identities are now `now`, show a replacement
// that stopped halfway: true unless all three are still as before, all
// three are as the note's replacement made them, or all three have been
// replaced since (by hand or by another run). A file counts as replaced by
// the note's own rename when it is the staged file meant for it or for a
// later file of the three (two paths naming one file end as the last one).
bool noteInterrupted(const CommitNote& note, const std::array<FileId, 3>& now);
