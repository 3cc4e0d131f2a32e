/*
 * Table tests for the reply decoders in json_record.h. Each decoder takes the whole reply text and
 * a record to fill, and reports failure through an Err. Cases cover keys matched regardless of
 * case with the last occurrence winning, null leaving a field as it was, and skipped members of
 * any content. They also cover wrong kinds with exact messages, a bound of 64 nesting levels,
 * bounds on list sizes, and numbers beyond a double's range.
 */
#include "json/json_record.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One decodeResult row. want is the record expected on success; err, when non-empty, pins the
// exact failure text.
struct ResultCase {
  std::string body;
  std::optional<Result> want;  // nullopt: the decode must fail
  std::string err = "";        // when set, the exact error text
};

TEST(DecodeResult, Table) {
  // These are the exact int64 edges that Code must accept; one past either end must fail.
  const int64_t max = INT64_MAX, min = INT64_MIN;
  const std::vector<ResultCase> cases = {
      {R"({"Code":200,"Msg":"ok","Data":"QUJD"})", Result{200, "ok", "QUJD"}},
      {R"({"code":404,"msg":"not found","data":"x"})", Result{404, "not found", "x"}},
      {R"({"CoDe":7,"MSG":"m"})", Result{7, "m", ""}},
      // Order counts: the last occurrence wins, null keeps what was there.
      {R"({"Code":1,"code":2,"CODE":3})", Result{3, "", ""}},
      {R"({"Msg":"a","Msg":null,"Code":null})", Result{0, "a", ""}},
      {"null", Result{}},
      {" \r\n\t{\"Code\":5}\n ", Result{5, "", ""}},
      {R"({"Msg":"\u4e2d\"\\"})", Result{0, "\xe4\xb8\xad\"\\", ""}},
      // Other members are skipped whatever they hold.
      {R"({"Extra":{"a":[1,{"Code":9}],"b":1.5e3,"c":"s"},"Code":2,"x":[[]],"y":true})",
       Result{2, "", ""}},
      {R"({"Code":9223372036854775807})", Result{max, "", ""}},
      {R"({"Code":-9223372036854775808})", Result{min, "", ""}},
      {R"({"Code":-0})", Result{0, "", ""}},
      // Wrong kinds.
      {R"({"Code":"200","Msg":"m"})", std::nullopt,
       "json: cannot unmarshal string into field Result.Code of type int64"},
      {R"({"Code":1.0})", std::nullopt,
       "json: cannot unmarshal number 1.0 into field Result.Code of type int64"},
      {R"({"Code":2e2})", std::nullopt},
      {R"({"Code":9223372036854775808})", std::nullopt,
       "json: cannot unmarshal number 9223372036854775808 into field Result.Code of type int64"},
      {R"({"Code":-9223372036854775809})", std::nullopt},
      {R"({"Code":99999999999999999999999})", std::nullopt},
      {R"({"Code":1e400})", std::nullopt},
      {R"({"Big":)" + std::string(400, '9') + R"(,"Code":200,"Small":-1e-400})", Result{200, "", ""}},
      {R"({"Code":true})", std::nullopt},
      {R"({"Msg":5})", std::nullopt,
       "json: cannot unmarshal number into field Result.Msg of type string"},
      {R"({"Data":{}})", std::nullopt},
      {R"({"Data":[]})", std::nullopt},
      {R"([])", std::nullopt, "json: cannot unmarshal array into value of type Result"},
      {R"("text")", std::nullopt},
      {R"(200)", std::nullopt},
      // Not exactly one JSON value.
      {"", std::nullopt, "unexpected end of JSON input"},
      {"  \n", std::nullopt, "unexpected end of JSON input"},
      {R"({"Code":200)", std::nullopt, "unexpected end of JSON input"},
      {"<html><body>502</body></html>", std::nullopt,
       "invalid character '<' looking for beginning of value"},
      {R"({"Code":200} x)", std::nullopt, "invalid character 'x' after top-level value"},
      {R"({"Code":200}{"Code":1})", std::nullopt},
      {R"({"Code":200,})", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{\"Msg\":\"a\x01\"}", std::nullopt},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.body);
    // Starting from {-1, old, old} shows that the decoder resets the record before filling it.
    // Absent members end empty, and null gives Result{}.
    Result r{-1, "old", "old"};
    Err e = decodeResult(c.body, &r);
    if (c.want) {
      ASSERT_FALSE(e) << e.text;
      EXPECT_EQ(r.Code, c.want->Code);
      EXPECT_EQ(r.Msg, c.want->Msg);
      EXPECT_EQ(r.Data, c.want->Data);
    } else {
      // Every failure must carry some text, even when the row does not pin it.
      EXPECT_TRUE(e);
      EXPECT_FALSE(e.text.empty());
      if (!c.err.empty()) {
        EXPECT_EQ(e.text, c.err);
      }
    }
  }
}

