// Small ASCII text helpers shared by the parsers. None of them looks at the
// locale: the texts they see (addresses, header lines, YAML source, JSON
// member names) are defined byte by byte.
#pragma once

#include <string>
#include <string_view>

// The white space that header lines and environment values are trimmed of.
inline constexpr std::string_view kAsciiSpace = " \t\r\n";

// A-Z as a-z; every other byte, UTF-8 included, unchanged.
char asciiLower(char c);
std::string asciiLower(std::string_view s);

// `s` without the bytes of `chars` at its start, at its end, or both.
std::string_view trimStart(std::string_view s, std::string_view chars = kAsciiSpace);
std::string_view trimEnd(std::string_view s, std::string_view chars = kAsciiSpace);
std::string_view trim(std::string_view s, std::string_view chars = kAsciiSpace);

// The value of one hexadecimal digit (either case), or -1 for any other byte.
int hexDigitValue(char c);

// The hexadecimal digit of the low four bits of `v`.
char lowerHexDigit(unsigned v);
char upperHexDigit(unsigned v);

// Splits "host:port" or "[host]:port" at the colon before the port; the
// brackets are removed and the port may be empty. False, leaving the
// outputs alone, when `s` has no such colon: no colon at all, an unclosed
// or misplaced bracket, or a bare IPv6 address.
bool splitHostPort(std::string_view s, std::string_view* host, std::string_view* port);
