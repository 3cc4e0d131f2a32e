/*
 * Compares decodeJsonFast with the full decodeJson, input by input. When the fast reader answers,
 * the full reader runs on a fresh record of the same type. Both must then agree on syntax, error
 * text, top-level null and every field the comparison lambda reads. When the fast reader declines,
 * nothing more is checked, since the full reader owns that outcome. The tables cover the envelope,
 * the payload record, the server list and a details file with oversized integers.
 */
#include "json/json_fast.h"

#include "json/json_bind.h"
#include "json/json_record_fields.h"

#include <gtest/gtest.h>

namespace {

// Answer means decodeJsonFast must return true and settle the outcome itself; Decline means it
// must return false and leave the text to the full reader.
enum class Want { Answer, Decline };

// The fast reader on fresh records; when it answers, the full reader must
// fill the same records with the same outcome (no error, or the top
// value's wrong kind).
template <typename T, typename Same>
void check(const std::string& text, JsonTarget (*target)(T*), Want want, Same same,
           T* got = nullptr) {
  SCOPED_TRACE(text);
  // Both readers start from value-initialised records, so fields the text never touches compare
  // equal. got receives the fast reader's copy for the caller's own asserts.
  T fast{};
  JsonDecode d;
  bool answered = decodeJsonFast(text, target(&fast), &d);
  ASSERT_EQ(answered, want == Want::Answer);
  if (!answered) return;
  EXPECT_TRUE(d.syntaxOk);
  T full{};
  JsonDecode f = decodeJson(text, target(&full));
  EXPECT_TRUE(f.syntaxOk);
  // The error text must match exactly, so an answered wrong-kind top value carries the full
  // reader's own message.
  EXPECT_EQ(d.err.text, f.err.text);
  EXPECT_EQ(d.topNull, f.topNull);
  EXPECT_TRUE(same(fast, full));
  if (got) *got = fast;
}

// Only the three envelope fields are compared.
bool sameResult(const Result& a, const Result& b) {
  return a.Code == b.Code && a.Msg == b.Msg && a.Data == b.Data;
}

TEST(JsonFast, EnvelopeAnswersAndDeclines) {
  struct Case {
    std::string text;
    Want want;
  };
  // The fast reader declines a member of the wrong kind, a leading byte-order mark, surrogate
  // escapes and deep nesting. It answers a top value of the wrong kind once that value proves well
  // formed.
  const std::vector<Case> cases = {
      {R"({"Code":200,"Msg":"","Data":"QUJD+/=="})", Want::Answer},
      {R"({"code":1,"CODE":2,"Code":null,"msg":"a\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d","MSG":null})",
       Want::Answer},
      {"{\"Msg\":\"caf\xc3\xa9\",\"\xe2\x84\xaa\":1,\"Data\":\"\\u0000\"}", Want::Answer},
      {R"({"\u0043ode":-9223372036854775808,"x":[1.5e3,-0,{"y":[true,false,null]}]})",
       Want::Answer},
      {"null", Want::Answer},
      {" \r\n\t{}\n ", Want::Answer},
      // Wrong kinds: the full reader writes the error.
      {R"({"Code":"200"})", Want::Decline},
      {R"({"Code":1.0})", Want::Decline},
      {R"({"Code":9223372036854775808})", Want::Decline},
      {R"({"Msg":5})", Want::Decline},
      {R"("text")", Want::Decline},
      // A top value of the wrong kind: only checked, whatever it holds.
      {R"([])", Want::Answer},
      {R"([1,{"Code":"x"},[true],"é"])", Want::Answer},
      {R"([1,]])", Want::Decline},
      {R"([nul])", Want::Decline},
      {R"(["a":1])", Want::Decline},
      // A member where an item belongs, after a string the reader skips.
      {R"({"x":["a":[[]]}]})", Want::Decline},
      // Not one well-formed value.
      {"", Want::Decline},
      {R"({"Code":200)", Want::Decline},
      {R"({"Code":200} x)", Want::Decline},
      {R"({"Code":200}{"Code":1})", Want::Decline},
      {R"({"Code":200,})", Want::Decline},
      {R"({"Code":01})", Want::Decline},
      {R"({"x":1e400e5})", Want::Decline},
      {R"({"x":nul})", Want::Decline},
      {"{\"Msg\":\"a\tb\"}", Want::Decline},
      {"{\"Msg\":\"\xed\xa0\x80\"}", Want::Decline},
      // Texts the full reader handles in its own way.
      {"\xEF\xBB\xBF{}", Want::Decline},
      {R"({"Msg":"\ud83d\ude00"})", Want::Decline},
      {R"({"Msg":"\udc00"})", Want::Decline},
      {"{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", Want::Decline},
  };
  for (const Case& c : cases) check(c.text, resultTarget, c.want, sameResult);

  // Keys that differ only in case land on one field, and the last non-null occurrence wins. Code
  // ends as 3, and Msg keeps a because the later null leaves it alone.
  Result r;
  check(R"({"Code":1,"code":2,"CODE":3,"Msg":"a","Msg":null})", resultTarget, Want::Answer,
        sameResult, &r);
  EXPECT_EQ(r.Code, 3);
  EXPECT_EQ(r.Msg, "a");
}

TEST(JsonFast, PayloadAndServerList) {
  auto sameData = [](const DomainData& a, const DomainData& b) {
    return a.Fullchain == b.Fullchain && a.Key == b.Key && a.Info == b.Info;
  };
  DomainData d;
  check(R"({"FullChain":"-----BEGIN-----\nAA==\n","KEY":"k","info":"{\"Info\":{}}","z":[1]})",
        domainDataTarget, Want::Answer, sameData, &d);
  EXPECT_EQ(d.Fullchain, "-----BEGIN-----\nAA==\n");
  EXPECT_EQ(d.Info, "{\"Info\":{}}");
  // key matches Key regardless of case, and a number there is a wrong kind, so the fast reader
  // declines.
  check(R"({"key":1})", domainDataTarget, Want::Decline, sameData);

