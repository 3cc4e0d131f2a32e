/*
 * Public record decoders. Each builds its target from the field tables, tries the fast reader
 * first and falls back to decodeJson. Decoding goes into a local record, so the caller's output
 * changes only when no error comes back.
 */
#include "json/json_record.h"

#include "json/json_bind.h"
#include "json/json_fast.h"
#include "json/json_record_fields.h"

namespace {

// The fast reader when it answers; otherwise the full reader on fresh
// records, which also writes every error text.
template <typename T>
JsonDecode read(std::string_view text, T* rec, JsonTarget (*target)(T*), size_t readable = 0) {
  JsonDecode d;
  if (decodeJsonFast(text, target(rec), &d, readable)) return d;
  *rec = T{};
  return decodeJson(text, target(rec));
}

}  // namespace

Err decodeResult(std::string_view body, Result* out, size_t readable) {
  Result r;
  JsonDecode d = read(body, &r, resultTarget, readable);
  if (d.err) return d.err;
  *out = std::move(r);
  return Err::ok();
}

Err decodeDomainData(std::string_view text, DomainData* out, size_t readable) {
  DomainData data;
  JsonDecode d = read(text, &data, domainDataTarget, readable);
  if (d.err) return d.err;
  *out = std::move(data);
  return Err::ok();
}

Err decodeSDomainList(std::string_view text, std::vector<SDomain>* out, size_t readable) {
  std::vector<SDomain> list;
  JsonDecode d = read(text, &list, sdomainListTarget, readable);
  if (d.err) return d.err;
  *out = std::move(list);
  return Err::ok();
}

CertInfoText decodeCertInfo(std::string_view text, Err* err) {
  CertInfoText c;
  JsonDecode d = read(text, &c, certInfoTarget);
  if (err) *err = d.err;
  // A syntax error or a null top value yields an empty record, whatever fields were filled.
  if (!d.syntaxOk || d.topNull) return CertInfoText{};
  c.present = true;
  return c;
}
