// The FortiOS provider's service in process, against the simulated device: what Connect
// registers and keeps, the upstream step, reconnects by id, and concurrent connects.
#include <gtest/gtest.h>

#include <thread>

#include "llx/convert.h"
#include "logger/logger.h"
#include "providers/fortios/connection/connection.h"
#include "providers/fortios/connection/rest_client.h"
#include "providers/fortios/provider/provider.h"
#include "tools/fortios-sim/sim.h"

namespace {

namespace pb = brastel::providers::v1;
using namespace std::chrono_literals;

class ProviderTest : public ::testing::Test {
 protected:
  // Each test starts a fresh simulator with default options and shortens retry pauses to 1ms so
  // that failing requests do not slow the suite; TearDown sets the pause back to 1000ms.
  void SetUp() override {
    fortios::SetRetryPause(1ms);
    logger::SetGlobalLevel(logger::Level::Warn);
    auto sim = fortios_sim::Simulator::Start({});
    ASSERT_TRUE(sim) << sim.error().Message();
    sim_ = std::move(*sim);
  }
  void TearDown() override { fortios::SetRetryPause(1000ms); }

  // Builds a connect request through ParseCLI the way the command line would. The flags are llx
  // values in wire form, pointing at the simulator's address with "insecure" set, and only the
  // parsed asset is carried into the request.
  pb::ConnectReq Request() {
    pb::ParseCLIReq parse;
    parse.Connector = "fortios";
    parse.Flags["hostname"] = llx::StringData(sim_->address())->Result().Data;
    parse.Flags["token"] = llx::StringData("sim-token")->Result().Data;
    parse.Flags["insecure"] = llx::BoolData(true)->Result().Data;
    auto parsed = service_.ParseCLI(parse);
    EXPECT_TRUE(parsed) << parsed.error().Message();
    pb::ConnectReq req;
    req.Asset = parsed->Asset;
    return req;
  }

  // The device outlives the service, whose connections are closed first.
  std::unique_ptr<fortios_sim::Simulator> sim_;
  fortios::provider::Service service_;
};

// A connect without upstream settings must leave Upstream empty, copy HasRecording into the
// runtime, and set all four resource callbacks.
TEST_F(ProviderTest, ConnectKeepsTheAssetItAnswers) {
  auto req = Request();
  req.HasRecording = true;
  auto res = service_.Connect(req, nullptr);
  ASSERT_TRUE(res) << res.error().Message();
  auto rt = service_.GetRuntime(res->Id);
  ASSERT_TRUE(rt);
  EXPECT_TRUE((*rt)->HasRecording);
  EXPECT_FALSE((*rt)->Upstream);
  EXPECT_TRUE((*rt)->NewResource && (*rt)->CreateResource && (*rt)->GetData && (*rt)->SetData);
  auto& conn = fortios::ConnectionOf(**rt);
  // The connection's asset is the one detection filled; the answer is a copy of it.
  ASSERT_TRUE(conn.Asset()->Platform);
  EXPECT_EQ(*conn.Asset(), *res->Asset);
  EXPECT_EQ(conn.Conf().Id, res->Id);
  // Compares addresses: the connection's config is the asset's first connection object itself, not
  // a copy of it.
  EXPECT_EQ(&conn.Conf(), conn.Asset()->Connections[0].get());
}

// A second connect with the same asset, which now carries the assigned id, must answer that id and
// send nothing to the simulator, whose request log was cleared just before.
TEST_F(ProviderTest, ReconnectByIdReusesTheRuntime) {
  auto first = service_.Connect(*std::make_unique<pb::ConnectReq>(Request()), nullptr);
  ASSERT_TRUE(first);
  sim_->ClearRequests();
  pb::ConnectReq again;
  again.Asset = first->Asset;
  auto second = service_.Connect(again, nullptr);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->Id, first->Id);
  EXPECT_TRUE(sim_->Requests().empty());

