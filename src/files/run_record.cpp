#include "files/run_record.h"

#include "base/text.h"
#include "json/json_bind.h"
#include "json/json_fast.h"
#include "json/json_writer.h"
#include "platform/platform.h"
#include "platform/record_file.h"

#include <algorithm>

namespace {

JsonTarget text(const char* name, std::string* s) {
  JsonTarget t;
  t.kind = JsonKind::String;
  t.str = s;
  t.name = name;
  return t;
}

JsonTarget number(const char* name, int64_t* n) {
  JsonTarget t;
  t.kind = JsonKind::Int64;
  t.num = n;
  t.name = name;
  return t;
}

JsonFields entryFields(EntryRecord* e) {
  return {{"name", text("entry.name", &e->name)},
          {"certfile", text("entry.certfile", &e->certFile)},
          {"keyfile", text("entry.keyfile", &e->keyFile)},
          {"infofile", text("entry.infofile", &e->infoFile)},
          {"last_attempt", number("entry.last_attempt", &e->lastAttempt)},
          {"last_success", number("entry.last_success", &e->lastSuccess)},
          {"last_failure", number("entry.last_failure", &e->lastFailure)},
          {"failure_reason", text("entry.failure_reason", &e->failureReason)},
          {"consecutive_failures", number("entry.consecutive_failures", &e->consecutiveFailures)},
          {"failing_since", number("entry.failing_since", &e->failingSince)},
          {"reload_owed", text("entry.reload_owed", &e->debtCommand)},
          {"reload_owed_since", number("entry.reload_owed_since", &e->debtSince)},
          {"chain_sha256", text("entry.chain_sha256", &e->chainSha256)},
          {"key_sha256", text("entry.key_sha256", &e->keySha256)}};
}

JsonTarget recordTarget(RunRecord* r) {
  JsonTarget entries;
  entries.kind = JsonKind::Records;
  entries.type = "[]entry";
  entries.name = "entries";
  entries.clear = [r] { r->entries.clear(); };
  entries.record = [r] {
    r->entries.emplace_back();
    return entryFields(&r->entries.back());
  };
  JsonTarget top;
  top.kind = JsonKind::Record;
  top.type = "record";
  top.record = [r, entries] {
    return JsonFields{{"run_start", number("run_start", &r->runStart)},
                      {"run_end", number("run_end", &r->runEnd)},
                      {"run_result", text("run_result", &r->runResult)},
                      {"entries", entries}};
  };
  return top;
}

uint64_t identityHash(const std::string& name, const std::string& cert, const std::string& key,
                      const std::string& info) {
  std::hash<std::string_view> h;
  uint64_t v = h(name);
  for (const std::string* s : {&cert, &key, &info}) v = v * 1099511628211u ^ h(*s);
  return v;
}

// Why the name `path` cannot hold the record, with the fix; ok for a
// regular file or nothing.
Err recordNameProblem(const std::string& path) {
  Err e = plainFileOrNothing(path);
  if (e) {
    e.text += "; the run record is read and written only as a regular file: remove it (for a link, move "
              "the file it names in its place) and keep the configuration's directory writable by root alone";
  }
  return e;
}

// What a record too large to keep whole keeps: every debt, with only the
// entry's identity beside it.
RunRecord debtsOnly(const RunRecord& rec) {
  RunRecord debts;
  debts.runStart = rec.runStart;
  debts.runEnd = rec.runEnd;
  debts.runResult = rec.runResult;
  for (const EntryRecord& e : rec.entries) {
    if (e.debtCommand.empty()) continue;
    EntryRecord& d = debts.entries.emplace_back();
    d.name = e.name;
    d.certFile = e.certFile;
    d.keyFile = e.keyFile;
    d.infoFile = e.infoFile;
    d.debtCommand = e.debtCommand;
    d.debtSince = e.debtSince;
  }
  return debts;
}

}  // namespace

