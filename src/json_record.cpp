/*
 * Decodes the reply envelope, the certificate payload, the name list and the details file with
 * decodeJson alone. Each uses a table built here that binds member names to fields of a local
 * record. The lambdas capture those locals by reference, so each target is used only inside its
 * own function. The caller's output is assigned only when decodeJson reports no error.
 */
#include "json_record.h"

#include "json_bind.h"

namespace {

JsonTarget stringField(std::string name, std::string* s, bool* seen = nullptr) {
  JsonTarget t;
  t.kind = JsonKind::String;
  t.str = s;
  t.seen = seen;
  t.name = std::move(name);
  return t;
}

JsonTarget recordOf(std::string type, std::function<JsonFields()> fields,
                    std::string name = "") {
  JsonTarget t;
  t.name = std::move(name);
  t.kind = JsonKind::Record;
  t.type = std::move(type);
  t.record = std::move(fields);
  return t;
}

JsonFields resultFields(Result* r) {
  JsonTarget code;
  code.kind = JsonKind::Int64;
  code.num = &r->Code;
  code.name = "Result.Code";
  return {{"code", code},
          {"msg", stringField("Result.Msg", &r->Msg)},
          {"data", stringField("Result.Data", &r->Data)}};
}

JsonFields domainDataFields(DomainData* d) {
  return {{"fullchain", stringField("DomainData.Fullchain", &d->Fullchain)},
          {"key", stringField("DomainData.Key", &d->Key)},
          {"info", stringField("DomainData.Info", &d->Info)}};
}

JsonFields sdomainFields(SDomain* d) {
  JsonTarget host;
  host.kind = JsonKind::Strings;
  host.strs = &d->Host;
  host.name = "SDomain.Host";
  return {{"name", stringField("SDomain.Name", &d->Name)},
          {"email", stringField("SDomain.Email", &d->Email)},
          {"host", host}};
}

}  // namespace

Err decodeResult(std::string_view body, Result* out) {
  Result r;
  // The lambda captures r by reference, so the fields write into this local, copied out only on
  // success.
  JsonDecode d = decodeJson(body, recordOf("Result", [&r] { return resultFields(&r); }));
  if (d.err) return d.err;
  *out = r;
  return Err::ok();
}

Err decodeDomainData(std::string_view text, DomainData* out) {
  DomainData data;
  JsonDecode d =
      decodeJson(text, recordOf("DomainData", [&data] { return domainDataFields(&data); }));
  if (d.err) return d.err;
  *out = data;
  return Err::ok();
}

Err decodeSDomainList(std::string_view text, std::vector<SDomain>* out) {
  std::vector<SDomain> list;
  JsonTarget top;
  top.kind = JsonKind::Records;
  top.type = "[]SDomain";
  // A null top value runs clear, leaving the list empty.
  top.clear = [&list] { list.clear(); };
  // Each element is appended before its fields are bound, so the fields point at the newest
  // element.
  top.record = [&list] {
    list.emplace_back();
    return sdomainFields(&list.back());
  };
  JsonDecode d = decodeJson(text, top);
  if (d.err) return d.err;
  *out = std::move(list);
  return Err::ok();
}

CertInfoText decodeCertInfo(std::string_view text, Err* err) {
  CertInfoText c;
  auto infoFields = [&c] {
    return JsonFields{{"notafter", stringField("Certificate.NotAfter", &c.notAfter, &c.hasNotAfter)}};
  };
  // The nested Info record's table comes from infoFields, which recordOf copies into its function.
  // It writes notAfter and hasNotAfter of c.
  auto certInfoFields = [&infoFields] {
    return JsonFields{{"info", recordOf("Certificate", infoFields, "CertInfo.Info")}};
  };
  JsonDecode d = decodeJson(text, recordOf("CertInfo", certInfoFields));
  if (err) *err = d.err;
  // On a syntax error or a null top value the caller gets an empty record. err still carries
  // decodeJson's error when it is given.
  if (!d.syntaxOk || d.topNull) return CertInfoText{};
  c.present = true;
  return c;
}