  // An id that is not registered runs the factory with that id.
  pb::ConnectReq other;
  other.Asset = first->Asset;
  // Changing the id to 42 makes the service build a new runtime under exactly that id; one status
  // request shows the factory ran its check once.
  other.Asset->Connections[0]->Id = 42;
  auto third = service_.Connect(other, nullptr);
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_EQ(third->Id, 42u);
  EXPECT_EQ(sim_->RequestCount("/api/v2/monitor/system/status"), 1u);
}

// A connect whose detection fails takes the runtime it made with it; a runtime it found stays.
TEST_F(ProviderTest, FailedDetectionLeavesNoRuntimeBehind) {
  auto found = Request();
  found.Asset->Connections[0]->Id = 42;
  ASSERT_TRUE(service_.Connect(found, nullptr));

  // An empty 200 body for the firmware endpoint makes detection fail. The runtime made for the
  // id-less request must be gone, so id 1 is not found and only 42 remains.
  fortios_sim::Response broken;
  broken.status = 200;
  broken.body = "";
  sim_->SetResponse("/api/v2/monitor/system/firmware", broken);
  auto req = Request();
  auto res = service_.Connect(req, nullptr);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "could not detect asset platform");
  EXPECT_EQ(service_.GetRuntime(1).error().Message(), "connection 1 not found");
  EXPECT_EQ(service_.RuntimeCount(), 1u);

  // Reconnecting to 42 also fails detection, but 42 was found rather than made, so it stays
  // registered.
  auto again = Request();
  again.Asset->Connections[0]->Id = 42;
  ASSERT_FALSE(service_.Connect(again, nullptr));
  EXPECT_TRUE(service_.GetRuntime(42));

  // A failed health check registers nothing and gives the id back.
  sim_->SetResponse("/api/v2/monitor/system/status", {401, "<html></html>", "text/html"});
  auto req2 = Request();
  EXPECT_FALSE(service_.Connect(req2, nullptr));
  EXPECT_FALSE(service_.GetRuntime(2));
  EXPECT_EQ(service_.RuntimeCount(), 1u);
}

// Incognito upstream settings must leave no upstream client. Upstream settings without a service
// account fail with the client authentication error only when built with FORTIOS_WITH_UPSTREAM
// (rfind at 0 checks the prefix); otherwise they are ignored.
TEST_F(ProviderTest, UpstreamSettings) {
  auto incognito = Request();
  incognito.Upstream.emplace().Incognito = true;
  auto res = service_.Connect(incognito, nullptr);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_FALSE((*service_.GetRuntime(res->Id))->Upstream);

  auto linked = Request();
  linked.Upstream.emplace();  // no service account
  auto with = service_.Connect(linked, nullptr);
#ifdef FORTIOS_WITH_UPSTREAM
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error().Message().rfind("could not initialize client authentication: ", 0), 0u)
      << with.error().Message();
  EXPECT_FALSE(service_.GetRuntime(2)) << "a failed factory registers nothing";
#else
  ASSERT_TRUE(with) << with.error().Message();
  EXPECT_FALSE((*service_.GetRuntime(with->Id))->Upstream);
#endif
}

// Eight threads connect at once, and the sorted ids must be exactly 1 to 8. A failed connect
// writes 0 and a shared id repeats a value, so either one breaks the sequence. The requests are
// built on the test thread first because Request uses ParseCLI and EXPECT.
TEST_F(ProviderTest, ConcurrentConnectsGetTheirOwnIds) {
  constexpr int kThreads = 8;
  std::vector<uint32_t> ids(kThreads);
  std::vector<pb::ConnectReq> reqs;
  for (int i = 0; i < kThreads; ++i) reqs.push_back(Request());
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto r = service_.Connect(reqs[i], nullptr);
      ids[i] = r ? r->Id : 0;
    });
  }
  for (auto& t : threads) t.join();
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(ids[i], static_cast<uint32_t>(i + 1));
}

}  // namespace
