// An entry's details file: the JSON record the server sends beside the
// chain and key. Of it, talven reads only the expiry (Info.NotAfter), for
// the renewal decision of the get family and for status.
#pragma once

#include "base/timestamp.h"

#include <string>

struct DetailsFile {
  bool present = false;    // a JSON record was read
  std::string problem;     // why not, when !present
  bool hasExpiry = false;  // its NotAfter text reads as an RFC 3339 time
  Instant notAfter;        // that time, else zeroTime()
};

// Reads the details file at `path`. Not present: missing, unreadable,
// larger than 1 MiB (a FIFO or a device in its place is not read either),
// invalid JSON or null. A record without a NotAfter text, or with one that
// does not parse, is present without an expiry.
DetailsFile readDetailsFile(const std::string& path);
