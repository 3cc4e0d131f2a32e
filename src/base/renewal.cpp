#include "base/renewal.h"


#include <limits>
#include <string>

namespace {

// notAfter - now, as whole seconds rounded down.
int64_t secondsLeft(Instant notAfter, Instant now) {
  int64_t ds = notAfter.sec - now.sec;
  if (notAfter.nsec < now.nsec) --ds;
  return ds;
}

}  // namespace

namespace {

// The units a duration setting takes, with their seconds, and how its
// error message names them.
struct DurationUnits {
  const char* letters;  // "dh": days and hours
  const char* hint;
  bool zeroAllowed = true;
};
constexpr DurationUnits kDaysHours{"dh", "d (days) or h (hours), such as 30d or 12h"};

int64_t unitSeconds(char unit) {
  return unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : 1;
}

// A duration setting named `key`: empty gives `fallback`.
Err parseDuration(const char* key, const char* what, int64_t fallback, std::string_view text,
                  int64_t* seconds, const DurationUnits& units = kDaysHours) {
  if (text.empty()) {
    *seconds = fallback;
    return Err::ok();
  }
  auto bad = [&] {
    return Err::of(std::string(key) + ": \"" + std::string(text) + "\" is not " + what +
                   "; write a whole number followed by " + units.hint);
  };
  char unit = text.back();
  std::string_view digits = text.substr(0, text.size() - 1);
  if (std::string_view(units.letters).find(unit) == std::string_view::npos || digits.empty()) return bad();
  const int64_t scale = unitSeconds(unit);
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return bad();
    if (n > (std::numeric_limits<int64_t>::max() / scale - (c - '0')) / 10) return bad();
    n = n * 10 + (c - '0');
  }
  if (n == 0 && !units.zeroAllowed) return bad();
  *seconds = n * scale;
  return Err::ok();
}

}  // namespace

Err parseRenewBefore(std::string_view text, int64_t* seconds) {
  return parseDuration("renewbefore", "a renewal window", kDefaultRenewWindow, text, seconds);
}

Err parseStaleAfter(std::string_view text, int64_t* seconds) {
  return parseDuration("staleafter", "a staleness bound", kDefaultStaleAfter, text, seconds);
}

Err parseRunTimeout(std::string_view text, int64_t* seconds) {
  // Seconds and minutes too: a run is bounded in minutes. Never 0: that
  // would end every run before its first entry.
  static constexpr DurationUnits units{"smh", "s, m or h (seconds, minutes, hours) above 0, such as 30m or 2h",
                                       false};
  return parseDuration("runtimeout", "a time bound for a run", kDefaultRunTimeout, text, seconds, units);
}

// The window is whole seconds, so comparing the rounded-down time left
// keeps "exactly the window left" not due and a nanosecond less due.
bool renewalDue(Instant notAfter, Instant now, int64_t window) {
  return secondsLeft(notAfter, now) < window;
}

int64_t daysLeft(Instant notAfter, Instant now) {
  int64_t s = secondsLeft(notAfter, now);
  return s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
}
