// The strict base64 decoder on arbitrary texts, and the encoder on
// arbitrary bytes: encoding always decodes back, a decoded text re-encodes
// to the same length, and an error names a byte inside the input.
#include "base/encoding.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::view(data, size);

  std::string bytes;
  fuzz::check(!base64Decode(base64Encode(in), &bytes) && bytes == in,
              "encoded bytes do not decode back", fuzz::escaped(in));

  std::string out;
  Err e = base64Decode(in, &out);
  if (e) {
    const std::string prefix = "illegal base64 data at input byte ";
    fuzz::check(e.text.rfind(prefix, 0) == 0, "unexpected error text", e.text);
    size_t at = std::stoul(e.text.substr(prefix.size()));
    fuzz::check(at <= in.size(), "error position beyond the input", e.text);
    return 0;
  }
  std::string stripped;
  for (char c : in)
    if (c != '\r' && c != '\n') stripped += c;
  std::string again = base64Encode(out);
  fuzz::check(again.size() == stripped.size(), "decoded text re-encodes to another length",
              fuzz::escaped(in) + " -> " + again);
  // Only the unused low bits of the last digit may differ.
  size_t same = again.size() - std::min<size_t>(again.size(), 3);
  fuzz::check(again.compare(0, same, stripped, 0, same) == 0,
              "decoded text re-encodes differently", fuzz::escaped(in) + " -> " + again);
  return 0;
}
