// The details-file reader: the JSON decode of Info.NotAfter and the
// RFC 3339 parse of what it finds, plus that parse on the raw input. A parsed
// instant, written back in UTC, parses to the same instant.
#include "base/renewal.h"
#include "base/timestamp.h"
#include "fuzz_util.h"
#include "json/json_record.h"

#include <cstdio>

namespace {

// The instant in UTC with its nanoseconds: the tool's own whole-second
// form with the fraction put in before the "Z".
std::string utcText(Instant t) {
  std::string text = formatRFC3339UTC(t);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%09d", static_cast<int>(t.nsec));
  text.insert(text.size() - 1, fraction);
  return text;
}

void timestamp(std::string_view text) {
  Instant t;
  if (!parseRFC3339(text, &t)) return;
  fuzz::check(t.nsec >= 0 && t.nsec < 1000000000, "fraction out of range", fuzz::escaped(text));
  fuzz::check(renewalDue(t, t, kDefaultRenewWindow), "no time left is not due", fuzz::escaped(text));
  Instant later{t.sec + kDefaultRenewWindow, t.nsec};
  fuzz::check(!renewalDue(later, t, kDefaultRenewWindow), "exactly the window left counts as due",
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
