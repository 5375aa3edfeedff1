// Strict decoding of the firmware answer: exact 64-bit integers, wrong kinds fail the whole
// answer, missing members and nulls stay empty, "platform-id" absent and present told apart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "providers/fortios/json/walk.h"

namespace {

// Reads the file as raw bytes from a path relative to the working directory; a file that cannot be
// opened yields an empty string here rather than an error.
std::string Fixture(const std::string& name) {
  std::ifstream in("tests/fixtures/fortios/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Decodes three captured answers: the full one checks the envelope, every member of the current
// entry and the first available entry; the older one only needs a non-empty current version; the
// one without available entries must still decode, to an empty list.
TEST(DecodeFirmwareResponse, Captures) {
  auto v7 = fortios::json::decodeFirmwareResponse(Fixture("monitor-system-firmware-v745-synth.json"));
  ASSERT_TRUE(v7) << v7.error().Message();
  EXPECT_EQ(v7->HttpMethod, "GET");
  EXPECT_EQ(v7->Vdom, "root");
  EXPECT_EQ(v7->Serial, "FGVM02TM24000001");
  EXPECT_EQ(v7->Build, 2702);
  const auto& cur = v7->Results.Current;
  EXPECT_EQ(cur.Id, "current");
  EXPECT_EQ(cur.Version, "v7.4.5");
  EXPECT_EQ(cur.Major, 7);
  EXPECT_EQ(cur.Minor, 4);
  EXPECT_EQ(cur.Patch, 5);
  EXPECT_EQ(cur.Build, 2702);
  EXPECT_EQ(cur.BranchPoint, 2702);
  EXPECT_EQ(cur.ReleaseType, "GA");
  EXPECT_EQ(cur.Maturity, "M");
  EXPECT_EQ(cur.Source, "current");
  EXPECT_EQ(cur.PlatformId, std::optional<std::string>("FGVM64"));
  ASSERT_EQ(v7->Results.Available.size(), 2u);
  const auto& a0 = v7->Results.Available[0];
  EXPECT_EQ(a0.Id, "07006000FIMG0012006000");
  EXPECT_EQ(a0.Notes, "https://docs.fortinet.com/document/fortigate/7.6.0/fortios-release-notes");
  // The first available entry has no "platform-id" member, so the optional must stay empty, which
  // is not the same as holding empty text.
  EXPECT_FALSE(a0.PlatformId.has_value());

  auto v6 = fortios::json::decodeFirmwareResponse(Fixture("monitor-system-firmware-v600.json"));
  ASSERT_TRUE(v6) << v6.error().Message();
  EXPECT_FALSE(v6->Results.Current.Version.empty());

  auto none = fortios::json::decodeFirmwareResponse(Fixture("monitor-system-firmware-v745-no-available-synth.json"));
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->Results.Available.empty());
}

// Each case is a body and an expectation: a non-empty `error` means decoding must fail with a
// message containing that text; otherwise the current build, platform id, available count and
// version are compared. Fields left out of an initializer keep 0, nullopt, 0 and "", so every
// passing case also asserts those defaults.
TEST(DecodeFirmwareResponse, MembersAndKinds) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: decodes
    int64_t build = 0;
    std::optional<std::string> platform;
    size_t available = 0;
    std::string version;
  } cases[] = {
      {"platform-id absent", R"({"results":{"current":{"build":1}}})", "", 1, std::nullopt},
      {"platform-id present", R"({"results":{"current":{"platform-id":"FGT2KE"}}})", "", 0, "FGT2KE"},
      {"platform-id empty text", R"({"results":{"current":{"platform-id":""}}})", "", 0, ""},
      {"platform-id null", R"({"results":{"current":{"platform-id":null}}})", "", 0, std::nullopt},
      {"build above 2^31", R"({"results":{"current":{"build":4294967296}}})", "", 4294967296},
      {"build at int64 max", R"({"results":{"current":{"build":9223372036854775807}}})", "", INT64_MAX},
      {"negative build", R"({"results":{"current":{"build":-3}}})", "", -3},
      {"build null stays 0", R"({"results":{"current":{"build":null}}})", "", 0},
      {"no current", R"({"results":{"available":[{"id":"x"}]}})", "", 0, std::nullopt, 1},
      {"null results", R"({"results":null,"build":5})", "", 0},
      {"null answer", "null", "", 0},
      {"null list entry", R"({"results":{"available":[null,{}]}})", "", 0, std::nullopt, 2},
      {"unknown keys ignored", R"({"revision":"abc","results":{"current":{"can_upgrade":true,"x":[1]}}})", "", 0},
      {"duplicate key keeps the last", R"({"results":{"current":{"version":"a","version":"b"}}})", "", 0,
       std::nullopt, 0, "b"},
      {"invalid UTF-8 in a string", "{\"results\":{\"current\":{\"version\":\"v\xff\"}}}", "", 0, std::nullopt, 0,
       "v\xEF\xBF\xBD"},
      {"escaped lone surrogate", R"({"results":{"current":{"version":"v\ud800"}}})", "", 0, std::nullopt, 0,
       "v\xEF\xBF\xBD"},
      {"minus zero is an integer", R"({"results":{"current":{"build":-0}}})", "", 0},
      {"second results replaces the first", R"({"results":{"current":{"version":"a"}},"results":{}})", "", 0},
      {"second current replaces the first", R"({"results":{"current":{"version":"a"},"current":{"build":2}}})", "", 2},
      {"build as text", R"({"results":{"current":{"build":"2702"}}})", "results.current.build"},
      {"build as float", R"({"results":{"current":{"build":2702.0}}})", "is no integer"},
      {"build in exponent form", R"({"results":{"current":{"build":1e3}}})", "is no integer"},
      {"build beyond int64", R"({"results":{"current":{"build":9223372036854775808}}})", "overflows"},
      {"envelope build as text", R"({"build":"76","results":{}})", "into build"},
      {"serial as number", R"({"serial":7})", "into serial"},
      {"version as bool", R"({"results":{"current":{"version":true}}})", "results.current.version"},
      {"platform-id as number", R"({"results":{"current":{"platform-id":5}}})", "platform-id"},
      {"available as object", R"({"results":{"available":{}}})", "results.available"},
      {"available entry as text", R"({"results":{"available":["x"]}})", "results.available[0]"},
      {"results as list", R"({"results":[]})", "results"},
      {"answer as list", "[]", "the answer"},
      {"integer beyond 64 bits in an unknown member", R"({"x":18446744073709551616,"results":{}})", "json: "},
      {"number beyond a double in an unknown member", R"({"results":{"current":{"x":[-1e400]}}})", "json: "},
      {"trailing text", R"({"results":{}} x)", "json: "},
      {"not JSON", "<html>403 Forbidden</html>", "json: "},
      {"cut short", R"({"results":{"current":)", "json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fortios::json::decodeFirmwareResponse(c.body);
    // Failures are matched by substring, so the expected text may be a member path such as
    // "results.current.build", a fragment such as "is no integer" or "overflows", or just the
    // "json: " prefix that parser-level errors share.
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Message().find(c.error), std::string::npos) << r.error().Message();
      continue;
    }
    // Every successful case checks all four values, not only the one it names. For example, "null
    // results" has an envelope build of 5 but must leave the current build at 0, and "second
    // results replaces the first" must end with version "", so the later object replaces the
    // earlier one rather than merging with it.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Results.Current.Build, c.build);
    EXPECT_EQ(r->Results.Current.PlatformId, c.platform);
    EXPECT_EQ(r->Results.Available.size(), c.available);
    EXPECT_EQ(r->Results.Current.Version, c.version);
  }
}

}  // namespace
