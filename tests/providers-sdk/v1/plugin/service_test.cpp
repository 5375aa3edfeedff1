// The plugin service, runtimes, field cells and adapters' helpers, with fake resource
// functions in place of a provider.
#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "dravon-rpc/status/status.h"
#include "llx/convert.h"
#include "providers-sdk/v1/plugin/connection.h"
#include "providers-sdk/v1/plugin/grpc.h"
#include "providers-sdk/v1/plugin/service.h"
#include "providers-sdk/v1/plugin/tvalue.h"
#include "providers-sdk/v1/resources/resources.h"

namespace {

using namespace std::chrono_literals;
using plugin::Args;
using plugin::ResourcePtr;
using plugin::Runtime;
namespace pb = brastel::providers::v1;

// Fields maps field names to the values the resource was created with, and set_data overwrites or
// adds entries in place. The name and id come back through the two overrides, so the cache key and
// the resource's identity match what the test asked for.
struct FakeResource : llx::Resource {
  FakeResource(std::string n, std::string i) : name(std::move(n)), id(std::move(i)) {}
  std::string VeskID() const override { return id; }
  std::string VeskName() const override { return name; }
  std::string name, id;
  std::map<std::string, llx::RawDataPtr> fields;
};

// Each Close bumps a counter owned by the test, so tests can count how many runtimes had their
// connection closed. The counter must outlive every runtime built with it.
struct ClosingConnection : plugin::BasicConnection, plugin::Closer {
  ClosingConnection(uint32_t id, uint32_t parent, std::atomic<int>* closed_count) : BasicConnection(id, parent), closed(closed_count) {}
  void Close() override { ++*closed; }
  std::atomic<int>* closed;
};

// Resource functions that create FakeResources named by their "id" argument and cache them as a
// provider does (first instance under a key wins).
std::shared_ptr<Runtime> MakeRuntime(uint32_t id, uint32_t parent = 0, std::atomic<int>* closed = nullptr) {
  plugin::RuntimeOptions o;
  if (closed) {
    o.connection = std::make_shared<ClosingConnection>(id, parent, closed);
  } else {
    o.connection = std::make_shared<plugin::BasicConnection>(id, parent);
  }
  // A new FakeResource is built before the cache is consulted. When the key is already present,
  // the fresh one is discarded and the cached instance is returned with its original fields. So a
  // second create under the same name and id never changes stored values. The name "broken" fails
  // before anything is cached.
  auto create = [](Runtime& rt, const std::string& name, const Args& args) -> utils::Expected<ResourcePtr> {
    if (name == "broken") return utils::Error::New("cannot create");
    std::string rid;
    // A missing "id", a null pointer or a non-string value leaves rid empty. The resource is then
    // cached under its name with an empty id.
    if (auto it = args.find("id"); it != args.end() && it->second) {
      if (auto s = std::get_if<std::string>(&it->second->Value)) rid = *s;
    }
    auto res = std::make_shared<FakeResource>(name, rid);
    res->fields = args;
    std::string key = plugin::ResourceCacheKey(name, rid);
    if (auto cached = rt.Resources->Get(key)) return *cached;
    rt.Resources->Set(key, res);
    return ResourcePtr(res);
  };
  // One function serves both creation hooks, so creating and newing a resource behave alike and
  // share the cache.
  o.create_resource = create;
  o.new_resource = create;
  // The static_cast relies on every resource of this runtime being a FakeResource made by create
  // above. A missing field is reported in the response's Error rather than as a failed call, as
  // the GetData test expects.
  o.get_data = [](const ResourcePtr& r, const std::string& field, const Args&) {
    pb::DataRes res;
    auto* fr = static_cast<FakeResource*>(r.get());
    auto it = fr->fields.find(field);
    if (it == fr->fields.end()) {
      res.Error = "unknown field " + field;
      return res;
    }
    res.Data = it->second->Result().Data;
    return res;
  };
  // Only the field named "bad" is refused. Every other name is stored, replacing any earlier
  // value, which lets StoreData show a mix of failed and applied fields.
  o.set_data = [](const ResourcePtr& r, const std::string& field, const llx::RawDataPtr& v) -> utils::Error {
    if (field == "bad") return utils::Error::New("no field bad");
    static_cast<FakeResource*>(r.get())->fields[field] = v;
    return {};
  };
  return plugin::NewRuntime(std::move(o));
}

// The plugin service alone; the three provider operations are not under test here.
class BareService final : public plugin::Service {
 public:
  // Both connect paths fail, so only the runtime, data and heartbeat handling of the base service
  // runs.
  utils::Expected<pb::ConnectRes> Connect(pb::ConnectReq&, std::shared_ptr<plugin::ProviderCallback>) override {
    return utils::Error::New("no provider");
  }
  utils::Expected<pb::ConnectRes> MockConnect(pb::ConnectReq&, std::shared_ptr<plugin::ProviderCallback>) override {
    return utils::Error::New("no provider");
  }
  utils::Expected<pb::ParseCLIRes> ParseCLI(const pb::ParseCLIReq&) override { return utils::Error::New("no provider"); }
};

// The service chooses the id and passes it in. The parent is fixed when the factory is built, so
// Factory(99) always asks for parent 99.
plugin::RuntimeFactory Factory(uint32_t parent = 0) {
  return [parent](uint32_t id) -> utils::Expected<std::shared_ptr<Runtime>> { return MakeRuntime(id, parent); };
}

// Ids issued in order: c1 gets 1, and the failing factory's id is handed out again as 2. The
// missing parent consumes 3 without registering it, so the next runtime gets 4 and 3 is never
// found.
TEST(ServiceRuntimes, IssuedIds) {
  BareService s;
  pb::Config c1, c2, c3, c4;
  auto r1 = s.AddRuntime(c1, Factory());
  ASSERT_TRUE(r1);
  EXPECT_EQ((*r1)->Connection->ID(), 1u);
  // Issuing an id also writes this option into the caller's config. A host-chosen id leaves the
  // options untouched, as checked further down.
  EXPECT_EQ(c1.Options.at("disable-delayed-discovery"), "true");
  // A failing factory gives its id back.
  auto failed = s.AddRuntime(c2, [](uint32_t) -> utils::Expected<std::shared_ptr<Runtime>> {
    return utils::Error::New("factory failed");
  });
  EXPECT_EQ(failed.error().Message(), "factory failed");
  auto r2 = s.AddRuntime(c3, Factory());
  EXPECT_EQ((*r2)->Connection->ID(), 2u);
  // A missing parent uses the id up.
  auto orphan = s.AddRuntime(c4, Factory(99));
  EXPECT_EQ(orphan.error().Message(), "parent connection 99 not found");
  pb::Config c5;
  EXPECT_EQ((*s.AddRuntime(c5, Factory()))->Connection->ID(), 4u);
  EXPECT_EQ(s.GetRuntime(3).error().Message(), "connection 3 not found");
}

// A host-chosen id that is already registered returns the existing runtime without calling the
// factory. Host-chosen ids also leave the issuing counter alone, so the first issued id is still
// 1.
TEST(ServiceRuntimes, HostChosenIds) {
  BareService s;
  pb::Config c7;
  c7.Id = 7;
  auto r7 = s.AddRuntime(c7, Factory());
  ASSERT_TRUE(r7);
  EXPECT_TRUE(c7.Options.empty());
  int calls = 0;
  auto again = s.AddRuntime(c7, [&](uint32_t id) -> utils::Expected<std::shared_ptr<Runtime>> {
    ++calls;
    return MakeRuntime(id);
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(again->get(), r7->get());
  pb::Config fresh;
  EXPECT_EQ((*s.AddRuntime(fresh, Factory()))->Connection->ID(), 1u);  // the counter did not move

  // A child shares its parent's cache, both ways.
  pb::Config child;
  child.Id = 8;
  auto r8 = s.AddRuntime(child, Factory(7));
  ASSERT_TRUE(r8) << r8.error().Message();
  // Pointer equality shows that parent and child hold the very same cache object, not a copy.
  EXPECT_EQ((*r8)->Resources.get(), (*r7)->Resources.get());
}

// The issuing path holds the runtime table while its factory runs; a host-chosen id does not.
TEST(ServiceRuntimes, LockRules) {
  // The reader looks up the existing runtime 50 while the adder is blocked inside its factory.
  // Only the issuing path keeps the table held, so only there does the lookup stall.
  for (bool issued : {true, false}) {
    SCOPED_TRACE(issued ? "issued id" : "host-chosen id");
    BareService s;
    pb::Config existing;
    existing.Id = 50;
    ASSERT_TRUE(s.AddRuntime(existing, Factory()));

    // in_factory tells the main thread that the factory is running. release keeps the factory
    // blocked until the main thread has observed the reader.
    std::latch in_factory(1), release(1);
    std::thread adder([&] {
      pb::Config c;
      c.Id = issued ? 0 : 60;
      auto added = s.AddRuntime(c, [&](uint32_t id) -> utils::Expected<std::shared_ptr<Runtime>> {
        in_factory.count_down();
        release.wait();
        return MakeRuntime(id);
      });
      EXPECT_TRUE(added) << added.error().Message();
    });
    in_factory.wait();
    std::atomic<bool> looked_up{false};
    std::thread reader([&] {
      (void)s.GetRuntime(50);
      looked_up = true;
    });
    // The check depends on timing: 100 ms is taken as long enough for an unblocked lookup to
    // finish. With an issued id, the reader must still be waiting after that.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(looked_up.load(), !issued);
    release.count_down();
    adder.join();
    reader.join();
    // Once the factory returns, the table is released and the lookup always completes.
    EXPECT_TRUE(looked_up.load());
  }
}

// Runtimes 1 and 2 are built with closing connections, so the counter shows which of them were
// closed.
TEST(ServiceRuntimes, DisconnectAndShutdown) {
  BareService s;
  std::atomic<int> closed{0};
  auto closing = [&](uint32_t id) -> utils::Expected<std::shared_ptr<Runtime>> { return MakeRuntime(id, 0, &closed); };
  pb::Config a, b;
  ASSERT_TRUE(s.AddRuntime(a, closing));
  ASSERT_TRUE(s.AddRuntime(b, closing));
  // The memoizer is flushed once the last connection goes.
  s.Memoize("k", []() -> utils::Expected<std::any> { return std::any(1); });
  pb::DisconnectReq d;
  d.Connection = 1;
  ASSERT_TRUE(s.Disconnect(d));
  EXPECT_EQ(closed.load(), 1);
  // The memoized value survives while runtime 2 is still connected. Shutdown later closes it too
  // and empties the memoizer.
  EXPECT_TRUE(s.Memoize("k", []() -> utils::Expected<std::any> { return std::any(1); }).cached);
  // Disconnecting an unregistered id still succeeds.
  d.Connection = 42;  // unknown: fine
  ASSERT_TRUE(s.Disconnect(d));
  ASSERT_TRUE(s.Shutdown(pb::ShutdownReq()));
  EXPECT_EQ(closed.load(), 2);
  EXPECT_FALSE(s.Memoize("k", []() -> utils::Expected<std::any> { return std::any(1); }).cached);
  EXPECT_EQ(s.GetRuntime(2).error().Message(), "connection 2 not found");
}

// A connect that fails after its runtime was made drops it, and only a runtime it made itself.
TEST(ServiceRuntimes, DropRuntimeOfAFailedConnect) {
  // One service is kept across both rounds: the issued id comes first, then the host-chosen id 9.
  // Each round ends with an empty table, so the second round starts clean.
  BareService s;
  std::atomic<int> closed{0};
  auto closing = [&](uint32_t id) -> utils::Expected<std::shared_ptr<Runtime>> { return MakeRuntime(id, 0, &closed); };
  for (uint32_t host_id : {0u, 9u}) {
    SCOPED_TRACE(host_id ? "host-chosen id" : "issued id");
    closed = 0;
    pb::Config c;
    c.Id = host_id;
    bool created = false;
    auto rt = s.AddRuntime(c, closing, &created);
    ASSERT_TRUE(rt);
    EXPECT_TRUE(created);
    const uint32_t id = (*rt)->Connection->ID();
    // Found again: not made by this call.
    pb::Config same;
    same.Id = id;
    auto found = s.AddRuntime(same, closing, &created);
    ASSERT_TRUE(found);
    EXPECT_FALSE(created);
    // Another runtime under the id is left alone.
    s.DropRuntime(id, MakeRuntime(id));
    EXPECT_TRUE(s.GetRuntime(id));
    std::weak_ptr<Runtime> weak = *rt;
    s.DropRuntime(id, *rt);
    // The test's own handles are released so that the expired weak pointer proves the service let
    // go of the runtime too.
    rt = utils::Error();
    found = utils::Error();
    EXPECT_EQ(s.GetRuntime(id).error().Message(), "connection " + std::to_string(id) + " not found");
    EXPECT_EQ(closed.load(), 1);
    EXPECT_TRUE(weak.expired()) << "the service still holds the dropped runtime";
    EXPECT_EQ(s.RuntimeCount(), 0u);
  }
  pb::Config failing;
  // created starts out true to show that a failing factory resets it to false.
  bool created = true;
  EXPECT_FALSE(s.AddRuntime(failing, [](uint32_t) -> utils::Expected<std::shared_ptr<Runtime>> {
    return utils::Error::New("factory failed");
  }, &created));
  EXPECT_FALSE(created);
}

// exit_process is replaced so that a watchdog firing records its status instead of ending the test
// binary.
TEST(ServiceHeartbeat, WatchdogEndsTheProcessOnlyWithoutNewerHeartbeat) {
  BareService s;
  std::atomic<int> exits{0}, status{-1};
  s.exit_process = [&](int st) {
    ++exits;
    status = st;
  };
  pb::HeartbeatReq zero;
  EXPECT_EQ(s.Heartbeat(zero).error().Message(), "heartbeat failed, requested interval is 0");

  pb::HeartbeatReq long_hb, short_hb;
  long_hb.Interval = static_cast<uint64_t>(std::chrono::nanoseconds(400ms).count());
  short_hb.Interval = static_cast<uint64_t>(std::chrono::nanoseconds(50ms).count());
  // The 50 ms watchdog wakes after the 400 ms heartbeat has arrived and does not exit. The check
  // at about 160 ms therefore sees no exit. By about 760 ms, well past the second heartbeat's
  // interval, exactly one exit with status 4 has been recorded.
  ASSERT_TRUE(s.Heartbeat(short_hb));
  std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(s.Heartbeat(long_hb));  // the first watchdog finds a newer heartbeat
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(exits.load(), 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(exits.load(), 1);
  EXPECT_EQ(status.load(), 4);
}

// An empty id asks for a new resource, as in the creation below. A non-empty id looks up an
// instance already cached under that id.
pb::DataReq Req(uint32_t conn, std::string resource, std::string id, std::string field) {
  pb::DataReq r;
  r.Connection = conn;
  r.Resource = std::move(resource);
  r.ResourceId = std::move(id);
  r.Field = std::move(field);
  return r;
}

TEST(ServiceData, GetDataPaths) {
  BareService s;
  pb::Config c;
  ASSERT_TRUE(s.AddRuntime(c, Factory()));

  EXPECT_EQ(s.GetData(Req(9, "x", "", "")).error().Message(), "connection 9 not found");
  // A given id that is not in the cache fails without calling create. An empty id with "broken"
  // reaches create and returns its error unchanged.
  EXPECT_EQ(s.GetData(Req(1, "thing", "a", "f")).error().Message(), "resource 'thing' (id: a) doesn't exist");
  EXPECT_EQ(s.GetData(Req(1, "broken", "", "")).error().Message(), "cannot create");

  // Creation answers a resource reference: type 27 + name, the id as value.
  auto create = Req(1, "thing", "", "");
  // Passing "id" makes create cache the resource under id "a". That is why the later reads with
  // ResourceId "a" find this instance and its "name" field.
  create.Args["id"] = vt::Ptr<vesk::llx::Primitive>(llx::StringData("a")->Result().Data);
  create.Args["name"] = vt::Ptr<vesk::llx::Primitive>(llx::StringData("hello")->Result().Data);
  auto made = s.GetData(create);
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_TRUE(made->Data);
  EXPECT_EQ(made->Data->Type, "\x1bthing");
  EXPECT_EQ(made->Data->Value.str(), "a");

  // Reading a field of the cached instance; an unknown field answers inside the DataRes.
  auto field = s.GetData(Req(1, "thing", "a", "name"));
  ASSERT_TRUE(field);
  // Reading the field returns the stored string, which String() renders with quotes.
  EXPECT_EQ(llx::RawDataOf(field->Data.get())->String(), "\"hello\"");
  auto unknown = s.GetData(Req(1, "thing", "a", "nope"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->Error, "unknown field nope");
}

// An empty resource list succeeds. Failures across resources are joined in request order, and the
// fields that did store are kept.
TEST(ServiceData, StoreDataJoinsFailures) {
  BareService s;
  pb::Config c;
  ASSERT_TRUE(s.AddRuntime(c, Factory()));
  pb::StoreReq empty;
  empty.Connection = 1;
  EXPECT_TRUE(s.StoreData(empty));

  pb::StoreReq req;
  req.Connection = 1;
  // Each element of Resources is an empty optional, so emplace() is needed to construct the
  // resource before it is filled in.
  auto& bad_create = req.Resources.emplace_back().emplace();
  bad_create.Name = "broken";
  bad_create.Id = "x";
  auto& bad_field = req.Resources.emplace_back().emplace();
  bad_field.Name = "thing";
  bad_field.Id = "";
  vesk::llx::Result val = llx::StringData("v")->Result();
  bad_field.Fields["bad"] = vt::Ptr<vesk::llx::Result>(val);
  bad_field.Fields["good"] = vt::Ptr<vesk::llx::Result>(val);
  auto r = s.StoreData(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "failed to add cached broken (id: x), creation failed: cannot create, "
            "failed to add cached thing (id: ), field error: no field bad");
  // What succeeded stays applied.
  auto good = s.GetData(Req(1, "thing", "", "good"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->Error, "");
}

// An unset cell answers with neither data nor error. A set null cell answers with a nil value
// under a one-byte type, not the requested string type.
TEST(FieldCells, ToDataRes) {
  plugin::TValue<std::string> unset;
  auto r0 = unset.ToDataRes(types::Type(types::KindString));
  EXPECT_FALSE(r0.Data);
  EXPECT_EQ(r0.Error, "");

  plugin::TValue<std::string> null_cell;
  null_cell.State = plugin::StateIsSet | plugin::StateIsNull;
  auto r1 = null_cell.ToDataRes(types::Type(types::KindString));
  ASSERT_TRUE(r1.Data);
  EXPECT_EQ(r1.Data->Type, std::string(1, '\x02'));
  EXPECT_TRUE(r1.Data->Value.IsNil());

  // A null list that carries an error returns both. Its data keeps the full requested array type.
  plugin::TValue<llx::ListPtr> null_list;
  null_list.State = plugin::StateIsSet | plugin::StateIsNull;
  null_list.Error = utils::Error::New("fetch failed");
  types::Type list_type = types::Array(types::Type(types::KindString));
  auto r2 = null_list.ToDataRes(list_type);
  EXPECT_EQ(r2.Error, "fetch failed");
  ASSERT_TRUE(r2.Data);
  EXPECT_EQ(r2.Data->Type, list_type.bytes());

  plugin::TValue<std::string> set;
  set.State = plugin::StateIsSet;
  set.Data = "host";
  auto r3 = set.ToDataRes(types::Type(types::KindString));
  EXPECT_EQ(r3.Data->Value.str(), "host");

  // A value of the wrong kind fails the conversion and leaves the cell unset. An absent value
  // succeeds as a set null.
  auto [fits, ok] = plugin::RawToTValue<std::string>(llx::Value(int64_t(3)), {});
  EXPECT_FALSE(ok);
  EXPECT_EQ(fits.State, 0);
  auto [absent, ok2] = plugin::RawToTValue<std::string>(llx::Value(), {});
  EXPECT_TRUE(ok2);
  EXPECT_EQ(absent.State, plugin::StateIsSet | plugin::StateIsNull);
}

// An ordinary error is cached: the second call returns it without rerunning the function. A
// not-ready error is not cached, so a later call computes the cell.
TEST(FieldCells, GetOrCompute) {
  plugin::Cell<int64_t> failing;
  int runs = 0;
  auto fail = [&] {
    ++runs;
    return std::pair<int64_t, utils::Error>(0, utils::Error::New("nope"));
  };
  EXPECT_EQ(failing.GetOrCompute(fail).Error.Message(), "nope");
  EXPECT_EQ(failing.GetOrCompute(fail).Error.Message(), "nope");
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(failing.Load().IsNull());

  plugin::Cell<int64_t> later;
  auto not_ready = [&] { return std::pair<int64_t, utils::Error>(0, resources::NewNotReadyError()); };
  EXPECT_FALSE(later.GetOrCompute(not_ready).IsSet());
  EXPECT_EQ(later.GetOrCompute([] { return std::pair<int64_t, utils::Error>(5, {}); }).Data, 5);

  // Sixteen first reads at once compute once and all see the one value.
  plugin::Cell<int64_t> shared;
  std::atomic<int> computed{0};
  std::latch go(1);
  std::vector<std::thread> ts;
  std::vector<int64_t> seen(16);
  for (int i = 0; i < 16; ++i) {
    ts.emplace_back([&, i] {
      go.wait();
      seen[i] = shared
                    .GetOrCompute([&] {
                      std::this_thread::sleep_for(20ms);
                      // ++computed yields 1 on the first run. So a count of 1 and every thread
                      // seeing 1 together show that a single computation served all sixteen
                      // readers.
                      return std::pair<int64_t, utils::Error>(++computed, {});
                    })
                    .Data;
    });
  }
  go.count_down();
  for (auto& t : ts) t.join();
  EXPECT_EQ(computed.load(), 1);
  for (auto v : seen) EXPECT_EQ(v, 1);
}

// Valid input passes through unchanged. Bytes that do not form a valid sequence are dropped, never
// replaced, and a valid byte following a broken sequence is kept.
TEST(Adapters, SanitizeUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a\xFF" "b", "ab"},
      {"x\xE2\x82", "x"},
      {"\xC0\xAF", ""},
      {"\xED\xA0\x80z", "z"},
      {"\xE2\x41", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin::sanitizeUtf8(c.in), c.out);
}

}  // namespace

namespace {

// A status error keeps its code and message. A plain error keeps only its message, under UNKNOWN.
TEST(Adapters, StatusErrorsKeepTheirCode) {
  auto keep = plugin::ToStatus(dravon::status::Error(dravon::codes::Code::NotFound, "secret not found"));
  EXPECT_EQ(keep.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(keep.error_message(), "secret not found");
  auto plain = plugin::ToStatus(utils::Error::New("connection 3 not found"));
  EXPECT_EQ(plain.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(plain.error_message(), "connection 3 not found");
}

}  // namespace
