// The provider protocol end to end: the test host starts the test provider binary as the host
// does and drives every ProviderPlugin method over the Unix socket.
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include "llx/convert.h"
#include "tools/testhost/host.h"
#include "tools/testhost/provider_client.h"

namespace {

using namespace std::chrono_literals;
namespace pb = brastel::providers::v1;

// One launched test provider and what the test drives it with: the process, a client on the
// process's channel, and the callback server the host serves for it. Members are destroyed in
// reverse order, so the client goes before the process whose channel it uses. callback_id stays 0
// when serving the callback failed.
struct Session {
  std::unique_ptr<testhost::PluginProcess> proc;
  std::unique_ptr<testhost::ProviderClient> client;
  testhost::RecordingCallback callback;
  uint32_t callback_id = 0;
};

// Starts TEST_PROVIDER as the host does and returns nullptr if the process cannot start. The
// EXPECT records why, and each caller then stops with ASSERT_TRUE on the pointer.
std::unique_ptr<Session> Launch(std::vector<std::string> args = {}) {
  testhost::LaunchOptions o;
  o.binary = TEST_PROVIDER;
  o.args = std::move(args);
  auto p = testhost::PluginProcess::Start(o);
  EXPECT_TRUE(p) << p.error().Message();
  if (!p) return nullptr;
  auto s = std::make_unique<Session>();
  s->proc = std::move(*p);
  s->client = std::make_unique<testhost::ProviderClient>(s->proc->channel());
  // The callback's address is handed to the process. The Session lives on the heap, so that
  // address stays valid when the unique_ptr is returned to the caller.
  auto id = s->proc->ServeCallback(&s->callback);
  EXPECT_TRUE(id) << id.error().Message();
  // A failed ServeCallback leaves id 0, which later goes out as ConnectReq.CallbackServer.
  s->callback_id = id ? *id : 0;
  return s;
}

// ASSERT_FALSE passes only when Shutdown's result converts to false, and a value that converts to
// true stops the test before the wait. The process must then exit with status 0 within 10 s.
void Stop(Session& s) {
  ASSERT_FALSE(s.proc->Shutdown());
  EXPECT_EQ(s.proc->Wait(10s), 0);
}

// Wraps a string as the primitive that CLI flags and data arguments take.
vt::Ptr<vesk::llx::Primitive> Str(const std::string& v) { return llx::StringData(v)->Result().Data; }

// Connecting takes two calls. ParseCLI turns the "host" flag of connector "test" into an asset,
// and Connect opens a connection for that asset with the session's callback id. The connection id
// is returned, and the tests expect ids counting up from 1.
uint32_t Connect(Session& s, const std::string& host, bool recording = false) {
  pb::ParseCLIReq parse;
  parse.Connector = "test";
  parse.Flags["host"] = Str(host);
  pb::ParseCLIRes parsed;
  auto st = s.client->ParseCLI(parse, &parsed);
  EXPECT_TRUE(st.ok()) << st.error_message();
  pb::ConnectReq req;
  req.Asset = parsed.Asset;
  req.CallbackServer = s.callback_id;
  req.HasRecording = recording;
  pb::ConnectRes res;
  st = s.client->Connect(req, &res);
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(res.Name, "test");
  return res.Id;
}

// An empty id with Args set asks the provider to create an instance; a set id and field read that
// field.
pb::DataReq Req(uint32_t conn, std::string resource, std::string id, std::string field) {
  pb::DataReq r;
  r.Connection = conn;
  r.Resource = std::move(resource);
  r.ResourceId = std::move(id);
  r.Field = std::move(field);
  return r;
}

TEST(PluginEndToEnd, ConnectCreateRead) {
  auto s = Launch();
  ASSERT_TRUE(s);
  uint32_t conn = Connect(*s, "example");
  // The first connection of a fresh process answers id 1.
  EXPECT_EQ(conn, 1u);

  // A create request: no id, no field, the new instance's fields in Args. The answer's value is
  // the new instance's id, "a".
  auto create = Req(conn, "test.thing", "", "");
  create.Args["id"] = Str("a");
  create.Args["name"] = Str("alpha");
  pb::DataRes made;
  ASSERT_TRUE(s->client->GetData(create, &made).ok());
  ASSERT_TRUE(made.Data);
  EXPECT_EQ(made.Data->Type, "\x1btest.thing");
  EXPECT_EQ(made.Data->Value.str(), "a");

  // The field reads answer through res.Error while the call itself succeeds. A field that is not
  // there gives an error text and no value, so its display is left empty and not compared.
  struct Case {
    const char* field;
    std::string display;
    std::string error;
  } cases[] = {
      {"name", "\"alpha\"", ""},
      {"count", "5", ""},
      {"nope", "", "field 'nope' not found on test.thing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    pb::DataRes res;
    ASSERT_TRUE(s->client->GetData(Req(conn, "test.thing", "a", c.field), &res).ok());
    EXPECT_EQ(res.Error, c.error);
    if (!c.display.empty()) {
      // display is the printed form, so a string keeps its quotes ("\"alpha\"") while a number is
      // bare ("5").
      EXPECT_EQ(llx::RawDataOf(res.Data.get())->String(), c.display);
    }
  }

  // A lazy list of resources; its children are cached and readable afterwards.
  pb::DataRes children;
  ASSERT_TRUE(s->client->GetData(Req(conn, "test.thing", "a", "children"), &children).ok());
  ASSERT_TRUE(children.Data);
  // The children field answers two resource references, and the second one's value is its id
  // "a/2".
  ASSERT_EQ(children.Data->Array.size(), 2u);
  EXPECT_EQ(children.Data->Array[1]->Value.str(), "a/2");
  pb::DataRes child_name;
  // test.child "a/2" is read without being created: the list read above put the children in the
  // cache.
  ASSERT_TRUE(s->client->GetData(Req(conn, "test.child", "a/2", "name"), &child_name).ok());
  EXPECT_EQ(child_name.Data->Value.str(), "child 2");

  // Call-level failures.
  pb::DataRes ignored;
  // An unknown instance fails the whole call with status UNKNOWN, unlike an unknown field, which
  // answers inside DataRes.Error.
  auto missing = s->client->GetData(Req(conn, "test.thing", "zz", "name"), &ignored);
  EXPECT_EQ(missing.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(missing.error_message(), "resource 'test.thing' (id: zz) doesn't exist");
  // Connection 77 was never handed out, so the lookup fails before any resource is looked at.
  auto unknown_conn = s->client->GetData(Req(77, "test.thing", "a", "name"), &ignored);
  EXPECT_EQ(unknown_conn.error_message(), "connection 77 not found");

  // An exception in the provider answers Internal and the process keeps serving.
  auto boom = s->client->GetData(Req(conn, "test.thing", "a", "explode"), &ignored);
  EXPECT_EQ(boom.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(boom.error_message(), "panic in provider GetData: field exploded");
  // Waits for the provider's stderr to report the recovered panic. The read below then shows that
  // the same process still answers.
  EXPECT_TRUE(s->proc->WaitForProcessErr("recovered panic in provider", 5s)) << s->proc->ProcessErr();
  pb::DataRes again;
  ASSERT_TRUE(s->client->GetData(Req(conn, "test.thing", "a", "name"), &again).ok());

  // A request that does not decode.
  std::string raw;
  // RawCall sends the bytes as they are, past the typed client, so decoding fails in the server
  // and not in the test.
  auto bad = s->client->RawCall("/brastel.providers.v1.ProviderPlugin/GetData", std::string("\x22\x05\x61", 3), &raw);
  EXPECT_EQ(bad.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(bad.error_message(), "grpc: error unmarshalling request: unexpected EOF");

  // Disconnect drops the connection; MockConnect is not offered.
  pb::DisconnectReq d;
  d.Connection = conn;
  pb::DisconnectRes dres;
  ASSERT_TRUE(s->client->Disconnect(d, &dres).ok());
  // After Disconnect the id 1 is no longer in the connection table.
  EXPECT_EQ(s->client->GetData(Req(conn, "test.thing", "a", "name"), &ignored).error_message(),
            "connection 1 not found");
  pb::ConnectReq mock;
  mock.CallbackServer = s->callback_id;
  pb::ConnectRes mres;
  // The call answers an error message, not a connection.
  EXPECT_EQ(s->client->MockConnect(mock, &mres).error_message(), "mock connect not yet implemented");
  // Ends with the clean shutdown and exit status 0 that Stop requires.
  Stop(*s);
}

TEST(PluginEndToEnd, StoreDataAndRecordings) {
  auto s = Launch();
  ASSERT_TRUE(s);
  pb::ResourceData rec;
  rec.Name = "test.thing";
  rec.Id = "r1";
  rec.Fields["id"] = vt::Ptr<vesk::llx::Result>(llx::StringData("r1")->Result());
  rec.Fields["name"] = vt::Ptr<vesk::llx::Result>(llx::StringData("recorded")->Result());
  // The recording goes into the callback before Connect. HasRecording=true tells the provider it
  // may ask the callback for recorded instances.
  s->callback.AddRecording(rec);
  uint32_t conn = Connect(*s, "example", /*recording=*/true);

  // An instance that is not cached is rebuilt from the recording, then found in the cache.
  pb::DataRes res;
  auto st = s->client->GetData(Req(conn, "test.thing", "r1", "name"), &res);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(res.Data->Value.str(), "recorded");
  // The count of recording requests so far. The read of "count" on r1 must not raise it, since r1
  // is in the cache after its first rebuild.
  int asked = s->callback.recording_requests();
  ASSERT_TRUE(s->client->GetData(Req(conn, "test.thing", "r1", "count"), &res).ok());
  EXPECT_EQ(s->callback.recording_requests(), asked);

  pb::StoreReq store;
  store.Connection = conn;
  auto& rd = store.Resources.emplace_back().emplace();
  rd.Name = "test.thing";
  rd.Id = "s1";
  rd.Fields["id"] = vt::Ptr<vesk::llx::Result>(llx::StringData("s1")->Result());
  rd.Fields["name"] = vt::Ptr<vesk::llx::Result>(llx::StringData("stored")->Result());
  // The second resource is of a kind the provider does not support. StoreData joins both entries'
  // failures, separated by ", ", into a single error message.
  auto& bad = store.Resources.emplace_back().emplace();
  bad.Name = "test.other";
  bad.Id = "x";
  pb::StoreRes sres;
  auto stored = s->client->StoreData(store, &sres);
  EXPECT_EQ(stored.error_message(),
            "failed to add cached test.thing (id: s1), field error: cannot set id, "
            "failed to add cached test.other (id: x), creation failed: resource 'test.other' is not supported");
  // s1 is readable even though its own entry reported a field error, because its name field was
  // still stored.
  ASSERT_TRUE(s->client->GetData(Req(conn, "test.thing", "s1", "name"), &res).ok());
  EXPECT_EQ(res.Data->Value.str(), "stored");
  Stop(*s);
}

TEST(PluginEndToEnd, ReflectionListsTheProviderService) {
  auto s = Launch();
  ASSERT_TRUE(s);
  // Lists the services through the process's server reflection.
  auto names = s->proc->ListServices();
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_NE(std::find(names->begin(), names->end(), "brastel.providers.v1.ProviderPlugin"), names->end());
  Stop(*s);
}

TEST(PluginEndToEnd, HeartbeatWatchdogEndsTheProcess) {
  auto s = Launch();
  ASSERT_TRUE(s);
  pb::HeartbeatReq zero;
  pb::HeartbeatRes hres;
  // An interval of 0 is refused with an error message.
  EXPECT_EQ(s->client->Heartbeat(zero, &hres).error_message(), "heartbeat failed, requested interval is 0");
  pb::HeartbeatReq hb;
  // The interval goes out in nanoseconds: 300 ms is 300000000.
  hb.Interval = static_cast<uint64_t>(std::chrono::nanoseconds(300ms).count());
  ASSERT_TRUE(s->client->Heartbeat(hb, &hres).ok());
  // No further heartbeat follows, so the provider's watchdog ends the process, and exit status 4
  // is expected within 10 s.
  EXPECT_EQ(s->proc->Wait(10s), 4);
}

TEST(PluginEndToEnd, ShutdownKeepsServingAndLogLevelFlag) {
  // The log level is given as a flag, and the provider confirms it on stderr.
  auto s = Launch({"--log-level", "debug"});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->proc->WaitForProcessErr("Log level set to debug", 5s)) << s->proc->ProcessErr();
  uint32_t conn = Connect(*s, "example");
  pb::ShutdownRes res;
  // Shutdown drops every connection, but the process keeps serving calls.
  ASSERT_TRUE(s->client->Shutdown(pb::ShutdownReq(), &res).ok());
  pb::DataRes ignored;
  EXPECT_EQ(s->client->GetData(Req(conn, "test.thing", "a", "name"), &ignored).error_message(),
            "connection 1 not found");
  // The table takes new connections after a shutdown.
  EXPECT_EQ(Connect(*s, "example"), 2u);
  // Connection ids are not reused after a shutdown: the next one is 2.
  Stop(*s);
}

// Each case runs the binary to its exit without serving. Exit status 0 for --help and 2 for a bad
// flag, with stdout empty in every case.
TEST(PluginStartup, Flags) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  } cases[] = {
      {{"--help"}, 0, "-log-level"},
      {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"--log-level"}, 2, "flag needs an argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    testhost::LaunchOptions o;
    o.binary = TEST_PROVIDER;
    o.args = c.args;
    // Only a part of stderr is checked, for example the -log-level entry that --help prints.
    auto r = testhost::RunToExit(o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // An unknown level is reported, and every entry stays visible.
  auto s = Launch({"-log-level=loud"});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->proc->WaitForProcessErr("Failed parsing log level: loud", 5s)) << s->proc->ProcessErr();
  EXPECT_TRUE(s->proc->WaitForProcessErr("Log level set to", 5s)) << s->proc->ProcessErr();
  Stop(*s);
}

}  // namespace