std::string storedFailureReason(std::string_view text) {
  std::string s = escapeControlBytes(text, LineBreaks::Escape);
  if (s.size() <= kFailureReasonMaxBytes) return s;
  // The escaped text is valid UTF-8: back up to the start of a character,
  // and off a "\xNN" cut in two.
  size_t cut = kFailureReasonMaxBytes - 3;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  size_t esc = s.rfind("\\x", cut);
  if (esc != std::string::npos && cut - esc < 4) cut = esc;
  s.resize(cut);
  return s + "...";
}

bool entryMatches(const EntryRecord& e, const Domain& d) {
  return e.name == d.Name && e.certFile == d.CertFile && e.keyFile == d.KeyFile && e.infoFile == d.InfoFile;
}

std::string encodeRunRecord(const RunRecord& rec, size_t limit) {
  // Written straight out in the writer's one-space pretty form: a record
  // of thousands of entries built as a document first would be the run's
  // largest allocation.
  std::string out = "{\n \"run_start\": " + std::to_string(rec.runStart) +
                    ",\n \"run_end\": " + std::to_string(rec.runEnd) +
                    ",\n \"run_result\": " + jsonQuote(rec.runResult) + ",\n \"entries\": ";
  if (rec.entries.empty()) {
    out += "[]\n}\n";
    return out;
  }
  size_t size = out.size();
  for (const EntryRecord& e : rec.entries) {
    size += 256 + e.name.size() + e.certFile.size() + e.keyFile.size() + e.infoFile.size() +
            e.failureReason.size() + e.debtCommand.size() + e.chainSha256.size() + e.keySha256.size();
  }
  // Past the limit it stops after the entry that crossed it: room for
  // that entry too, so the text is never copied while growing.
  out.reserve(std::min(size, limit > SIZE_MAX - 65536 ? limit : limit + 65536));
  out += "[";
  auto member = [&out](const char* key, const std::string& quoted) {
    out += ",\n   \"";
    out += key;
    out += "\": ";
    out += quoted;
  };
  for (size_t i = 0; i < rec.entries.size() && out.size() <= limit; ++i) {
    const EntryRecord& e = rec.entries[i];
    out += i ? ",\n  {\n   \"name\": " : "\n  {\n   \"name\": ";
    out += jsonQuote(e.name);
    member("certfile", jsonQuote(e.certFile));
    member("keyfile", jsonQuote(e.keyFile));
    member("infofile", jsonQuote(e.infoFile));
    // Members left at their defaults (never, none, empty) are left out:
    // a record of thousands of entries must stay well inside the limit.
    auto number = [&](const char* key, int64_t v) {
      if (v != 0) member(key, std::to_string(v));
    };
    auto text = [&](const char* key, const std::string& v) {
      if (!v.empty()) member(key, jsonQuote(v));
    };
    number("last_attempt", e.lastAttempt);
    number("last_success", e.lastSuccess);
    number("last_failure", e.lastFailure);
    text("failure_reason", e.failureReason);
    number("consecutive_failures", e.consecutiveFailures);
    number("failing_since", e.failingSince);
    text("reload_owed", e.debtCommand);
    number("reload_owed_since", e.debtSince);
    text("chain_sha256", e.chainSha256);
    text("key_sha256", e.keySha256);
    out += "\n  }";
  }
  out += "\n ]\n}\n";
  return out;
}

Err decodeRunRecord(std::string_view text, RunRecord* out) {
  RunRecord rec;
  // The fast reader when it answers (a record of thousands of entries is
  // read on every run); otherwise the full one on a fresh record, which
  // words every error.
  JsonDecode d;
  if (!decodeJsonFast(text, recordTarget(&rec), &d)) {
    rec = RunRecord{};
    d = decodeJson(text, recordTarget(&rec));
  }
  if (!d.err && d.topNull) d.err = Err::of("null instead of a record");
  if (d.err) {
    *out = RunRecord{};
    return d.err;
  }
  *out = std::move(rec);
  return Err::ok();
}