// Nesting is bounded before anything is read: 64 levels pass, 65 fail in
// every reply decoder, inside a skipped member too, and a body of nothing
// but open brackets fails on its depth, not on its end.
TEST(JsonDepth, BoundedInEveryReply) {
  // nest(n, open, close) writes n openings and then n closings; nest(2, "[", "]") is [[]].
  auto nest = [](int levels, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  const std::string deep = "json: nested deeper than 64 levels";
  struct Case {
    std::string text;
    bool ok;
  };
  // The outer object counts as a level. 63 brackets inside it make 64 levels and pass; 64 make 65
  // and fail. Brackets inside a string never count. A megabyte of [ fails on depth before the
  // reader reaches its end.
  const std::vector<Case> envelopes = {
      {"{\"x\":" + nest(63, "[", "]") + ",\"Code\":1}", true},
      {"{\"x\":" + nest(64, "[", "]") + ",\"Code\":1}", false},
      {"{\"x\":" + nest(64, "{\"a\":", "}") + "}", false},
      {"{\"Msg\":\"" + std::string(100, '[') + "\"}", true},  // brackets in a string
      {std::string(1 << 20, '['), false},
  };
  for (const Case& c : envelopes) {
    SCOPED_TRACE(c.text.substr(0, 80));
    Result r;
    Err e = decodeResult(c.text, &r);
    EXPECT_EQ(e.text, c.ok ? "" : deep);
  }
  DomainData d;
  // decodeDomainData keeps the same bound: 64 brackets under the outer object make 65 levels.
  EXPECT_EQ(decodeDomainData("{\"info\":" + nest(64, "[", "]") + "}", &d).text, deep);
  std::vector<SDomain> list;
  // In the list, the outer array and the element object add two levels. So 62 nested brackets
  // reach 64 and pass, while 63 reach 65 and fail.
  EXPECT_EQ(decodeSDomainList("[{\"Host\":[],\"y\":" + nest(62, "[", "]") + "}]", &list).text, "");
  EXPECT_EQ(decodeSDomainList("[{\"x\":" + nest(63, "[", "]") + "}]", &list).text, deep);
}

TEST(DecodeDomainData, MembersAndFailures) {
  DomainData d;
  // FullChain, KEY and info bind regardless of case, info is kept as raw text, and the unknown z
  // is skipped.
  ASSERT_FALSE(decodeDomainData(R"({"FullChain":"A","KEY":"B","info":"{\"x\":1}","z":[1]})", &d));
  EXPECT_EQ(d.Fullchain, "A");
  EXPECT_EQ(d.Key, "B");
  EXPECT_EQ(d.Info, "{\"x\":1}");

  // null clears a pre-filled record rather than leaving its old fields.
  DomainData empty{"x", "y", "z"};
  ASSERT_FALSE(decodeDomainData("null", &empty));
  EXPECT_EQ(empty.Fullchain, "");

  // Empty text, a non-object top, a wrong-kind member, non-JSON text and trailing data after the
  // value each fail.
  for (const char* bad : {"", "[]", R"({"key":1})", "garbage", R"({"info":"a"} 1)"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(decodeDomainData(bad, &d));
  }
}

TEST(DecodeSDomainList, ListsHostsAndNulls) {
  std::vector<SDomain> list;
  // Lowercase keys bind, a null host empties the list, and a later Host replaces an earlier one. A
  // null item inside Host becomes an empty string, a null element becomes an empty SDomain, and a
  // Host inside an unknown member is skipped.
  ASSERT_FALSE(decodeSDomainList(
      R"([{"Name":"a","Email":"e@x","Host":["x.com","*.x.com"]},
          {"name":"b","host":null},
          {"NAME":"c","Host":["old"],"host":["n1",null]},
          null,
          {"Name":"d","Host":["gone"],"Host":null,"other":{"Host":[1]}}])",
      &list));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].Name, "a");
  EXPECT_EQ(list[0].Email, "e@x");
  EXPECT_EQ(list[0].Host, (std::vector<std::string>{"x.com", "*.x.com"}));
  EXPECT_EQ(list[1].Name, "b");
  EXPECT_TRUE(list[1].Host.empty());
  EXPECT_EQ(list[2].Host, (std::vector<std::string>{"n1", ""}));
  EXPECT_EQ(list[3].Name, "");
  EXPECT_EQ(list[4].Name, "d");
  EXPECT_TRUE(list[4].Host.empty());

  for (const char* empty : {"null", "[]", " [ ] "}) {
    // Two entries are placed first, so each empty input must be seen to clear the list.
    list.assign(2, SDomain{});
    ASSERT_FALSE(decodeSDomainList(empty, &list)) << empty;
    EXPECT_TRUE(list.empty()) << empty;
  }

  for (const char* bad : {"", R"({"Name":"a"})", R"([{"Host":"x"}])", R"([{"Host":[1]}])",
                          R"([{"Name":5}])", R"(["a"])", R"([1])", "[{}] x"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(decodeSDomainList(bad, &list));
  }
  Err e = decodeSDomainList(R"([{"Host":[1]}])", &list);
  EXPECT_EQ(e.text, "json: cannot unmarshal number into field SDomain.Host of type string");
}

