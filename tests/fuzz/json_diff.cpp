// The fast JSON reader against the full one, for every record it fills:
// on any input the fast reader either declines or fills exactly the records
// the full reader fills, with no error. The public decoders, which pick
// between the two, must then answer exactly as the full reader alone does,
// error texts included. Each input is tried as it is and as the seed of a
// generated document that is mostly well-formed, so both the fast reader's
// answers and its refusals see a wide range of texts.
#include "fuzz_util.h"
#include "json/json_bind.h"
#include "json/json_fast.h"
#include "json/json_record.h"
#include "json/json_record_fields.h"

namespace {

std::string shown(const Result& r) {
  return "Code=" + std::to_string(r.Code) + " Msg=" + fuzz::escaped(r.Msg) +
         " Data=" + fuzz::escaped(r.Data);
}
std::string shown(const DomainData& d) {
  return "Fullchain=" + fuzz::escaped(d.Fullchain) + " Key=" + fuzz::escaped(d.Key) +
         " Info=" + fuzz::escaped(d.Info);
}
std::string shown(const std::vector<SDomain>& list) {
  std::string s = std::to_string(list.size()) + " items";
  for (const SDomain& d : list) {
    s += "\n  Name=" + fuzz::escaped(d.Name) + " Email=" + fuzz::escaped(d.Email) + " Host=";
    for (const std::string& h : d.Host) s += fuzz::escaped(h) + ",";
  }
  return s;
}
std::string shown(const CertInfoText& c) {
  return std::string("hasNotAfter=") + (c.hasNotAfter ? "1" : "0") +
         " notAfter=" + fuzz::escaped(c.notAfter);
}

bool same(const Result& a, const Result& b) {
  return a.Code == b.Code && a.Msg == b.Msg && a.Data == b.Data;
}
bool same(const DomainData& a, const DomainData& b) {
  return a.Fullchain == b.Fullchain && a.Key == b.Key && a.Info == b.Info;
}
bool same(const std::vector<SDomain>& a, const std::vector<SDomain>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Name != b[i].Name || a[i].Email != b[i].Email || a[i].Host != b[i].Host)
      return false;
  return true;
}
bool same(const CertInfoText& a, const CertInfoText& b) {
  return a.present == b.present && a.hasNotAfter == b.hasNotAfter && a.notAfter == b.notAfter;
}

// Both readers on fresh records. Returns the full reader's outcome.
template <typename T>
JsonDecode compare(std::string_view text, JsonTarget (*target)(T*), const char* what, T* full) {
  JsonDecode slow = decodeJson(text, target(full));
  T fast{};
  JsonDecode quick;
  if (!decodeJsonFast(text, target(&fast), &quick)) return slow;
  std::string note = std::string(what) + " of " + fuzz::escaped(text);
  // It answers with one error only: the top value's wrong kind.
  fuzz::check(quick.syntaxOk, "the fast reader answered with a syntax failure", note);
  fuzz::check(slow.err.text == quick.err.text, "the fast reader's outcome differs",
              note + "\nfast: " + quick.err.text + "\nfull reader: " + slow.err.text);
  fuzz::check(slow.syntaxOk && slow.topNull == quick.topNull, "top-level null differs", note);
  fuzz::check(same(fast, *full), "the readers fill different records",
              note + "\nfast: " + shown(fast) + "\nfull: " + shown(*full));
  return slow;
}

void sameErr(const Err& a, const Err& b, const char* what, std::string_view text) {
  fuzz::check(a.failed == b.failed && a.text == b.text, "the decoder's error differs",
              std::string(what) + " of " + fuzz::escaped(text) + "\ndecoder: " + a.text +
                  "\nfull reader: " + b.text);
}

void result(std::string_view text) {
  Result full;
  JsonDecode d = compare(text, resultTarget, "Result", &full);
  Result got{-1, "old", "old"};
  Err e = decodeResult(text, &got);
  sameErr(e, d.err, "Result", text);
  if (!e) fuzz::check(same(got, full), "decodeResult differs", shown(got) + "\n" + shown(full));
}

void domainData(std::string_view text) {
  DomainData full;
  JsonDecode d = compare(text, domainDataTarget, "DomainData", &full);
  DomainData got{"old", "old", "old"};
  Err e = decodeDomainData(text, &got);
  sameErr(e, d.err, "DomainData", text);
  if (!e) fuzz::check(same(got, full), "decodeDomainData differs", shown(got) + "\n" + shown(full));
}

void sdomainList(std::string_view text) {
  std::vector<SDomain> full;
  JsonDecode d = compare(text, sdomainListTarget, "[]SDomain", &full);
  std::vector<SDomain> got(1);
  Err e = decodeSDomainList(text, &got);
  sameErr(e, d.err, "[]SDomain", text);
  if (!e) fuzz::check(same(got, full), "decodeSDomainList differs", shown(got) + "\n" + shown(full));
}

void certInfo(std::string_view text) {
  CertInfoText full;
  JsonDecode d = compare(text, certInfoTarget, "CertInfo", &full);
  if (!d.syntaxOk || d.topNull) full = CertInfoText{};
  else full.present = true;
  Err e;
  CertInfoText got = decodeCertInfo(text, &e);
  sameErr(e, d.err, "CertInfo", text);
  fuzz::check(same(got, full), "decodeCertInfo differs", shown(got) + "\n" + shown(full));
}

void all(std::string_view text) {
  result(text);
  domainData(text);
  sdomainList(text);
  certInfo(text);
}