void forgetEntryIndex(RunRecord* rec) {
  rec->index.clear();
  rec->indexed = 0;
}

const EntryRecord* findEntryRecord(const RunRecord& rec, const Domain& d) {
  if (rec.indexed > rec.entries.size()) {
    rec.index.clear();
    rec.indexed = 0;
  }
  for (; rec.indexed < rec.entries.size(); ++rec.indexed) {
    const EntryRecord& e = rec.entries[rec.indexed];
    rec.index.emplace(identityHash(e.name, e.certFile, e.keyFile, e.infoFile), rec.indexed);
  }
  // The first of equal entries, as a walk from the start would find.
  const EntryRecord* found = nullptr;
  auto [from, to] = rec.index.equal_range(identityHash(d.Name, d.CertFile, d.KeyFile, d.InfoFile));
  for (auto it = from; it != to; ++it) {
    const EntryRecord& e = rec.entries[it->second];
    if (entryMatches(e, d) && (found == nullptr || &e < found)) found = &e;
  }
  return found;
}

EntryRecord* findEntryRecord(RunRecord* rec, const Domain& d) {
  return const_cast<EntryRecord*>(findEntryRecord(static_cast<const RunRecord&>(*rec), d));
}

EntryRecord* entryRecord(RunRecord* rec, const Domain& d) {
  if (EntryRecord* e = findEntryRecord(rec, d)) return e;
  EntryRecord& e = rec->entries.emplace_back();
  e.name = d.Name;
  e.certFile = d.CertFile;
  e.keyFile = d.KeyFile;
  e.infoFile = d.InfoFile;
  return &e;
}

RunRecord loadRunRecord(const std::string& path, std::string* note) {
  note->clear();
  RunRecord rec;
  std::string content;
  bool missing = false;
  Err e = recordNameProblem(path);
  if (!e) e = readOwnedFile(path, kRunRecordMaxBytes, &content, &missing);
  if (!e) e = decodeRunRecord(content, &rec);
  if (e && !missing) {
    rec.unusable = e.text;
    *note = "run record unusable, reloads earlier runs owe are unknown: " + e.text;
  }
  for (EntryRecord& r : rec.entries) {
    r.carried = !r.debtCommand.empty();
    if (r.failureReason.size() > kFailureReasonMaxBytes) r.failureReason = storedFailureReason(r.failureReason);
  }
  return rec;
}

Err saveRunRecord(const std::string& path, const RunRecord& rec, bool durable,
                  LeftoverTemps* temps) {
  // Quoting never shortens a text, and an entry's fixed part is longer
  // than 60 bytes: past the limit on that count alone, the whole record
  // is not even written out to find it too large.
  uint64_t least = 0;
  for (const EntryRecord& e : rec.entries) {
    least += 60 + e.name.size() + e.certFile.size() + e.keyFile.size() + e.infoFile.size();
  }
  std::string text;
  if (least <= kRunRecordMaxBytes) text = encodeRunRecord(rec, kRunRecordMaxBytes);
  if (least > kRunRecordMaxBytes || text.size() > kRunRecordMaxBytes) {
    // Too many entries to keep every history: the debts come first.
    text = encodeRunRecord(debtsOnly(rec), kRunRecordMaxBytes);
    if (text.size() > kRunRecordMaxBytes) {
      return Err::of(path + ": the owed reloads alone would make the record larger than " +
                     sizeText(kRunRecordMaxBytes) + "; nothing was written");
    }
  }
  if (Err e = recordNameProblem(path)) return e;
  // Always 0600, whatever mode a file at the name had: the next load
  // ignores a record others could write, and a kept mode would leave the
  // debts unreadable for every run after.
  FileAttrs privateMode;
  privateMode.setMode = true;
  privateMode.mode = 0600;
  return replaceClearingLeftovers(temps, path, text, 0600, durable, privateMode);
}
