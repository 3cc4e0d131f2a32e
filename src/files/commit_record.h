// The commit record: notes of an entry's files being replaced, so that a
// run killed, or stopped by a failed rename, between the renames of one
// entry (a new chain beside an old key) is noticed by the next run, which
// fetches that entry again.
//
// The record is a small file named like the configuration file plus
// ".commit", beside it; like the lock, it belongs to the runs of that
// configuration. Before the first rename of an entry, a note naming its
// files (its three and its outputs), with the identity of each before and
// after the replacement, is written behind what earlier runs left and
// flushed to disk; once the
// renames are durable it is spoilt (one byte, unflushed), and the next
// entry's note goes in its place. A note left behind is judged from file
// status alone (see noteInterrupted()): files all old, all new, or all
// replaced since count as whole, and only a mix is fetched again. Keys
// are never parsed, and with no record the check costs one failed open per
// run. At the end of a get command the record is compacted to the notes
// still showing a mix, or removed. Only a file sideFileTrusted() (platform.h)
// takes is read or written: anything else at that name (a link, a FIFO, a
// directory, a hard link, another user's or a group-writable file) is left
// alone, and the run goes on without the record after one log line.
//
// Why a crash cannot defeat it: the renames start only after the note is
// on disk, and the note is appended behind the notes that earlier runs
// left, whose bytes are never rewritten in place during a run; a note torn
// by a crash fails its checksum and is ignored, which is right, since no
// rename of its entry can have happened yet. The note is spoilt only after
// the renames were made durable (finishStaged()), so no crash can keep some
// of the renames and lose the note; until then any subset of them may be
// undone, and each subset is judged right from the note. Spoiling needs no
// flush: a note that survives a crash after that point shows all new
// files, a whole set. Spoilt notes and the tails of longer ones fail their
// checksum like torn ones. The record is compacted only through an atomic
// replacement.
#pragma once

#include "files/commit_note.h"
#include "files/leftover_temps.h"
#include "models.h"
#include "platform/file_replace.h"
#include "platform/record_file.h"

#include <string>
#include <vector>

// The record as one run holds it. The owner sets `path` (the configuration
// file's path plus ".commit"); the rest is the functions' business.
struct CommitRecord {
  std::string path;
  bool loaded = false;
  bool existed = false;           // a record was there when loaded
  std::string prefix;             // the lines found at the start: notes, spoilt ones
  std::vector<CommitNote> notes;  // the intact notes of `prefix`
  std::vector<bool> interrupted;  // per note, as judged when loaded
  RecordFile file;                // open once a replacement began
  bool disabled = false;          // no permission or untrusted: going on without it
};

// True when an earlier run left `domain`'s files half replaced. Reads the
// record the first time it is asked.
bool replacementInterrupted(CommitRecord* rec, const Domain& domain);

// One file of a set about to be replaced: `own` 0, 1, 2 for the entry's
// chain, key and details, 3 for an output at `path`.
struct ReplacedFile {
  int own = 3;
  std::string path;
  const StagedFile* staged = nullptr;
};

// Notes, durably, that the staged files (in the order of their renames)
// are about to replace `domain`'s files; the entry's three files are
// always named, with their identity kept as the after of those not
// staged. Where the record cannot be written for lack of permission, the
// run goes on without it and a log line says so once. Any other failure is
// returned; the caller must then rename nothing.
Err beginReplacement(CommitRecord* rec, const Domain& domain, const std::vector<ReplacedFile>& files);

// The renames of the entry begun last are all done and durable.
void endReplacement(CommitRecord* rec);

// At the end of a get command: keeps only the notes that still show a half
// replacement of one of the `configured` entries, and removes the record
// when none is left. Failures are ignored: the notes kept are then a
// superset. The compacted record replaces the old one whole, clearing what
// killed compactions left (see replaceClearingLeftovers()).
void finishReplacements(CommitRecord* rec, const std::vector<Domain>& configured,
                        LeftoverTemps* temps);
