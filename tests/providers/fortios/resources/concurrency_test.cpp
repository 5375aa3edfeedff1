// Concurrent first reads of lazy lists, concurrent creations of one key, and a setter racing
// readers on one cell.
#include <gtest/gtest.h>

#include <thread>

#include "tests/providers/fortios/resources/fake_device.h"

namespace fortios::resources::testing {
namespace {

constexpr int kThreads = 16;

// Each thread counts itself in and spins until all kThreads have arrived, so the calls to f start
// as close together as possible. f gets the thread index, and capturing by reference is sound
// because every thread is joined before return.
template <class F>
void runTogether(F&& f) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      f(i);
    });
  }
  for (auto& t : threads) t.join();
}

// Six lazy list fields, each read by 16 threads at once. The answers must agree and be non-empty,
// and the total request count must equal the number of lists, so the race fetched each list
// exactly once.
TEST(Concurrency, ListsAreReadOncePerContainer) {
  Device device;
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"fortios.firewall", "policies"}, {"fortios.firewall", "addresses"}, {"fortios.firewall", "addressGroups"},
      {"fortios.firewall", "serviceCustoms"}, {"fortios.router", "staticRoutes"}, {"fortios.network", "interfaces"}};
  device.client->ServeFixture("/api/v2/cmdb/firewall/policy", "cmdb-firewall-policy-v624.json");
  device.client->ServeFixture("/api/v2/cmdb/firewall/address", "cmdb-firewall-address-v600.json");
  device.client->ServeFixture("/api/v2/cmdb/firewall/addrgrp", "cmdb-firewall-addrgrp-v600.json");
  device.client->ServeFixture("/api/v2/cmdb/firewall.service/custom", "cmdb-firewall.service-custom-v745-synth.json");
  device.client->ServeFixture("/api/v2/cmdb/router/static", "cmdb-router-static-v745-synth.json");
  device.client->ServeFixture("/api/v2/cmdb/system/interface", "cmdb-system-interface-v600.json");
  for (const auto& entry : lists) {
    const std::string& field = entry.second;  // captured below: no structured binding
    SCOPED_TRACE(field);
    auto r = device.New(entry.first);
    std::vector<std::vector<std::string>> answers(kThreads);
    runTogether([&](int i) { answers[i] = Items(Field(r, field)); });
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
    EXPECT_FALSE(answers[0].empty());
  }
  EXPECT_EQ(device.client->TotalRequests(), static_cast<int>(lists.size()));
}

// Threads alternate between two resource names. Every even thread must get thread 0's object and
// every odd thread thread 1's, so concurrent creation of one key yields a single instance.
TEST(Concurrency, OneInstancePerKey) {
  Device device;
  device.client->ServeFixture("/api/v2/cmdb/system/global", "cmdb-system-global-v602.json");
  std::vector<plugin::ResourcePtr> made(kThreads);
  runTogether([&](int i) { made[i] = device.New(i % 2 ? "fortios.system.global" : "fortios.firewall"); });
  for (int i = 2; i < kThreads; ++i) EXPECT_EQ(made[i].get(), made[i % 2].get());
}

// Setters alternate between "a", which carries error "ea", and plain "b". Readers check that value
// and error always arrive together: "a" never without "ea", and "b" never with an error. A cell
// read half-written would break one of these checks.
TEST(Concurrency, ReadersSeeWholeCells) {
  Device device;
  auto r = *CreateResource(*device.runtime, "fortios.system.global", {});
  auto a = std::make_shared<const llx::RawData>(types::KindString, llx::Value(std::string("a")), utils::Error::New("ea"));
  auto b = llx::StringData("b");
  runTogether([&](int i) {
    for (int k = 0; k < 200; ++k) {
      if (i % 2) {
        (void)SetData(r, "hostname", k % 2 ? a : llx::RawDataPtr(b));
      } else {
        pb::DataRes res = Field(r, "hostname");
        auto v = Value(res);
        auto s = v ? std::get_if<std::string>(&v->Value) : nullptr;
        if (s && *s == "a") {
          EXPECT_EQ(res.Error, "ea");
        }
        if (s && *s == "b") {
          EXPECT_EQ(res.Error, "");
        }
      }
    }
  });
}

}  // namespace
}  // namespace fortios::resources::testing
