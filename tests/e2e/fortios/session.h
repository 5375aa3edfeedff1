// What the end-to-end tests share: a simulated device and the provider binary started by the
// test host, with typed helpers for the flags, the connect request and field reads.
#pragma once

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "llx/convert.h"
#include "tools/fortios-sim/sim.h"
#include "tools/testhost/host.h"
#include "tools/testhost/provider_client.h"

namespace fortios_e2e {

namespace pb = brastel::providers::v1;
using namespace std::chrono_literals;

// These convert a plain value into the primitive form that flag maps hold, by taking the Data of
// the llx Result.
inline vt::Ptr<vesk::llx::Primitive> Str(const std::string& v) { return llx::StringData(v)->Result().Data; }
inline vt::Ptr<vesk::llx::Primitive> Bool(bool v) { return llx::BoolData(v)->Result().Data; }

struct Session {
  // In this order, so that the provider stops before the callback service and the device go.
  std::unique_ptr<fortios_sim::Simulator> sim;
  testhost::RecordingCallback callback;
  std::unique_ptr<testhost::PluginProcess> proc;
  std::unique_ptr<testhost::ProviderClient> client;
  // This stays 0 when ServeCallback failed in Launch.
  uint32_t callback_id = 0;

  // Members are destroyed in reverse order: client, proc, callback, then sim. The destructor also
  // stops the process explicitly first and ignores Shutdown's result. The Wait is bounded at 10 s,
  // so a process that does not exit cannot hold the test's teardown indefinitely.
  ~Session() {
    if (proc) {
      (void)proc->Shutdown();
      proc->Wait(10s);
    }
  }

  // The flags of a connection to the simulator.
  std::map<std::string, vt::Ptr<vesk::llx::Primitive>> Flags(bool insecure = true) const {
    std::map<std::string, vt::Ptr<vesk::llx::Primitive>> f;
    f["hostname"] = Str(sim->address());
    f["token"] = Str(sim->token());
    // Flags(false) leaves the insecure flag out entirely rather than setting it to false.
    if (insecure) f["insecure"] = Bool(true);
    return f;
  }

  grpc::Status Parse(std::map<std::string, vt::Ptr<vesk::llx::Primitive>> flags, pb::ParseCLIRes* res,
                     const std::string& connector = "fortios") {
    pb::ParseCLIReq req;
    req.Connector = connector;
    req.Flags = std::move(flags);
    return client->ParseCLI(req, res);
  }

  grpc::Status Connect(const vt::Ptr<pb::Asset>& asset, pb::ConnectRes* res, bool recording = false) {
    pb::ConnectReq req;
    req.Asset = asset;
    req.CallbackServer = callback_id;
    // CallbackServer is the id returned by ServeCallback, which routes the provider's callbacks to
    // this session's RecordingCallback.
    req.HasRecording = recording;
    return client->Connect(req, res);
  }

  // ParseCLI then Connect; the connect answer.
  pb::ConnectRes ParseAndConnect(std::map<std::string, vt::Ptr<vesk::llx::Primitive>> flags, bool recording = false) {
    pb::ParseCLIRes parsed;
    auto st = Parse(std::move(flags), &parsed);
    EXPECT_TRUE(st.ok()) << st.error_message();
    pb::ConnectRes res;
    st = Connect(parsed.Asset, &res, recording);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return res;
  }

  // With status left null, any non-OK gRPC status fails the test. Passing a status pointer lets a
  // test expect an error instead. Field errors with an OK status arrive in DataRes.Error either
  // way.
  pb::DataRes Get(uint32_t conn, const std::string& resource, const std::string& id, const std::string& field,
                  grpc::Status* status = nullptr) {
    pb::DataReq r;
    r.Connection = conn;
    r.Resource = resource;
    r.ResourceId = id;
    r.Field = field;
    pb::DataRes res;
    auto st = client->GetData(r, &res);
    if (status) {
      *status = st;
    } else {
      EXPECT_TRUE(st.ok()) << resource << " " << id << " " << field << ": " << st.error_message();
    }
    return res;
  }
};

struct LaunchSettings {
  fortios_sim::Profile profile = fortios_sim::Profile::V7;
  std::vector<std::string> args;
  // Callers that add keys to this map keep the 1 ms retry pause; assigning a whole new map drops
  // it.
  std::map<std::string, std::string> env = {{"FORTIOS_TEST_RETRY_PAUSE_MS", "1"}};
};

// Steps run in order: start the simulator, start the provider process, open a client on the
// process's channel, then serve the callback. It returns nullptr only when the simulator or the
// process fails to start. A failed ServeCallback still returns the session, with callback_id 0 and
// a failed EXPECT.
inline std::unique_ptr<Session> Launch(const LaunchSettings& settings = {}) {
  auto s = std::make_unique<Session>();
  fortios_sim::Options so;
  so.profile = settings.profile;
  auto sim = fortios_sim::Simulator::Start(so);
  EXPECT_TRUE(sim) << sim.error().Message();
  if (!sim) return nullptr;
  s->sim = std::move(*sim);
  testhost::LaunchOptions o;
  o.binary = FORTIOS_PROVIDER;
  o.args = settings.args;
  o.env = settings.env;
  auto p = testhost::PluginProcess::Start(o);
  EXPECT_TRUE(p) << p.error().Message();
  if (!p) return nullptr;
  s->proc = std::move(*p);
  s->client = std::make_unique<testhost::ProviderClient>(s->proc->channel());
  auto id = s->proc->ServeCallback(&s->callback);
  EXPECT_TRUE(id) << id.error().Message();
  s->callback_id = id ? *id : 0;
  return s;
}

// Returns -1 when there is no data or the bytes do not decode, so these cases look the same as a
// real value of -1.
inline int64_t IntOf(const pb::DataRes& r) {
  if (!r.Data) return -1;
  auto v = llx::bytes2int(r.Data->Value.view());
  return v ? *v : -1;
}

}  // namespace fortios_e2e
