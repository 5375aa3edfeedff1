// Decoding a list table while it arrives gives what decoding the whole body gives: the same
// records, or a failure, however the body is cut into pieces and whether its length was
// announced; a body with invalid UTF-8 is decoded again whole; a failed transfer fails the read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "providers/fortios/resources/fortios_fetch.h"
#include "tests/providers/fortios/resources/fake_device.h"
#include "tools/fortios-sim/sim.h"

namespace fortios::resources::testing {
namespace {

constexpr Column kColumns[] = {
    {"policyid", "policyid", FieldKind::Int},
    {"name", "name", FieldKind::String},
    {"srcintf", "srcintf", FieldKind::StringList},
    {"comments", "comments", FieldKind::String},
};

// Every record a read hands over, as the whole read keeps it.
RecordViewSink keepInto(ListResults& out) {
  return [&out](RecordView& view) {
    ListRecord rec;
    toListRecord(view, kColumns, rec);
    out.push_back(std::move(rec));
  };
}

struct Streamed {
  utils::Error error;
  ListResults records;
  int restarts = 0;
};

// Feeds `body` into a stream from another thread in pieces of the given sizes (taken in turn),
// then ends the transfer with `failure` (none: complete), and decodes it meanwhile.
Streamed decodeStreamed(const std::string& body, const std::vector<size_t>& pieces, bool announce,
                        utils::Error failure = {}) {
  BodyStream stream;
  if (announce) stream.Expect(body.size(), 64);
  std::thread writer([&] {
    size_t at = 0;
    for (size_t i = 0; at < body.size(); ++i) {
      size_t n = std::min(pieces[i % pieces.size()], body.size() - at);
      if (!stream.Append(body.data() + at, n)) break;
      at += n;
    }
    stream.Finish(failure);
  });
  Streamed out;
  out.error = decodeListViews(stream, kColumns, keepInto(out.records), [&] {
    ++out.restarts;
    out.records.clear();
    return keepInto(out.records);
  });
  writer.join();
  return out;
}

std::string withPolicies(size_t n) { return fortios_sim::GeneratePolicies(n); }

TEST(StreamDecoding, SameRecordsAsTheWholeBody) {
  std::string escaped = withPolicies(300);
  // Escapes in kept and dropped texts, in several segments.
  for (size_t at = escaped.find("generated rule"); at != std::string::npos; at = escaped.find("generated rule", at + 40)) {
    escaped.replace(at, 9, "gen\\u00e9r\\\"ted");
  }
  std::string compact;  // no line feed at all: one segment
  for (char c : withPolicies(150)) {
    if (c != '\n') compact.push_back(c);
  }
  std::string crlf;
  for (char c : withPolicies(150)) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"6.2 capture", ReadFixture("cmdb-firewall-policy-v624.json")},
      {"6.0 capture", ReadFixture("cmdb-firewall-policy-v600.json")},
      {"empty table", ReadFixture("cmdb-firewall-policy-v624-empty.json")},
      {"many segments", withPolicies(1200)},
      {"escapes", escaped},
      {"no line feeds", compact},
      {"CRLF line ends", crlf},
      {"blank lines between the records", "{\"results\":[\n\n{\"name\":\"a\"},\n" + std::string(200000, ' ') +
                                              "\n\n{\"name\":\"b\"}\n\n]}\n\n\n"},
  };
  // The last feed: the whole body at once, before the transfer ends (a transfer far ahead of the
  // walk).
  const std::vector<std::pair<std::vector<size_t>, bool>> feeds = {
      {{1}, true}, {{7, 300, 4096}, true}, {{65536}, true}, {{1 << 20}, true}, {{4096}, false}, {{SIZE_MAX}, true}};
  for (const auto& [name, body] : bodies) {
    auto whole = decodeListResponse(body, kColumns);
    ASSERT_TRUE(whole) << name << ": " << whole.error().Message();
    for (const auto& [pieces, announce] : feeds) {
      if (pieces[0] == 1 && body.size() > 300000) continue;  // byte by byte only for the small ones
      SCOPED_TRACE(std::string(name) + ", pieces of " + std::to_string(pieces[0]) + (announce ? "" : ", unannounced"));
      Streamed got = decodeStreamed(body, pieces, announce);
      ASSERT_FALSE(got.error) << got.error.Message();
      EXPECT_EQ(got.restarts, 0);
      EXPECT_EQ(got.records, whole->Results);
    }
  }
}

