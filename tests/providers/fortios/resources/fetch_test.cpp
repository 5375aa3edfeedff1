// The configuration-table read: the request, its failures, and both decoding modes on
// well-formed, wrong-kind, oversized, truncated and otherwise hostile bodies.
#include <gtest/gtest.h>

#include <limits>

#include "providers/fortios/resources/fortios_fetch.h"
#include "tests/providers/fortios/resources/fake_device.h"

namespace fortios::resources::testing {
namespace {

// The int64 bounds. Settings decoding must accept them exactly, and list decoding saturates to
// them when a number is out of range.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Splices the raw text in as the value of results inside a minimal envelope, so a caller can pass
// malformed JSON on purpose. For example, global("null") gives
// {"http_method":"GET","results":null}.
std::string global(const std::string& results) { return R"({"http_method":"GET","results":)" + results + "}"; }

// One row of the settings table. The defaults let a successful case with an absent key expect an
// empty hostname and an admintimeout of 0.
struct SettingsCase {
  const char* name;
  std::string body;
  const char* error;  // a fragment of the decoder's error, or nullptr for success
  // The expected hostname when the key is absent or null.
  std::string hostname = "";
  int64_t admintimeout = 0;
};

TEST(SettingsDecoding, StrictKindsAndExactIntegers) {
  // The bytes the decoder writes in place of bad input. As the expected strings show, "a\xff\xfeb"
  // gets two copies, one for each bad byte, and a lone surrogate escape gets one.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<SettingsCase> cases = {
      {"plain record", global(R"({"hostname":"fw","admintimeout":480,"other":[1,{"a":null}]})"), nullptr, "fw", 480},
      {"missing keys and null stay empty", global(R"({"hostname":null})"), nullptr},
      {"results null", global("null"), nullptr},
      {"no results (error answer)", R"({"status":"error","http_status":404,"build":1066})", nullptr},
      {"root null", "null", nullptr},
      {"duplicate key keeps the last", global(R"({"hostname":"a","hostname":"b"})"), nullptr, "b"},
      {"null after a value leaves it", global(R"({"hostname":"a","hostname":null})"), nullptr, "a"},
      {"largest int64", global(R"({"admintimeout":9223372036854775807})"), nullptr, "", kMax},
      {"smallest int64", global(R"({"admintimeout":-9223372036854775808})"), nullptr, "", kMin},
      {"negative zero", global(R"({"admintimeout":-0})"), nullptr, "", 0},
      {"number beyond a double's range in an unknown key", global(R"({"x":1e400,"hostname":"h"})"), nullptr, "h"},
      {"invalid UTF-8 in a string", global("{\"hostname\":\"a\xff\xfe" "b\"}"), nullptr, "a" + fffd + fffd + "b"},
      {"lone surrogate escape", global(R"({"hostname":"a\ud800b"})"), nullptr, "a" + fffd + "b"},
      {"surrogate pair escape", global(R"({"hostname":"\ud83d\ude00"})"), nullptr, "\xF0\x9F\x98\x80"},
      {"escaped key", global(R"({"host\u006eame":"esc"})"), nullptr, "esc"},
      {"integer as text", global(R"({"admintimeout":"480"})"), "admintimeout"},
      {"fraction", global(R"({"admintimeout":4.5})"), "admintimeout"},
      {"integer written with a fraction", global(R"({"admintimeout":4.0})"), "admintimeout"},
      {"integer written with an exponent", global(R"({"admintimeout":1e3})"), "admintimeout"},
      {"2^63", global(R"({"admintimeout":9223372036854775808})"), "admintimeout"},
      {"below -2^63", global(R"({"admintimeout":-9223372036854775809})"), "admintimeout"},
      {"1e30", global(R"({"admintimeout":1e30})"), "admintimeout"},
      {"bool for an integer", global(R"({"admintimeout":true})"), "admintimeout"},
      {"number for a text", global(R"({"hostname":5})"), nullptr, "5"},
      {"object for a text", global(R"({"hostname":{}})"), "hostname"},
      {"results as a list", global("[]"), "results"},
      {"results as a text", global("\"x\""), "results"},
      {"envelope build as text", R"({"build":"163","results":{}})", "build"},
      {"envelope status as number", R"({"status":1,"results":{}})", "status"},
      {"root list", "[{}]", "response object"},
      {"trailing text", global("{}") + " trailing", "invalid JSON"},
      {"second value", global("{}") + global("{}"), "invalid JSON"},
      {"truncated", global(R"({"hostname":"fw","admin)"), "invalid JSON"},
      {"truncated after a comma", global(R"({"hostname":"fw",)"), "invalid JSON"},
      {"HTML page", ReadFixture("error-401-v740.html"), "invalid JSON"},
      {"only blanks", "   ", "invalid JSON"},
      {"invalid UTF-8 outside strings", global("{\"hostname\":\"a\"}\xff"), "invalid JSON"},
      {"bad literal in an unknown key", global(R"({"x":tru,"hostname":"a"})"), "invalid JSON"},
      {"bad number in an unknown key", global(R"({"x":01})"), "invalid JSON"},
      {"bad escape in an unknown key", global(R"({"x":"\q"})"), "invalid JSON"},
      {"control character in a string", global("{\"hostname\":\"a\tb\"}"), "invalid JSON"},
      {"nesting beyond the limit", global("{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}"),
       "invalid JSON"},
  };
  // Every case runs inside a single test, so a failure reports only the row that SCOPED_TRACE
  // names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = decodeSettingsResponse<FortiosSystemGlobalRecord>(c.body);
    // Only a fragment of the message is matched, usually the offending key, so the wording around
    // it can change without breaking the row.
    if (c.error) {
      ASSERT_FALSE(res);
      EXPECT_NE(res.error().Message().find(c.error), std::string::npos) << res.error().Message();
      // A failed result holds no value, so the field checks must be skipped.
      continue;
    }
    // The error message is streamed only when the assertion fails, which is the one case where res
    // holds an error.
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->Results.Hostname, c.hostname);
    // Keys that are absent or null are compared against the struct defaults, not left unchecked.
    EXPECT_EQ(res->Results.Admintimeout, c.admintimeout);
  }
}