  auto sameList = [](const std::vector<SDomain>& a, const std::vector<SDomain>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].Name != b[i].Name || a[i].Email != b[i].Email || a[i].Host != b[i].Host)
        return false;
    return true;
  };
  std::vector<SDomain> list;
  check(R"([{"Name":"a","Host":["x",null,"y"]},null,{"NAME":"b","Host":["old"],"host":null}])",
        sdomainListTarget, Want::Answer, sameList, &list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Host, (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(list[1].Name, "");
  EXPECT_TRUE(list[2].Host.empty());
  check("null", sdomainListTarget, Want::Answer, sameList);
  check(R"([{"Host":[1]}])", sdomainListTarget, Want::Decline, sameList);
  check(R"([{"Host":"x"}])", sdomainListTarget, Want::Decline, sameList);
  // An object where the list belongs is answered with the top-level wrong-kind error. Its Host:5
  // is never bound, so it forces no decline, unlike the line above.
  check(R"({"Name":"a","Host":5})", sdomainListTarget, Want::Answer, sameList);
  JsonDecode top;
  ASSERT_TRUE(decodeJsonFast(R"({"Msg":"a"})", sdomainListTarget(&list), &top));
  EXPECT_EQ(top.err.text, "json: cannot unmarshal object into value of type []SDomain");
  check(R"({"Name":"a",})", sdomainListTarget, Want::Decline, sameList);
}

// A details file carries its key's modulus as an integer of hundreds of
// digits, beyond a double's range: the fast reader takes it in one pass.
TEST(JsonFast, DetailsFileWithHugeModulus) {
  // Only NotAfter and its presence are compared. The huge moduli and the 1e400 and 1e-400 numbers
  // must be skipped without failing the read.
  auto sameInfo = [](const CertInfoText& a, const CertInfoText& b) {
    return a.hasNotAfter == b.hasNotAfter && a.notAfter == b.notAfter;
  };
  const std::string big(617, '7');
  CertInfoText c;
  check(R"({"Cert":{"PublicKey":{"N":)" + big + R"(,"E":65537}},"Info":{"PublicKey":{"N":-)" + big +
            R"(},"NotAfter":"2030-06-01T12:00:00Z","X":1e-400,"Y":1e400}})",
        certInfoTarget, Want::Answer, sameInfo, &c);
  EXPECT_TRUE(c.hasNotAfter);
  EXPECT_EQ(c.notAfter, "2030-06-01T12:00:00Z");

  check(R"({"Info":{"NotAfter":"a"},"info":{"Other":1},"INFO":null})", certInfoTarget,
        Want::Answer, sameInfo, &c);
  EXPECT_EQ(c.notAfter, "a");
  // A non-text NotAfter, or an Info that is not an object, is declined by the fast reader here.
  check(R"({"Info":{"NotAfter":5}})", certInfoTarget, Want::Decline, sameInfo);
  check(R"({"Info":"x"})", certInfoTarget, Want::Decline, sameInfo);
}

}  // namespace
