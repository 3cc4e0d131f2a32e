// The details-file reader: the JSON decode of Info.NotAfter and the
// RFC 3339 parse of what it finds, plus that parse on the raw input. A parsed
// instant, written back in UTC, parses to the same instant.
#include "fuzz_util.h"
#include "json_record.h"
#include "timestamp.h"

#include <cinttypes>

namespace {

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

std::string utcText(Instant t) {
  int64_t days = t.sec >= 0 ? t.sec / 86400 : -((-t.sec + 86399) / 86400);
  int64_t rest = t.sec - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, &y, &m, &d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02uT%02d:%02d:%02d.%09dZ", y, m, d,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60), static_cast<int>(t.nsec));
  return buf;
}

void timestamp(std::string_view text) {
  Instant t;
  if (!parseRFC3339(text, &t)) return;
  fuzz::check(t.nsec >= 0 && t.nsec < 1000000000, "fraction out of range", fuzz::escaped(text));
  fuzz::check(expiresWithinWeek(t, t), "no time left is not within a week", fuzz::escaped(text));
  Instant later{t.sec + 7 * 86400, t.nsec};
  fuzz::check(!expiresWithinWeek(later, t), "exactly a week left counts as within",
              fuzz::escaped(text));

  std::string utc = utcText(t);
  int64_t year = std::stoll(utc.substr(0, utc.find('-', 1)));
  if (year < 0 || year > 9999) return;  // an offset pushed it outside four digits
  Instant again;
  fuzz::check(parseRFC3339(utc, &again), "the UTC form does not parse",
              fuzz::escaped(text) + " -> " + utc);
  fuzz::check(again.sec == t.sec && again.nsec == t.nsec, "the UTC form is another instant",
              fuzz::escaped(text) + " -> " + utc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::view(data, size);
  Err err;
  CertInfoText c = decodeCertInfo(text, &err);
  if (!c.present) {
    fuzz::check(!c.hasNotAfter && c.notAfter.empty(), "an absent file has an expiry");
  }
  if (c.hasNotAfter) timestamp(c.notAfter);
  timestamp(text);
  return 0;
}