TEST(SettingsDecoding, EnvelopeAndNtpServers) {
  // The envelope fields come from a real capture, not from global(), so keys other than results
  // are read too.
  auto env = decodeSettingsResponse<FortiosSystemGlobalRecord>(ReadFixture("cmdb-system-global-v602.json"));
  ASSERT_TRUE(env) << env.error().Message();
  EXPECT_EQ(env->HttpMethod, "GET");
  EXPECT_EQ(env->Vdom, "root");
  EXPECT_EQ(env->Path, "system");
  EXPECT_EQ(env->Name, "global");
  EXPECT_EQ(env->Status, "success");
  EXPECT_EQ(env->Serial, "FGVM040000000000");
  EXPECT_EQ(env->Version, "v6.0.2");
  // Build is decoded as an integer. The row "envelope build as text" above shows that a text build
  // fails the whole read.
  EXPECT_EQ(env->Build, 163);

  // A false ok means the whole decode must fail. Servers are compared only when ok is true.
  struct NtpCase {
    const char* name;
    const char* results;
    bool ok;
    std::vector<std::string> servers;
  };
  // A null entry, or an entry without server, still yields an empty string, which keeps the count.
  // A null list yields no servers, and a wrong kind anywhere fails the read.
  const std::vector<NtpCase> cases = {
      {"servers in order", R"({"ntpserver":[{"server":"10.0.0.2"},{"server":"10.0.0.1","id":2}]})", true,
       {"10.0.0.2", "10.0.0.1"}},
      {"null entry and entry without server", R"({"ntpserver":[null,{"id":1}]})", true, {"", ""}},
      {"null list", R"({"ntpserver":null})", true, {}},
      {"duplicate list keeps the last", R"({"ntpserver":[{"server":"a"}],"ntpserver":[{"server":"b"}]})", true, {"b"}},
      {"not a list", R"({"ntpserver":"x"})", false, {}},
      {"entry of another kind", R"({"ntpserver":[5]})", false, {}},
      {"server as a number", R"({"ntpserver":[{"server":5}]})", true, {"5"}},
      {"server of another kind", R"({"ntpserver":[{"server":true}]})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = decodeSettingsResponse<FortiosSystemNtpRecord>(global(c.results));
    // Comparing as bool stops the row on an unexpected success as well as on an unexpected
    // failure.
    ASSERT_EQ(static_cast<bool>(res), c.ok);
    if (!c.ok) continue;
    std::vector<std::string> got;
    // The records are flattened to their server texts so that order and count are checked in one
    // comparison.
    for (const auto& s : res->Results.Servers) got.push_back(s.Server);
    EXPECT_EQ(got, c.servers);
  }
}

// The three columns every list test reads. The cells of a record are indexed by position here: 0
// is the integer id, 1 the text, 2 the name list.
constexpr Column kColumns[] = {
    {"policyid", "policyid", FieldKind::Int},
    {"name", "name", FieldKind::String},
    {"srcintf", "srcintf", FieldKind::StringList},
};

// The entry is spliced into a one-element results list. The remaining members are the expected
// cells for the three columns.
struct ListCase {
  const char* name;
  std::string entry;  // one element of results
  int64_t id;
  std::string text;
  std::vector<std::string> names;
};

TEST(ListDecoding, LenientConversions) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Numbers pass through a double and are truncated toward zero. For example, 7.9 gives 7, -7.9
  // gives -7, and 2^53+1 (9007199254740993) gives 9007199254740992. Kind mismatches give the
  // column default instead of failing.
  const std::vector<ListCase> cases = {
      {"integer", R"({"policyid":7,"name":"p","srcintf":[{"name":"A"},{"name":"B"}]})", 7, "p", {"A", "B"}},
      {"fraction truncated", R"({"policyid":7.9})", 7, "", {}},
      {"negative", R"({"policyid":-3})", -3, "", {}},
      {"negative fraction toward zero", R"({"policyid":-7.9})", -7, "", {}},
      {"integer as text", R"({"policyid":"7"})", 0, "", {}},
      {"null", R"({"policyid":null,"name":null,"srcintf":null})", 0, "", {}},
      {"bool", R"({"policyid":true,"name":false})", 0, "", {}},
      {"missing keys", R"({})", 0, "", {}},
      {"null entry", "null", 0, "", {}},
      {"above 2^53 rounds as a double", R"({"policyid":9007199254740993})", 9007199254740992, "", {}},
      {"2^63 saturates", R"({"policyid":9223372036854775808})", kMax, "", {}},
      {"1e30 saturates", R"({"policyid":1e30})", kMax, "", {}},
      {"-1e30 saturates", R"({"policyid":-1e30})", kMin, "", {}},
      {"number for a text", R"({"name":12})", 0, "12", {}},
      {"object for a text", R"({"name":{"a":"b"}})", 0, "", {}},
      {"names skip what is not an object with a text name",
       R"({"srcintf":[{"name":"A"},"B",{"id":1},{"name":5},{"name":null}]})", 0, "", {"A"}},
      {"names from a text", R"({"srcintf":"port1"})", 0, "", {}},
      {"names from an object", R"({"srcintf":{"name":"A"}})", 0, "", {}},
      {"empty names", R"({"srcintf":[]})", 0, "", {}},
      {"duplicate key keeps the last", R"({"name":"a","name":"b","policyid":1,"policyid":2})", 2, "b", {}},
      {"duplicate key of another kind", R"({"name":"a","name":false})", 0, "", {}},
      {"duplicate key as a number", R"({"name":"a","name":5})", 0, "5", {}},
      {"duplicate name inside a list entry", R"({"srcintf":[{"name":"A","name":"B"}]})", 0, "", {"B"}},
      {"invalid UTF-8", "{\"name\":\"x\xc3\"}", 0, "x" + fffd, {}},
      {"other keys kept out", R"({"uuid":"u","nested":{"deep":[1,2,{"x":[null,true]}]},"name":"n"})", 0, "n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wraps the entry in brackets and then in the envelope, so every case decodes exactly one
    // record.
    auto res = decodeListResponse(global("[" + c.entry + "]"), kColumns);
    ASSERT_TRUE(res) << res.error().Message();
    // A null entry still produces one record, with every cell at its default.
    ASSERT_EQ(res->Results.size(), 1u);
    const ListRecord& rec = res->Results[0];
    // std::get throws if the cell holds another alternative, so these lines also prove that each
    // column keeps its declared kind even when it falls back to a default.
    EXPECT_EQ(std::get<int64_t>(rec[0]), c.id);
    EXPECT_EQ(std::get<std::string>(rec[1]), c.text);
    EXPECT_EQ(std::get<std::vector<std::string>>(rec[2]), c.names);
  }
}

// A number in a text field reads as the text the device wrote, in both kinds of table; the other
// kinds keep their rules (a settings table fails the read, a list table gives the empty text).
TEST(TextFields, NumbersKeepTheDevicesText) {
  // settingsOk and listOk say whether each decoder must succeed. Only the 1e400 row sets listOk to
  // false.
  struct Case {
    const char* name;
    std::string value;  // the JSON value of the text field
    bool settingsOk;
    std::string text;  // in both tables when settingsOk, else in the list table alone
    bool listOk = true;
  };
  // The expected text is the number's source text kept verbatim: "2.5E-3" stays "2.5E-3" and
  // 2^53+1 is not rounded, unlike an Int column. In "8\n    " only "8" is kept, because the blanks
  // that follow are not part of the number.
  const std::vector<Case> cases = {
      {"integer", "8", true, "8"},
      {"larger integer", "3600", true, "3600"},
      {"zero", "0", true, "0"},
      {"negative", "-1", true, "-1"},
      {"negative zero", "-0", true, "-0"},
      {"integer written with a fraction", "8.0", true, "8.0"},
      {"fraction", "0.25", true, "0.25"},
      {"exponent", "1e3", true, "1e3"},
      {"exponent with a sign", "2.5E-3", true, "2.5E-3"},
      {"above 2^64, every digit kept", "123456789012345678901234567890", true, "123456789012345678901234567890"},
      {"2^53 + 1, not rounded", "9007199254740993", true, "9007199254740993"},
      // A list table fails on it wherever it stands, as its numbers pass through a double.
      {"beyond a double's range", "1e400", true, "1e400", false},
      {"followed by a line break", "8\n    ", true, "8"},
      {"string", R"("8")", true, "8"},
      {"null", "null", true, ""},
      {"bool", "true", false, ""},
      {"object", R"({"type":8})", false, ""},
      {"array", "[8]", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // hostname is the text field of the settings record, so the value under test goes there.
    auto settings = decodeSettingsResponse<FortiosSystemGlobalRecord>(global(R"({"hostname":)" + c.value + "}"));
    ASSERT_EQ(static_cast<bool>(settings), c.settingsOk);
    if (c.settingsOk) {
      EXPECT_EQ(settings->Results.Hostname, c.text);
    }

    // The value is placed between a policyid of 1 and an empty srcintf. The id check below then
    // shows that an odd value does not disturb the neighbouring cells.
    auto list = decodeListResponse(global(R"([{"policyid":1,"name":)" + c.value + R"(,"srcintf":[]}])"), kColumns);
    ASSERT_EQ(static_cast<bool>(list), c.listOk);
    // When the list read fails there is no record to inspect.
    if (!c.listOk) continue;
    ASSERT_EQ(list->Results.size(), 1u);
    EXPECT_EQ(std::get<std::string>(list->Results[0][1]), c.text);
    EXPECT_EQ(std::get<int64_t>(list->Results[0][0]), 1);
  }
  // The other mismatches are as before: a text where an integer is wanted gives 0, a number for a
  // name list no names.
  auto list = decodeListResponse(global(R"([{"policyid":"8","srcintf":8}])"), kColumns);
  // policyid as a text falls back to 0, and srcintf as a number falls back to no names. Neither
  // fails the read.
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(std::get<int64_t>(list->Results[0][0]), 0);
  EXPECT_TRUE(std::get<std::vector<std::string>>(list->Results[0][2]).empty());
}

TEST(ListDecoding, FailuresOfTheWholeRead) {
  // Each of these bodies must fail the entire read, not just drop the offending entry. A root that
  // is a list of per-domain captures is one of them.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"results as an object", global("{}")},
      {"entry of another kind", global("[5]")},
      {"entry as a list", global("[[]]")},
      {"number beyond a double anywhere in an entry", global(R"([{"x":[1e400]}])")},
      {"trailing text", global("[]") + "x"},
      {"truncated", global(R"([{"name":"a"},{"na)")},
      {"truncated inside a list", global(R"([{"srcintf":[{"name":"a"})")},
      {"HTML page", ReadFixture("error-403.html")},
      {"one capture per virtual domain (a list at the root)", ReadFixture("cmdb-firewall-policy-v624-vdom-all.json")},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    auto res = decodeListResponse(body, kColumns);
    EXPECT_FALSE(res);
  }
  // A body with results null, with no results key, or null at the root succeeds with zero rows. So
  // a table with nothing to report reads as empty, not as an error.
  for (const auto& body : {global("null"), std::string(R"({"status":"error"})"), std::string("null")}) {
    auto res = decodeListResponse(body, kColumns);
    ASSERT_TRUE(res) << body;
    EXPECT_TRUE(res->Results.empty());
  }
}

TEST(Fetch, RequestsRootVdomAndWrapsFailures) {
  // Device bundles the fake client that serves bodies by path and the runtime handed to the fetch
  // functions.
  Device device;
  const std::string path = "/api/v2/cmdb/system/dns";
  device.client->Serve(path, global(R"({"primary":"1.1.1.1"})"));
  auto ok = fetchFortiOSCMDB<FortiosSystemDnsRecord>(*device.runtime, path);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Results.Primary, "1.1.1.1");
  // The fetch requests the root vdom, and a successful read sends exactly one request for the
  // path.
  EXPECT_EQ(device.client->LastVdom(), "root");
  EXPECT_EQ(device.client->Requests(path), 1);

  // An empty body gets its own message instead of a JSON parse error.
  device.client->Serve(path, "");
  auto empty = fetchFortiOSCMDB<FortiosSystemDnsRecord>(*device.runtime, path);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "empty response from /api/v2/cmdb/system/dns");

  device.client->Serve(path, "<html>");
  auto bad = fetchFortiOSCMDB<FortiosSystemDnsRecord>(*device.runtime, path);
  ASSERT_FALSE(bad);
  // rfind at position 0 is a prefix test, because the parser's detail after the colon is not fixed
  // here.
  EXPECT_EQ(bad.error().Message().rfind("could not parse response from /api/v2/cmdb/system/dns: ", 0), 0u);
  // The decode error is kept as the wrapped cause, reachable through Unwrap.
  EXPECT_TRUE(bad.error().Unwrap());

  // An error page names the status it came with, for settings and list tables alike.
  device.client->ServeStatus(path, 500, "500 Internal Server Error", "<html><body>oops</body></html>");
  auto page = fetchFortiOSCMDB<FortiosSystemDnsRecord>(*device.runtime, path);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().Message(),
            "could not parse response from /api/v2/cmdb/system/dns: FortiOS answered 500 Internal Server Error: "
            "invalid JSON: expected a value at byte 0");
  // fetchListTable hands records to callbacks, which do nothing here. It returns the error object
  // itself, which converts to true on failure, so the message can be compared with the settings
  // path.
  auto streamed_page = fetchListTable(*device.runtime, path, kColumns, [](RecordView&) {}, [] {});
  ASSERT_TRUE(streamed_page);
  EXPECT_EQ(streamed_page.Message(), page.error().Message());
  EXPECT_TRUE(streamed_page.Unwrap());

  // A transport failure is wrapped as "error requesting <path>", and Unwrap returns the client's
  // own error text unchanged.
  device.client->Fail(path, "Error found: connection refused");
  auto failed = fetchListTable(*device.runtime, path, kColumns, [](RecordView&) {}, [] {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.Message(), "error requesting /api/v2/cmdb/system/dns: Error found: connection refused");
  EXPECT_EQ(failed.Unwrap().Message(), "Error found: connection refused");
}

}  // namespace
}  // namespace fortios::resources::testing
