// A small file kept open for the run and written in place behind a fixed
// prefix: the storage of the commit record.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>

struct RecordFile {
  std::string path;
  int fd = -1;
};

// How opening the record went: Opened, Missing (readRecordFile() only),
// NoPermission (denied, or a read-only file system), Untrusted (something
// sideFileTrusted() in platform.h does not take is there: a link, a FIFO, a
// directory, another user's file) or Failed. The text is in the Err.
enum class RecordOpen { Opened, Missing, NoPermission, Untrusted, Failed };

// Reads the record at `path` without creating, following or waiting for
// anything: Opened with its bytes in *content (nothing when it holds more
// than `maxBytes`) only from a trusted file.
RecordOpen readRecordFile(const std::string& path, uint64_t maxBytes, std::string* content,
                          Err* err);

// Opens `path` for reading and writing, creating it (mode 0600 less the
// umask) when missing; only a trusted file is opened, as above. A new file's directory is flushed, so the name survives a
// crash. *content gets the file's bytes, or nothing when it holds more than
// `maxBytes` (such a file is no record of ours and is overwritten).
RecordOpen openRecordFile(const std::string& path, uint64_t maxBytes, RecordFile* out,
                          std::string* content, Err* err);

// Writes `data` at `offset` and flushes it to disk before returning. Bytes
// before `offset` are never touched, bytes after the written ones stay.
Err writeRecordAt(RecordFile* f, uint64_t offset, std::string_view data);

// Writes `data` at `offset` without flushing; a failure is ignored.
void scribbleRecordAt(RecordFile* f, uint64_t offset, std::string_view data);

// Removes the file at `path`; a failure is ignored.
void removeRecordFile(const std::string& path);

// Reads the whole of `path` when it is a file only its owner controls: a
// regular file (a link is not followed) with one name, owned by root or the
// running user, writable by neither group nor others, of at most
// `maxBytes`. Otherwise fails saying why; a missing file fails with
// *missing set.
Err readOwnedFile(const std::string& path, uint64_t maxBytes, std::string* out, bool* missing);

// What is at the name `path` itself, a link not followed: ok for nothing
// or a regular file; otherwise an error saying what is there and whose it
// is, e.g. "<path> is a symbolic link of uid 0 (root)".
Err plainFileOrNothing(const std::string& path);
