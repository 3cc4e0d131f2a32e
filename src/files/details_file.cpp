/*
 * Reads an entry's details file whole within a 1 MiB limit, decodes it as a JSON record and keeps
 * only whether its NotAfter text parses as an RFC 3339 time, with a reason when no record is read.
 */
#include "files/details_file.h"

#include "json/json_record.h"
#include "platform/platform.h"

namespace {

// Details files are a few KiB; anything larger is not one.
constexpr uint64_t kDetailsLimit = 1u << 20;

}  // namespace

DetailsFile readDetailsFile(const std::string& path) {
  DetailsFile d;
  std::string content;
  if (Err e = readWholeFile(path, &content, kDetailsLimit)) {
    d.problem = e.text;
    return d;
  }
  Err ignored;
  CertInfoText info = decodeCertInfo(content, &ignored);
  if (!info.present) {
    d.problem = "the details file is not a JSON record";
    return d;
  }
  d.present = true;
  d.hasExpiry = info.hasNotAfter && parseRFC3339(info.notAfter, &d.notAfter);
  // This keeps notAfter at zeroTime() whenever there is no expiry, whatever parseRFC3339 left in
  // it.
  if (!d.hasExpiry) d.notAfter = zeroTime();
  return d;
}
