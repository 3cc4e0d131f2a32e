// Instants and RFC 3339 date-time texts, for the certificate expiry test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// An absolute instant: seconds and nanoseconds since 1970-01-01T00:00:00Z.
struct Instant {
  int64_t sec = 0;
  int32_t nsec = 0;
};

// January 1 of year 1, 00:00:00 UTC: the value of a missing expiry.
Instant zeroTime();

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". Returns false
// for anything else, including out-of-range fields and impossible dates.
bool parseRFC3339(std::string_view text, Instant* out);

// The instant of a UTC calendar date and time of day (fields unchecked:
// month 1-12, day 1-31, hour 0-23 and so on).
Instant utcInstant(int64_t year, int month, int day, int hour, int minute, int second);

// "YYYY-MM-DDTHH:MM:SSZ": the instant in UTC, whole seconds (rounded down).
std::string formatRFC3339UTC(Instant t);

