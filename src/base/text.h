// Small text helpers shared by the parsers and the commands. None of them
// looks at the locale: the texts they see (addresses, header lines, YAML
// source, JSON member names, a server's messages) are defined byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The white space that header lines and environment values are trimmed of.
inline constexpr std::string_view kAsciiSpace = " \t\r\n";

// A-Z as a-z; every other byte, UTF-8 included, unchanged.
char asciiLower(char c);
std::string asciiLower(std::string_view s);

// The edit distance of two byte strings: the fewest insertions, deletions,
// substitutions and swaps of two neighbouring bytes (each swapped pair
// edited no further) that turn `a` into `b`.
size_t editDistance(std::string_view a, std::string_view b);

// `s` without the bytes of `chars` at its start, at its end, or both.
std::string_view trimStart(std::string_view s, std::string_view chars = kAsciiSpace);
std::string_view trimEnd(std::string_view s, std::string_view chars = kAsciiSpace);
std::string_view trim(std::string_view s, std::string_view chars = kAsciiSpace);

// 0-9; and 0-9, a-z, A-Z. Inline: the request's address is checked a
// byte at a time.
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isAsciiAlnum(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of one hexadecimal digit (either case), or -1 for any other byte.
int hexDigitValue(char c);

// The hexadecimal digit of the low four bits of `v`.
char lowerHexDigit(unsigned v);
char upperHexDigit(unsigned v);

// A test's shortened bound as written in an environment variable: whole
// seconds from 1 to 86400 in plain digits. False, leaving *out alone, for
// anything else, so a malformed value keeps the normal bound.
bool parseTestSeconds(std::string_view v, int64_t* out);

// Splits "host:port" or "[host]:port" at the colon before the port; the
// brackets are removed and the port may be empty. False, leaving the
// outputs alone, when `s` has no such colon: no colon at all, an unclosed
// or misplaced bracket, or a bare IPv6 address.
bool splitHostPort(std::string_view s, std::string_view* host, std::string_view* port);

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 for
// ASCII), 0 when none does (overlong forms, surrogates and code points
// above U+10FFFF are ill-formed); its code point in *cp.
size_t utf8SequenceAt(std::string_view s, size_t i, uint32_t* cp);

// Whether line feed and tab pass as they are (a message of several lines)
// or are escaped too (a cell or a name that must stay on its one line).
enum class LineBreaks { Keep, Escape };

// The one escaper of untrusted text. `s` made safe to write to a terminal:
// every C0 control byte (line feed and tab as `breaks` says), DEL, each byte
// of a C1 control written in UTF-8 (U+0080 to U+009F, which some terminals
// obey like ESC [), and every byte that is not part of well-formed UTF-8
// becomes "\xNN" (two lowercase hex digits). All other UTF-8 text,
// backslashes included, stays as it is. For texts a peer or a file
// supplied (a server's message, the names it lists, transfer errors that
// quote its headers or certificate, entry names in a status table), never
// for the tool's own.
std::string escapeControlBytes(std::string_view s, LineBreaks breaks = LineBreaks::Keep);

// Whether `s` holds something that looks like a secret: a PEM marker
// ("-----BEGIN", "-----END"), a run of 40 or more base64 characters mixing
// both letter cases as encoded keys do, or a crypt(3) hash ("$6$salt$...").
bool looksLikeKeyMaterial(std::string_view s);

// What an error may show of text read from a file that might hold secrets
// (a file named by mistake): at most `max` bytes of it, control bytes
// escaped and "..." after a cut; or, when it looks like key material,
// only its size ("47 bytes withheld: they look like key material").
std::string safeExcerpt(std::string_view s, size_t max = 40);
