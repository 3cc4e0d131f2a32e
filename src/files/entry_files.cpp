#include "files/entry_files.h"

namespace {

// What is written for each of the three targets, and the start of the
// error text when it cannot be.
struct Target {
  const std::string& path;
  const std::string& content;
  unsigned mode;
  const char* failure;
};

Err failed(EntryFiles* files, const char* failure, const Err& e) {
  discardEntryFiles(files);
  return Err::of(failure + e.text);
}

// Directory handles one set keeps open at most; past that many distinct
// directories, a staged file's directory is opened again at its commit.
constexpr size_t kHeldDirs = 32;

// Adds the staged file `s` to the set, sharing the handle of an earlier
// file in the same directory: a set holds a bounded number of descriptors
// whatever its size.
void addStaged(EntryFiles* files, StagedFile&& s, ReplacedFile file) {
  bool shared = false;
  for (const StagedFile& t : files->staged) {
    if (t.dir && t.dirDev == s.dirDev && t.dirIno == s.dirIno) {
      s.dir = t.dir;
      shared = true;
      break;
    }
  }
  if (!shared && ++files->dirsHeld > kHeldDirs) s.dir.reset();
  files->staged.push_back(std::move(s));
  files->files.push_back(std::move(file));
}

constexpr const char* kFailures[3] = {"写出证书文件失败!", "写出秘钥文件失败!", "写出证书详情文件失败!"};

}  // namespace

Err stageEntryFiles(const Domain& domain, const DomainData& data, LeftoverTemps* temps, EntryFiles* files) {
  const Target targets[] = {
      {domain.CertFile, data.Fullchain, 0755, kFailures[0]},
      {domain.KeyFile, data.Key, 0600, kFailures[1]},
      {domain.InfoFile, data.Info, 0755, kFailures[2]},
  };
  for (int i = 0; i < 3; ++i) {
    const Target& t = targets[i];
    StagedFile s;
    FileAttrs attrs;
    attrs.secret = i == 1;  // the key
    if (Err e = stageFileWith(t.path, t.content, t.mode, attrs, &s)) return failed(files, t.failure, e);
    removeLeftoverTemps(temps, s);
    addStaged(files, std::move(s), {i, t.path, nullptr});
  }
  return Err::ok();
}

Err stageEntryOutput(const std::string& path, std::string_view bytes, unsigned newMode,
                     const FileAttrs& attrs, LeftoverTemps* temps, EntryFiles* files) {
  StagedFile s;
  if (Err e = stageFileWith(path, bytes, newMode, attrs, &s)) return failed(files, "", e);
  removeLeftoverTemps(temps, s);
  addStaged(files, std::move(s), {3, path, nullptr});
  return Err::ok();
}

Err noteEntryFiles(CommitRecord* record, const Domain& domain, EntryFiles* files) {
  for (size_t i = 0; i < files->staged.size(); ++i) files->files[i].staged = &files->staged[i];
  Err e = beginReplacement(record, domain, files->files);
  if (e) discardEntryFiles(files);
  return e;
}

Err renameEntryFiles(EntryFiles* files) {
  for (size_t i = 0; i < files->staged.size(); ++i) {
    int own = files->files[i].own;
    if (Err e = commitStaged(&files->staged[i])) return failed(files, own < 3 ? kFailures[own] : "", e);
  }
  return Err::ok();
}

void flushEntryFiles(CommitRecord* record, EntryFiles* files) {
  finishStaged(files->staged.data(), files->staged.size());
  endReplacement(record);
}

std::vector<std::string> hardLinkNotices(const EntryFiles& files) {
  std::vector<std::string> lines;
  for (const StagedFile& s : files.staged) {
    if (s.links <= 1) continue;
    lines.push_back(s.target + " had " + std::to_string(s.links) +
                    " hard links: the new content is under this name only; the other names (" +
                    std::to_string(s.links - 1) + ") keep the old content");
  }
  return lines;
}

void discardEntryFiles(EntryFiles* files) {
  for (StagedFile& s : files->staged) discardStaged(&s);
}