TEST(StreamDecoding, InvalidUtf8IsMendedByDecodingAgainWhole) {
  std::string body = withPolicies(400);
  // Invalid bytes in a kept text far into the body, after records were already handed over.
  size_t at = body.find("\"policy-350\"");
  ASSERT_NE(at, std::string::npos);
  body.insert(at + 4, "\xff\xfe");
  auto whole = decodeListResponse(body, kColumns);
  ASSERT_TRUE(whole) << whole.error().Message();
  Streamed got = decodeStreamed(body, {8192}, true);
  ASSERT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(got.restarts, 1);
  EXPECT_EQ(got.records, whole->Results);
}

// A whole read of a list table through a runtime: the records are turned into values on the
// calling thread, after the decoding of a mended body may already have ended. Every value must be
// read from memory that still lives then, the U+FFFD in place of the bad byte.
TEST(StreamDecoding, MendedBodyOutlivesEveryRecordOfTheRead) {
  const std::string path = "/api/v2/cmdb/firewall/policy";
  struct Case {
    const char* name;
    size_t records;
    size_t bad;  // the record whose name holds the bad byte
  };
  const Case cases[] = {
      {"small table, first record", 5, 1},
      {"small table, last record", 5, 5},
      {"large table, early record", 3000, 3},
      {"large table, late record", 5000, 4901},
      {"large table, last record", 3000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = withPolicies(c.records);
    std::string marker = "\"policy-" + std::to_string(c.bad) + "\"";
    size_t at = body.find(marker);
    ASSERT_NE(at, std::string::npos);
    body.insert(at + 4, "\xff");  // "pol\xff" "icy-N"
    Device device;
    device.client->Serve(path, body);
    std::vector<std::string> names;
    int restarts = 0;
    auto err = fetchListTable(
        *device.runtime, path, kColumns,
        [&](RecordView& rec) {
          // Slow the making down so that the decoding ends first.
          if (names.size() % 512 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          names.emplace_back(rec.columns[1].text);
        },
        [&] {
          ++restarts;
          names.clear();
        });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(restarts, 1);
    ASSERT_EQ(names.size(), c.records);
    for (size_t i = 1; i <= c.records; ++i) {
      std::string want = "policy-" + std::to_string(i);
      if (i == c.bad) want = "pol\xEF\xBF\xBD" "icy-" + std::to_string(i);
      ASSERT_EQ(names[i - 1], want) << "record " << i;
    }
  }
}

// A large body gives up the pages of what the making is done with; when a bad byte shows up late,
// the bytes it would be mended from may be gone: the body is then read again and kept whole. The
// records are those of the mended body either way.
TEST(StreamDecoding, LargeBodyMendedLateIsReadAgainWhole) {
  const std::string path = "/api/v2/cmdb/firewall/policy";
  // Few records made large by a member no column keeps: a body of several huge pages that is
  // quick to make records of.
  const size_t count = 200;
  std::string body;
  {
    const std::string plain = withPolicies(count);
    const std::string pad = "\"padding\":\"" + std::string(32 << 10, 'x') + "\",\"uuid\":";
    for (size_t from = 0;;) {
      size_t next = plain.find("\"uuid\":", from);
      if (next == std::string::npos) {
        body.append(plain, from);
        break;
      }
      body.append(plain, from, next - from).append(pad);
      from = next + 7;
    }
  }
  ASSERT_GT(body.size(), BodyStream::kMappedFrom + (size_t{2} << 20));
  const std::string marker = "\"policy-" + std::to_string(count) + "\"";
  const size_t at = body.find(marker);
  ASSERT_NE(at, std::string::npos);
  body.insert(at + 4, "\xff");
  Device device;
  device.client->Serve(path, body);
  device.client->StreamInPieces(256 << 10, std::chrono::microseconds(500));
  std::vector<std::string> names;
  int restarts = 0;
  auto err = fetchListTable(
      *device.runtime, path, kColumns, [&](RecordView& rec) { names.emplace_back(rec.columns[1].text); },
      [&] {
        ++restarts;
        names.clear();
      });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GE(restarts, 1);
  const int requests = device.client->Requests(path);
  EXPECT_TRUE(requests == 1 || requests == 2) << requests;
  ASSERT_EQ(names.size(), count);
  for (size_t i = 1; i <= count; ++i) {
    std::string want = "policy-" + std::to_string(i);
    if (i == count) want = "pol\xEF\xBF\xBD" "icy-" + std::to_string(i);
    ASSERT_EQ(names[i - 1], want) << "record " << i;
  }
}

TEST(StreamDecoding, ASecondResultsMemberReplacesTheFirst) {
  const std::string body = R"({"results":[{"name":"a"},{"name":"b"}],"status":"success","results":[{"name":"c"}]})";
  auto whole = decodeListResponse(body, kColumns);
  ASSERT_TRUE(whole) << whole.error().Message();
  ASSERT_EQ(whole->Results.size(), 1u);
  Streamed got = decodeStreamed(body, {5}, true);
  ASSERT_FALSE(got.error) << got.error.Message();
  EXPECT_EQ(got.restarts, 1);
  EXPECT_EQ(got.records, whole->Results);

  // The same with the whole body there from the start.
  BodyStream whole_stream(body);
  ListResults records;
  int restarts = 0;
  auto err = decodeListViews(whole_stream, kColumns, keepInto(records), [&] {
    ++restarts;
    records.clear();
    return keepInto(records);
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(records, whole->Results);

  // The records after the restart go to the sink it answers, not to the first one.
  BodyStream again(body);
  ListResults before, after;
  err = decodeListViews(again, kColumns, keepInto(before), [&] { return keepInto(after); });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(before.size(), 2u);
  EXPECT_EQ(after, whole->Results);
}

TEST(StreamDecoding, FailuresAreThoseOfTheWholeBody) {
  std::string big = withPolicies(400);
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"truncated far in", big.substr(0, big.size() - 5000)},
      {"bad literal in the last segment", big.substr(0, big.size() - 200) + "tru}]}"},
      {"trailing text", big + "x"},
      {"wrong kind in a late record", big.substr(0, big.rfind(']')) + ",5]}"},
      {"HTML page", ReadFixture("error-403.html")},
      {"only blanks", std::string(300000, ' ')},
      {"nesting beyond the limit", "{\"results\":[{\"x\":" + std::string(3000, '[') + std::string(3000, ']') + "}]}"},
  };
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    auto whole = decodeListResponse(body, kColumns);
    ASSERT_FALSE(whole);
    Streamed got = decodeStreamed(body, {4096}, true);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error.Message(), whole.error().Message());
  }
}

