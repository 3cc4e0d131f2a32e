// The renewal window: how long before its certificate expires an entry is
// fetched again, and the whole days left that status reports.
#pragma once

#include "base/error.h"
#include "base/timestamp.h"

#include <cstdint>
#include <string_view>

// Seven days: the window when the configuration names none.
constexpr int64_t kDefaultRenewWindow = 7 * 24 * 3600;

// Parses the `renewbefore` setting: empty gives the default; otherwise a
// whole number without sign followed by "d" (days) or "h" (hours), such as
// "30d" or "0d". Anything else, or a window beyond the range of time, fails
// with a text naming the key, the value and the accepted forms.
Err parseRenewBefore(std::string_view text, int64_t* seconds);

// Three days: how long status lets an entry go without a successful run
// before it calls it stale, when the configuration names no bound.
constexpr int64_t kDefaultStaleAfter = 3 * 24 * 3600;

// Parses the `staleafter` setting as parseRenewBefore() does, empty giving
// the default; 0 switches the check off.
Err parseStaleAfter(std::string_view text, int64_t* seconds);

// Thirty minutes: how long a whole get run may take when the
// configuration names no bound.
constexpr int64_t kDefaultRunTimeout = 30 * 60;

// Parses the `runtimeout` setting: empty gives the default; otherwise a
// whole number above 0 followed by "s", "m" or "h" (seconds, minutes,
// hours), such as "30m" or "2h". Anything else fails with a text naming
// the key, the value and the accepted forms.
Err parseRunTimeout(std::string_view text, int64_t* seconds);

// True when less than `window` seconds are left from `now` until
// `notAfter`; exactly `window` left is not due. A window of 0 is due only
// once the certificate has expired.
bool renewalDue(Instant notAfter, Instant now, int64_t window);

// Whole days from `now` until `notAfter`, rounded down: negative once
// expired (-1 on the first day after).
int64_t daysLeft(Instant notAfter, Instant now);
