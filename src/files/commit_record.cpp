// The commit record beside the configuration file.
#include "files/commit_record.h"

#include "console/console.h"

namespace {

// A note takes a few hundred bytes; anything near this is not our record.
constexpr uint64_t kRecordLimit = 1u << 20;

std::vector<FileId> identitiesNow(const CommitNote& n) {
  std::vector<FileId> ids;
  for (const std::string& p : n.paths) ids.push_back(fileIdentity(p));
  return ids;
}

// An entry is told by its three files, so that a note still counts after
// the entry's outputs were changed in the configuration.
bool sameFiles(const CommitNote& n, const Domain& d) {
  return n.paths[0] == d.CertFile && n.paths[1] == d.KeyFile && n.paths[2] == d.InfoFile;
}

// Keeps the whole lines only: a torn last line is overwritten.
void takePrefix(CommitRecord* rec, const std::string& content) {
  rec->prefix = content.substr(0, content.rfind('\n') + 1);
  rec->notes = parseNotes(rec->prefix);
  rec->interrupted.clear();
  for (const CommitNote& n : rec->notes) rec->interrupted.push_back(noteInterrupted(n, identitiesNow(n)));
}

// A record that is not a trusted file of ours is neither read nor written:
// its notes could steer the run, and a write could go through to another file.
void ignoreUntrusted(CommitRecord* rec, const Err& e) {
  rec->disabled = true;
  logText(e.text + "; going on without the commit record");
}

void load(CommitRecord* rec) {
  if (rec->loaded) return;
  rec->loaded = true;
  std::string content;
  Err e;
  RecordOpen r = readRecordFile(rec->path, kRecordLimit, &content, &e);
  rec->existed = r == RecordOpen::Opened;
  if (rec->existed) {
    takePrefix(rec, content);
  } else if (r == RecordOpen::Untrusted) {
    ignoreUntrusted(rec, e);
  } else if (r != RecordOpen::Missing) {
    logText(e.text + "; an interrupted replacement may go unnoticed");
  }
}

}  // namespace

bool replacementInterrupted(CommitRecord* rec, const Domain& domain) {
  load(rec);
  for (size_t i = 0; i < rec->notes.size(); ++i) {
    if (rec->interrupted[i] && sameFiles(rec->notes[i], domain)) return true;
  }
  return false;
}

Err beginReplacement(CommitRecord* rec, const Domain& domain, const std::vector<ReplacedFile>& files) {
  if (rec->disabled) return Err::ok();
  if (rec->file.fd < 0) {
    std::string content;
    Err e;
    switch (openRecordFile(rec->path, kRecordLimit, &rec->file, &content, &e)) {
      case RecordOpen::Opened:
        rec->loaded = rec->existed = true;
        takePrefix(rec, content);  // the file itself, as it is now
        break;
      case RecordOpen::NoPermission:
        rec->disabled = true;
        logText(e.text + "; an interrupted replacement will not be noticed");
        return Err::ok();
      case RecordOpen::Untrusted:
        ignoreUntrusted(rec, e);
        return Err::ok();
      case RecordOpen::Missing:
      case RecordOpen::Failed:
        return e;
    }
  }
  CommitNote note;
  note.paths = {domain.CertFile, domain.KeyFile, domain.InfoFile};
  for (const ReplacedFile& f : files) {
    if (f.own > 2) note.paths.push_back(f.path);
  }
  for (const std::string& p : note.paths) {
    note.before.push_back(fileIdentity(p));
    note.after.push_back(note.before.back());  // left alone unless staged
  }
  size_t next = 3;
  for (const ReplacedFile& f : files) {
    size_t i = f.own > 2 ? next++ : f.own;
    note.after[i] = stagedIdentity(*f.staged);
  }
  return writeRecordAt(&rec->file, rec->prefix.size(), encodeNote(note));
}

// One byte spoils the note's checksum: cheaper than cutting the file, and
// the next note is written over it anyway.
void endReplacement(CommitRecord* rec) { scribbleRecordAt(&rec->file, rec->prefix.size(), "-"); }

void finishReplacements(CommitRecord* rec, const std::vector<Domain>& entries,
                        LeftoverTemps* temps) {
  if (!rec->loaded || rec->disabled) return;
  if (!rec->existed && rec->file.fd < 0) return;  // no record at all
  std::string kept;
  for (const CommitNote& n : rec->notes) {
    bool configured = false;
    for (const Domain& d : entries) configured = configured || sameFiles(n, d);
    if (configured && noteInterrupted(n, identitiesNow(n))) kept += encodeNote(n);
  }
  if (kept.empty()) {
    removeRecordFile(rec->path);
  } else if (kept != rec->prefix || rec->file.fd >= 0) {  // notes of this run behind the prefix
    (void)replaceClearingLeftovers(temps, rec->path, kept, 0600);
  }
}