TEST(StreamDecoding, AMalformedBodyStopsTheTransfer) {
  // The first part holds the fault; the rest would follow only after the decoding has ended.
  std::string first = "{\"results\":[{\"name\":tru},\n" + std::string(300000, ' ') + "\n";
  std::string rest = std::string(300000, ' ') + "]}";
  BodyStream stream;
  stream.Expect(first.size() + rest.size(), 64);
  ASSERT_TRUE(stream.Append(first.data(), first.size()));
  std::atomic<bool> decoded{false};
  bool rest_taken = true;
  std::thread writer([&] {
    while (!decoded.load()) std::this_thread::yield();
    rest_taken = stream.Append(rest.data(), rest.size());
    stream.Finish(utils::Error());
  });
  int records = 0;
  RecordViewSink count = [&](RecordView&) { ++records; };
  auto err = decodeListViews(stream, kColumns, count, [&] { return count; });
  decoded = true;
  writer.join();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("invalid literal"), std::string::npos) << err.Message();
  EXPECT_FALSE(rest_taken) << "the transfer went on after the decoding failed";
  EXPECT_TRUE(stream.CancelStopped());
  EXPECT_EQ(records, 0);
}

TEST(StreamDecoding, FailedTransferFailsTheRead) {
  std::string body = withPolicies(400);
  Streamed got = decodeStreamed(body.substr(0, body.size() / 2), {4096}, false,
                                utils::Error::New("cannot get response body connection reset"));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error.Message(), "cannot get response body connection reset");
  got = decodeStreamed(body.substr(0, body.size() / 2), {4096}, true,
                       utils::Error::New("cannot get response body connection reset"));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error.Message(), "cannot get response body connection reset");
}

}  // namespace
}  // namespace fortios::resources::testing
