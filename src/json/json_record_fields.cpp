/*
 * Builds the JsonTarget tables that both JSON readers walk. A record target holds a function that,
 * when called, returns entries binding lower-case member names to targets that point into the
 * caller's record, so a target is usable only while that record lives. The dotted names label
 * error texts.
 */
#include "json/json_record_fields.h"

namespace {

JsonTarget stringField(std::string name, std::string* s, bool* seen = nullptr) {
  JsonTarget t;
  t.kind = JsonKind::String;
  t.str = s;
  t.seen = seen;
  t.name = std::move(name);
  return t;
}

// The fields table is built only when `record` is called. A nested record passes its own dotted
// name for errors, and a top-level one leaves it empty.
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

JsonFields sdomainFields(SDomain* d, const std::shared_ptr<JsonBudget>& hosts) {
  JsonTarget host;
  host.kind = JsonKind::Strings;
  host.strs = &d->Host;
  host.name = "SDomain.Host";
  host.budget = hosts;
  return {{"name", stringField("SDomain.Name", &d->Name)},
          {"email", stringField("SDomain.Email", &d->Email)},
          {"host", host}};
}

}  // namespace

JsonTarget resultTarget(Result* r) {
  return recordOf("Result", [r] { return resultFields(r); });
}

JsonTarget domainDataTarget(DomainData* d) {
  return recordOf("DomainData", [d] { return domainDataFields(d); });
}

JsonTarget sdomainListTarget(std::vector<SDomain>* list) {
  JsonTarget top;
  top.kind = JsonKind::Records;
  top.type = "[]SDomain";
  // A null top value runs this, emptying the list.
  top.clear = [list] { list->clear(); };
  top.budget = std::make_shared<JsonBudget>(
      JsonBudget{kMaxListedNames, "the list holds more than " + std::to_string(kMaxListedNames) + " names"});
  // One host budget is shared by every element's Host target, so the bound counts host names over
  // the whole list, not per name.
  auto hosts = std::make_shared<JsonBudget>(JsonBudget{
      kMaxListedHosts, "the list holds more than " + std::to_string(kMaxListedHosts) + " host names"});
  // Each call appends an element and binds a table to it. A later append may move earlier
  // elements, so a table is good only until the next call.
  top.record = [list, hosts] {
    list->emplace_back();
    return sdomainFields(&list->back(), hosts);
  };
  return top;
}

JsonTarget certInfoTarget(CertInfoText* c) {
  auto infoFields = [c] {
    return JsonFields{
        {"notafter", stringField("Certificate.NotAfter", &c->notAfter, &c->hasNotAfter)}};
  };
  auto certInfoFields = [infoFields] {
    return JsonFields{{"info", recordOf("Certificate", infoFields, "CertInfo.Info")}};
  };
  return recordOf("CertInfo", certInfoFields);
}
