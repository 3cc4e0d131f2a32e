/*
 * Converts between proleptic Gregorian dates and Instant seconds with integer day counts over
 * 400-year eras, using no C library time zone functions. parseRFC3339 reads the fields strictly
 * with the digits and expect helpers, checks their ranges with daysInMonth, and folds any offset
 * back to UTC. formatRFC3339UTC goes the other way through civilFromDays. Both directions round
 * days toward minus infinity, so instants before 1970 land on the right calendar day.
 */
#include "base/timestamp.h"

#include <cstdio>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February move to the end of the previous year, so the leap day is the last day of
  // the shifted year and doy needs no leap test. era is y/400 rounded down, even for negative y.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the shifted year counted from March 1. March 1 gives 0; May 1 (m=5) gives (153*2+2)/5 =
  // 61.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // Day of the 400-year era: 365 per year plus the leap days from yoe/4 - yoe/100.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Subtracting 719468 puts 1970-01-01 at day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The proleptic Gregorian date of a day count since 1970-01-01.
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Year within the era: the inverse of the leap-day count folded into doe.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp is the month counted from March (0) to February (11).
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at `*pos`.
bool digits(std::string_view s, size_t* pos, size_t n, int* out) {
  // A field cut short by the end of s fails instead of reading past it. *pos and *out change only
  // on success.
  if (*pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

bool expect(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

Instant zeroTime() { return {daysFromCivil(1, 1, 1) * 86400, 0}; }

bool parseRFC3339(std::string_view s, Instant* out) {
  size_t p = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, &p, 4, &year) || !expect(s, &p, '-') || !digits(s, &p, 2, &month) ||
      !expect(s, &p, '-') || !digits(s, &p, 2, &day) || !expect(s, &p, 'T') ||
      !digits(s, &p, 2, &hour) || !expect(s, &p, ':') || !digits(s, &p, 2, &minute) ||
      !expect(s, &p, ':') || !digits(s, &p, 2, &second)) {
    return false;
  }
  // February 29 passes only in leap years, through daysInMonth. Second 60 is refused, so a
  // leap-second text fails.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  int32_t nsec = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t start = p;
    // Digit k of the fraction is worth 10^(9-k) ns, so ".5" gives 500000000. After nine digits
    // scale is 0, and further digits are read but add nothing.
    int64_t scale = 100000000;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      nsec += static_cast<int32_t>((s[p] - '0') * scale);
      scale /= 10;
      ++p;
    }
    // A '.' with no digits after it fails.
    if (p == start) return false;
  }
  int offset = 0;
  if (p < s.size() && s[p] == 'Z') {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int sign = s[p] == '-' ? -1 : 1;
    ++p;
    int oh, om;
    if (!digits(s, &p, 2, &oh) || !expect(s, &p, ':') || !digits(s, &p, 2, &om)) return false;
    if (oh > 23 || om > 59) return false;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    // A text with no zone at all is refused.
    return false;
  }
  if (p != s.size()) return false;
  // Subtracting the offset gives UTC: 10:00+02:00 becomes 08:00Z.
  int64_t secs = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                 hour * 3600 + minute * 60 + second - offset;
  *out = {secs, nsec};
  return true;
}

Instant utcInstant(int64_t year, int month, int day, int hour, int minute, int second) {
  int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return {days * 86400 + hour * 3600 + minute * 60 + second, 0};
}

std::string formatRFC3339UTC(Instant t) {
  // Floor division: -1 second is day -1 at 23:59:59, rather than day 0 with a negative time of
  // day.
  int64_t days = t.sec >= 0 ? t.sec / 86400 : -((-t.sec + 86399) / 86400);
  int64_t secs = t.sec - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, &y, &m, &d);
  char buf[64];
  // nsec is not printed, which is the rounding down to whole seconds.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y), m, d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return buf;
}
