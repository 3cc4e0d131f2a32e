// The two payload decoders, certificate material and the server's name
// list, on the same arbitrary plaintext. What each accepts, written out
// again as plain JSON, decodes to the same record.
#include "base/encoding.h"
#include "fuzz_util.h"
#include "json/json_record.h"

#include <nlohmann/json.hpp>

namespace {

// Only text the decoder accepts is checked: a true Err means it was refused. The accepted fields
// are then written as a plain JSON object and must decode again to the same three strings.
void domainData(std::string_view text) {
  DomainData d;
  if (decodeDomainData(text, &d)) return;
  fuzz::check(isValidUtf8(d.Fullchain) && isValidUtf8(d.Key) && isValidUtf8(d.Info),
              "decoded DomainData is not UTF-8");
  // dump() throws on a string that is not valid UTF-8 under its default error handling, which is
  // why the UTF-8 check comes first.
  nlohmann::json j = {{"fullchain", d.Fullchain}, {"key", d.Key}, {"info", d.Info}};
  std::string plain = j.dump();
  DomainData again;
  Err e = decodeDomainData(plain, &again);
  fuzz::check(!e, "plain DomainData does not decode", e.text + "\n" + plain);
  fuzz::check(again.Fullchain == d.Fullchain && again.Key == d.Key && again.Info == d.Info,
              "plain DomainData decodes different", plain);
}

// This is the same round trip for the server's name list, written as a JSON array of objects with
// capitalised keys.
void sdomainList(std::string_view text) {
  std::vector<SDomain> list;
  if (decodeSDomainList(text, &list)) return;
  nlohmann::json j = nlohmann::json::array();
  for (const SDomain& s : list) {
    fuzz::check(isValidUtf8(s.Name) && isValidUtf8(s.Email), "decoded SDomain is not UTF-8");
    j.push_back({{"Name", s.Name}, {"Email", s.Email}, {"Host", s.Host}});
  }
  std::string plain = j.dump();
  std::vector<SDomain> again;
  Err e = decodeSDomainList(plain, &again);
  fuzz::check(!e, "a plain name list does not decode", e.text + "\n" + plain);
  // Sizes are compared first so that the indexing stays in range. The loop stops at the first
  // entry that differs.
  bool same = again.size() == list.size();
  for (size_t i = 0; same && i < list.size(); ++i) {
    same = again[i].Name == list[i].Name && again[i].Email == list[i].Email &&
           again[i].Host == list[i].Host;
  }
  fuzz::check(same, "a plain name list decodes different", plain);
}

}  // namespace

// Every input goes to both decoders independently, so one decoder refusing it does not stop the
// other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::view(data, size);
  domainData(text);
  sdomainList(text);
  return 0;
}
