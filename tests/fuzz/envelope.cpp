// The reply envelope decoder on arbitrary reply bodies. What it accepts,
// written out again as plain JSON, decodes to the same envelope.
#include "base/encoding.h"
#include "fuzz_util.h"
#include "json/json_record.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result r;
  if (decodeResult(fuzz::view(data, size), &r)) return 0;
  fuzz::check(isValidUtf8(r.Msg) && isValidUtf8(r.Data), "decoded text is not UTF-8",
              fuzz::escaped(r.Msg) + " " + fuzz::escaped(r.Data));

  nlohmann::json j = {{"Code", r.Code}, {"Msg", r.Msg}, {"Data", r.Data}};
  std::string text = j.dump();
  Result again;
  Err e = decodeResult(text, &again);
  fuzz::check(!e, "a plain envelope does not decode", e.text + "\n" + text);
  fuzz::check(again.Code == r.Code && again.Msg == r.Msg && again.Data == r.Data,
              "a plain envelope decodes different", text);
  return 0;
}
