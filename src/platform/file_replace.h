// Safe replacement of files, the one way talven writes a file: the
// configuration and every certificate file. A platform module: a port to
// another system replaces platform/file_replace_posix.cpp.
#pragma once

#include "base/error.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Safe replacement of a file: the new content is written to a temporary
// file beside the target and flushed to disk, and only commitStaged()
// renames it over the target. Everything goes through a handle on the
// target's directory, so the checks below and the rename see the same
// directory and nothing is looked up again by path in between.
//
// A symbolic link at the target (and at each file it leads to) is followed,
// so a link stays a link. An existing target keeps its mode and (where
// permitted) its owner and group; a new file gets `newMode` less the umask.
// The temporary file is never readable by others: it is created 0600 and
// widened only to the final mode just before the rename, so one left behind
// by a crash while staging stays private.
//
// A directory others may change names in is one that is group- or
// world-writable, or that belongs to a user other than the running user and
// root. In such a directory a link or an existing file that belongs to
// neither the running user nor root may have been put there to catch the
// new content: staging refuses it, names the path, says why and how to fix
// it, and leaves nothing behind. One exception: a file given to a user
// (FileAttrs::setOwner) may replace a regular file of that same user in a
// directory that user owns, since that user gets the new file anyway; a
// link there is still refused. Everywhere else links are followed and
// owners kept as the operator set them.
// Or'ed into `newMode`: a new file gets the mode as given, whatever the
// umask (for a file read by another service, such as a metrics exporter).
constexpr unsigned kModeAsGiven = 1u << 20;

// An open directory. The staged files of one directory may share it; the
// last one to let go closes it.
struct DirHandle {
  int fd = -1;
  bool readable = false;  // fd can be flushed as it is
  DirHandle() = default;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();
};

// A staged file holds no descriptor of its own: its content is flushed
// and the file closed while staging, so a set of any size stages within
// the descriptor limit. It holds its directory's handle until
// finishStaged() unless released (`dir` reset): commitStaged(),
// finishStaged() and discardStaged() then open the directory again by
// path and go on only when it is the very directory that was checked.
struct StagedFile {
  std::string path;    // as given, for messages
  std::string target;  // the file replaced, as a path for messages (links followed)
  std::string name;    // its name in its directory
  std::string temp;    // the staged temporary file's name there, empty when none
  std::string dirPath; // the directory, to open it again once released
  std::shared_ptr<DirHandle> dir;   // held from the checks until finishStaged()
  uint64_t dirDev = 0, dirIno = 0;  // tells one directory from another
  FileId id;           // the temporary file, as flushed
  unsigned mode = 0;   // the mode it takes at the commit
  bool widen = false;  // the mode is given only at the commit
  unsigned long links = 0;  // hard links of the replaced file; 0 for a new one
};
// The directory handle of `f`, -1 when released.
inline int stagedDirFd(const StagedFile& f) { return f.dir ? f.dir->fd : -1; }
// A directory the temporary file cannot be created in (permission, a
// read-only file system) gives an error naming that directory.
Err stageFile(const std::string& path, std::string_view data, unsigned newMode,
              StagedFile* out);
// Owner, group and mode an output asks for. Each one set is given to the
// temporary file right after it is created, before a byte is written, and
// replaces whatever the old file had; each one not set is kept from an
// existing file as stageFile() keeps it (a new file: `newMode` less the
// umask, the running user). Failing to set one is an error that names the
// path and the account: only root may give a file to another user, and a
// group only to one the user belongs to.
struct FileAttrs {
  bool setOwner = false;
  uint32_t uid = 0;
  bool setGroup = false;
  uint32_t gid = 0;
  bool setMode = false;
  unsigned mode = 0;
  // The content is a private key. In a directory others may change names
  // in, the file at the target's name may have been put there by them (a
  // public file of root's renamed over it, say), so the new file takes
  // nothing from it: the owner, group and mode set here, the rest as for a
  // new file (`newMode` less the umask). Elsewhere, and in a sticky
  // directory of a trusted user where the file is a trusted user's with no
  // other name, only the operator can have made it, and it is kept as
  // stageFile() keeps any file.
  bool secret = false;
};
Err stageFileWith(const std::string& path, std::string_view data, unsigned newMode,
                  const FileAttrs& attrs, StagedFile* out);

// What stageFile() would find at `path`, checked without creating
// anything: ok for a new file in an existing directory or an existing
// regular file (links followed by the rules above) in a directory the
// running user may create files in; otherwise the error stageFile() would
// give.
// `attrs` as the write would give them (an output's owner may let it
// replace that user's file in that user's directory).
Err checkReplaceable(const std::string& path, const FileAttrs& attrs = FileAttrs{});

// The file stageFile() would replace at `path`, found by the same rules
// (links followed, planted names refused), without creating anything: `out`
// gets its target, name and directory handle and no temporary file, so
// the leftovers beside it can be looked for (files/leftover_temps.h).
Err findTarget(const std::string& path, StagedFile* out);

// True when the name `path` (a link itself, not followed) belongs to
// neither the running user nor root and its directory is one others may
// change names in: a file stageFile() would refuse to replace, so a reader
// must not trust what it says either.
bool plantedByOther(const std::string& path);

// Why users other than root and the running user may add or rename names
// in the directory holding `path` ("is writable by every user", "belongs
// to uid 1001 (alice)"): where stageFile() refuses a link or file another
// user put at the name. Empty when none may, or the directory cannot be
// looked at (a missing one is made by the run, for the running user).
std::string dirOpenToOthers(const std::string& path);

// Renames the staged file over its target, giving it its final mode just
// before (through a descriptor checked to be the file staged). The
// directory is not flushed: see finishStaged().
Err commitStaged(StagedFile* f);
// Makes the renames of committed files durable: flushes each distinct
// directory among `files` once (best effort: not every file system can),
// then releases their directory handles. Until it returns, a crash may
// undo any of the renames, each file staying whole with its old or its new
// content.
void finishStaged(StagedFile* files, size_t n);
// Removes the staged temporary file, if any, and releases the directory
// handle. Safe to call twice.
void discardStaged(StagedFile* f);

// The name of a temporary file for the target named `base` (its last path
// element) is this prefix plus six random letters and digits. The prefix is
// "." + base + ".tmp-", with base cut to 200 bytes so that a target name
// near the 255-byte limit can still be replaced.
std::string tempNamePrefix(const std::string& base);

// The identity the target will have once the staged file is renamed over
// it (a rename keeps inode, size and modification time).
FileId stagedIdentity(const StagedFile& f);
