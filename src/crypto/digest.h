// The digest talven keeps of the files it installs, to know them again.
#pragma once

#include <string>
#include <string_view>

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