// Writes a JSON document chosen by the input's bytes: the member names the
// records use in several letter cases, strings with every kind of escape and
// raw UTF-8, numbers at the edges of int64 and of a double, nesting, null;
// now and then (one choice in 16) a fault.
class Generator {
 public:
  explicit Generator(std::string_view bytes) : bytes_(bytes) {}

  std::string document() {
    std::string out;
    space(&out);
    static const unsigned kTop[] = {1, 1, 3, 0};
    value(&out, 0, kTop[pick(4)]);
    space(&out);
    if (fault()) out += pick(2) ? "x" : "{}";
    return out;
  }

 private:
  unsigned pick(unsigned n) {
    if (bytes_.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(bytes_.front());
    bytes_.remove_prefix(1);
    return c % n;
  }
  bool fault() { return pick(16) == 15; }

  template <size_t N, size_t M>
  const char* choose(const char* const (&good)[N], const char* const (&bad)[M]) {
    return fault() ? bad[pick(M)] : good[pick(N)];
  }

  void space(std::string* out) {
    static const char* const kSpace[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    static const char* const kBad[] = {"\f", "\v", "\xc2\xa0"};
    *out += choose(kSpace, kBad);
  }

  // kind: 0 any, 1 object, 2 array, 3 an array of objects.
  void value(std::string* out, int depth, unsigned kind = 0) {
    unsigned k = kind ? kind : (depth > 5 ? 4 + pick(4) : pick(8));
    switch (k) {
      case 1: {
        *out += '{';
        unsigned n = pick(6);
        for (unsigned i = 0; i < n; ++i) {
          if (i) *out += fault() ? "" : ",";
          space(out);
          name(out);
          space(out);
          *out += fault() ? "" : ":";
          space(out);
          value(out, depth + 1);
        }
        if (fault()) *out += ',';
        *out += '}';
        return;
      }
      case 2:
      case 3: {
        *out += '[';
        unsigned n = pick(5);
        for (unsigned i = 0; i < n; ++i) {
          if (i) *out += fault() ? " " : ",";
          space(out);
          if (k == 3 && pick(6)) value(out, depth + 1, 1);
          else value(out, depth + 1);
        }
        if (fault()) *out += ',';
        *out += ']';
        return;
      }
      case 4:
      case 5:
        text(out);
        return;
      case 6:
        number(out);
        return;
      default: {
        static const char* const kAtom[] = {"null", "null", "true", "false"};
        static const char* const kBad[] = {"nul", "True", "nulll", "t"};
        *out += choose(kAtom, kBad);
      }
    }
  }

  void name(std::string* out) {
    static const char* const kName[] = {
        "\"Code\"", "\"code\"", "\"CODE\"", "\"Msg\"", "\"msg\"", "\"Data\"", "\"DATA\"",
        "\"fullchain\"", "\"FullChain\"", "\"key\"", "\"Key\"", "\"info\"", "\"Info\"",
        "\"INFO\"", "\"NotAfter\"", "\"notafter\"", "\"Name\"", "\"Email\"", "\"Host\"",
        "\"host\"", "\"Cert\"", "\"x\"", "\"\"", "\"\\u0043ode\"", "\"co\\u0064e\"",
        "\"K\xe2\x84\xaa\"", "\"\xc5\xbf\""};
    unsigned i = pick(sizeof kName / sizeof kName[0] + 2);
    if (i < sizeof kName / sizeof kName[0]) *out += kName[i];
    else text(out);
  }

  void text(std::string* out) {
    static const char* const kPiece[] = {
        "a", "Z", "0", " ", "-----BEGIN CERTIFICATE-----", "\\n", "\\\"", "\\\\", "\\/",
        "\\b", "\\f", "\\r", "\\t", "\\u00e9", "\\u4E2D", "\\u0000", "\\u001f", "\\u007F",
        "\\uFFFF", "\\ud83d\\ude00", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\x7f",
        "+/=", "2030-01-01T00:00:00Z", "{\\\"Info\\\":1}"};
    static const char* const kBad[] = {"\\x", "\t", "\n", "\x01", "\xff", "\xed\xa0\x80",
                                       "\xc0\xaf", "\xf4\x90\x80\x80", "\\u12", "\\udc00",
                                       "\\ud800", "\\ud800\\u0041", "\\U0041", "\""};
    *out += '"';
    unsigned n = pick(8);
    for (unsigned i = 0; i < n; ++i) *out += choose(kPiece, kBad);
    *out += '"';
  }

  void number(std::string* out) {
    static const std::string kBig(620, '7');
    static const char* const kNumber[] = {
        "0", "-0", "1", "200", "-1", "9223372036854775807", "-9223372036854775808",
        "9223372036854775808", "-9223372036854775809", "18446744073709551615",
        "18446744073709551616", "1.5", "-0.0", "1e3", "1E+3", "2e-3", "1e400", "-1e400",
        "1e-400", "0e999999999999999999999", "1.7976931348623157e308", "big", "-big"};
    static const char* const kBad[] = {"01", "1.", ".5", "-", "1e", "+1", "1e400e5", "0x1",
                                       "1e+", "--1", "Infinity", "NaN", "-01e400"};
    std::string n = choose(kNumber, kBad);
    *out += n == "big" ? kBig : n == "-big" ? "-" + kBig : n;
  }

  std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::view(data, size);
  all(text);
  all(Generator(text).document());
  return 0;
}