// One decodeCertInfo row. present says the text was a JSON value other than null; notAfter is the
// expected text, or nullopt when none is taken.
struct CertInfoCase {
  std::string text;
  bool present;
  std::optional<std::string> notAfter;
};

TEST(DecodeCertInfo, Table) {
  const std::string full =
      R"({"Cert":{"domain":"x","certUrl":"u"},"Info":{"Raw":"AAAA","NotBefore":"2020-01-01T00:00:00Z",)"
      R"("NotAfter":"2030-06-01T12:00:00.5+08:00","DNSNames":["x"],"IsCA":false}})";
  // Below the top level, decoding is lenient: wrong-kind members are ignored, and only a string
  // NotAfter is taken, the last one read. A second Info fills the same record without clearing it.
  const std::vector<CertInfoCase> cases = {
      {full, true, "2030-06-01T12:00:00.5+08:00"},
      {R"({"info":{"notafter":"t"}})", true, "t"},
      {R"({"Info":{"NotAfter":"a","NotAfter":"b"}})", true, "b"},
      // A second Info fills the same record; null leaves it.
      {R"({"Info":{"NotAfter":"a"},"info":{"Other":1},"INFO":null})", true, "a"},
      {R"({"Info":{"NotAfter":null}})", true, std::nullopt},
      {"{}", true, std::nullopt},
      // Wrong kinds elsewhere are ignored; a non-text NotAfter is not taken.
      {R"({"Cert":5,"Info":{"NotAfter":5}})", true, std::nullopt},
      {R"({"Info":"x"})", true, std::nullopt},
      {R"({"Cert":[],"Info":{"Raw":7,"NotAfter":"t"}})", true, "t"},
      // Key moduli appear as integers far beyond a double's range.
      {R"({"Info":{"PublicKey":{"N":)" + std::string(620, '7') + R"(,"E":65537},"NotAfter":"t"}})", true, "t"},
      {R"({"Info":{"X":-1e400,"Y":[1E999],"NotAfter":"t\"1e999"}})", true, "t\"1e999"},
      {"5", true, std::nullopt},
      {"[1,2]", true, std::nullopt},
      // Absent: not JSON, or null.
      {"null", false, std::nullopt},
      {" null ", false, std::nullopt},
      {"", false, std::nullopt},
      {"not json", false, std::nullopt},
      {R"({"Info":{"NotAfter":"t"}} x)", false, std::nullopt},
  };
  for (const CertInfoCase& c : cases) {
    SCOPED_TRACE(c.text);
    Err e;
    CertInfoText info = decodeCertInfo(c.text, &e);
    EXPECT_EQ(info.present, c.present);
    EXPECT_EQ(info.hasNotAfter, c.notAfter.has_value());
    if (c.notAfter) {
      EXPECT_EQ(info.notAfter, *c.notAfter);
    }
    // An error is expected only for absent input other than JSON null, since null is absent
    // without being a failure.
    if (!c.present && c.text != "null" && c.text != " null ") {
      EXPECT_TRUE(e);
    }
  }
}

}  // namespace

// The server's list is read up to its safety bounds, by either reader:
// 100000 names and 500000 host names in all pass, one more fails.
TEST(DecodeSDomainList, BoundedNamesAndHosts) {
  // items(n, item) joins n copies into a JSON array; items(2, "{}") is [{},{}].
  auto items = [](size_t n, const std::string& item) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + item;
    return s + "]";
  };
  std::vector<SDomain> list;
  ASSERT_FALSE(decodeSDomainList(items(100000, "{}"), &list));
  EXPECT_EQ(list.size(), 100000u);
  EXPECT_EQ(decodeSDomainList(items(100001, "{}"), &list).text, "json: the list holds more than 100000 names");
  // A null element counts as a name too, so 100001 nulls hit the same bound.
  EXPECT_EQ(decodeSDomainList(items(100001, "null"), &list).text, "json: the list holds more than 100000 names");
  // Two objects of 250000 hosts each reach 500000 exactly, and a third with one more host fails.
  // The host bound is summed across entries, not counted per entry.
  const std::string half = "{\"Host\":" + items(250000, "\"a\"") + "}";
  ASSERT_FALSE(decodeSDomainList("[" + half + "," + half + "]", &list));
  EXPECT_EQ(list[1].Host.size(), 250000u);
  EXPECT_EQ(decodeSDomainList("[" + half + "," + half + ",{\"Host\":[\"b\"]}]", &list).text,
            "json: the list holds more than 500000 host names");
}

// A number beyond a double's range reads as it did when the text was read
// twice: tamed where well-formed, and the error texts unchanged where not.
TEST(DecodeResult, HugeNumbersReadOnce) {
  // A 400-digit number exceeds a double's range. As Code it is reported as 1e308; elsewhere it is
  // skipped. Syntax errors still give byte offsets: the 8-byte prefix {"Code": plus 400 digits
  // puts the x at offset 408.
  const std::string huge(400, '9');
  const struct {
    std::string body, err;
  } cases[] = {
      {"{\"Code\":" + huge + "}", "json: cannot unmarshal number 1e308 into field Result.Code of type int64"},
      {"{\"x\":-" + huge + ",\"Code\":200,\"Msg\":\"m\"}", ""},
      {"{\"x\":" + huge + ".5e1,\"Code\":1}", ""},
      {"{\"Code\" " + huge + "}", "invalid character '9' at input byte 407"},
      {"{\"Code\":" + huge + "x}", "invalid character 'x' at input byte 408"},
      {"{\"Code\":" + huge + ".e5}", "invalid character 'e' at input byte 409"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 20));
    Result r;
    EXPECT_EQ(decodeResult(c.body, &r).text, c.err);
  }
}
