// test-label: tsan
// Field reads made ahead for a list's children: every read answers what asking for it alone
// would, whichever thread asked; reads in order are asked for ahead, other reads are not; a
// failure reaches the read it belongs to; the object goes while reads ahead are still on their way.
// The runtime over them asks for a field, or creates a resource, once in a run, however many
// threads read it and however many times.
#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "llx/rawdata.h"
#include "llx/resource.h"
#include "providers-sdk/v1/plugin/host/exec_runtime.h"
#include "providers-sdk/v1/plugin/host/read_ahead.h"
#include "types/types.h"
#include "utils/thread.h"

namespace plugin::host {
namespace {

constexpr char kChild[] = "fortios.firewall.policy";

// A list answer of `n` children with the ids "0", "1", ...
pb::DataRes ListAnswer(size_t n) {
  pb::DataRes res;
  res.Data = vt::Ptr<vesk::llx::Primitive>(vesk::llx::Primitive{});
  res.Data->Type = std::string{static_cast<char>(types::KindArray.code), static_cast<char>(types::KindResource.code)} + kChild;
  for (size_t i = 0; i < n; ++i) {
    vesk::llx::Primitive e;
    e.Type = std::string{static_cast<char>(types::KindResource.code)} + kChild;
    e.Value = std::to_string(i);
    res.Data->Array.emplace_back(std::move(e));
  }
  return res;
}

pb::DataReq FieldRead(size_t id, const std::string& field) {
  pb::DataReq req;
  req.Connection = 1;
  req.Resource = kChild;
  req.ResourceId = std::to_string(id);
  req.Field = field;
  return req;
}

// A device that answers each field read with its resource, id and field, failing the ids in
// `failing`, and counts the reads sent from the reading thread and from the others. The reads the
// reading thread sends itself take `readerDelay`, so that the reads ahead have long come when it
// reaches them.
struct FakeDevice {
  std::thread::id reader = std::this_thread::get_id();
  std::vector<std::string> failing;
  std::chrono::microseconds readerDelay{0};
  std::chrono::microseconds delay{0};
  std::atomic<int> fromReader{0};
  std::atomic<int> fromOthers{0};

  grpc::Status operator()(const pb::DataReq& req, pb::DataRes* res) {
    const bool own = std::this_thread::get_id() == reader;
    ++(own ? fromReader : fromOthers);
    if (own && readerDelay.count() > 0) std::this_thread::sleep_for(readerDelay);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    for (const auto& id : failing) {
      if (req.ResourceId == id) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone " + id);
    }
    res->Data = vt::Ptr<vesk::llx::Primitive>(vesk::llx::Primitive{});
    res->Data->Value = req.Resource + "/" + req.ResourceId + "/" + req.Field;
    return grpc::Status::OK;
  }
};

std::string Answer(const pb::DataRes& res) { return res.Data ? res.Data->Value.str() : std::string("<none>"); }

// What FakeDevice answers for `field` of child `id`.
std::string Expected(size_t id, const std::string& field) {
  return std::string(kChild) + "/" + std::to_string(id) + "/" + field;
}

// Reads `field` of the children 0 to n - 1 in order, each expected to answer its own.
void ReadInOrder(FieldReadAhead& ahead, size_t n, const std::string& field) {
  for (size_t id = 0; id < n; ++id) {
    pb::DataRes res;
    ASSERT_TRUE(ahead.Read(FieldRead(id, field), &res).ok()) << id;
    EXPECT_EQ(Answer(res), Expected(id, field));
  }
}

// The workers' reads go to `device`; `made` counts the workers that asked for theirs.
FieldReadAhead::WorkerFetch Through(FakeDevice& device, std::atomic<int>* made = nullptr) {
  return [&device, made](size_t) -> FieldReadAhead::Fetch {
    if (made) ++*made;
    return [&device](const pb::DataReq& q, pb::DataRes* r) { return device(q, r); };
  };
}

TEST(FieldReadAhead, ReadsAnswerWhatTheyAskFor) {
  struct Case {
    const char* name;
    std::vector<size_t> order;  // the children read, in turn
    bool readsAhead;
  };
  std::vector<size_t> forward(200), backward(200), filtered;
  for (size_t i = 0; i < 200; ++i) forward[i] = i, backward[i] = 199 - i;
  for (size_t i = 0; i < 200; ++i)
    if (i % 5 != 3) filtered.push_back(i);
  const Case cases[] = {
      {"in order", forward, true},
      {"in order, some skipped", filtered, true},
      {"backwards", backward, false},
      {"one child", {7}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice device;
    if (c.readsAhead) device.readerDelay = std::chrono::milliseconds(20);
    {
      FieldReadAhead ahead([&](const pb::DataReq& q, pb::DataRes* r) { return device(q, r); }, {}, 4, 16);
      ahead.Noticed(ListAnswer(200));
      for (size_t id : c.order) {
        for (const char* field : {"action", "name"}) {
          pb::DataRes res;
          ASSERT_TRUE(ahead.Read(FieldRead(id, field), &res).ok());
          EXPECT_EQ(Answer(res), Expected(id, field));
        }
      }
      // Counted before each goes out: some may still be on their way.
      EXPECT_GE(ahead.sent(), static_cast<size_t>(device.fromReader + device.fromOthers));
    }
    if (c.readsAhead) {
      // Only the first two reads of each field go as they come.
      EXPECT_GT(device.fromOthers, device.fromReader);
    } else {
      EXPECT_EQ(device.fromOthers, 0);
      EXPECT_EQ(device.fromReader, static_cast<int>(2 * c.order.size()));
    }
  }
}

// Reads that come to answers still on their way wait for them; those that come before a worker
// ask for themselves.
TEST(FieldReadAhead, ReadsWaitForAnswersOnTheirWay) {
  FakeDevice device, workersDevice;
  device.readerDelay = std::chrono::milliseconds(5);
  workersDevice.delay = std::chrono::milliseconds(2);
  FieldReadAhead ahead([&](const pb::DataReq& q, pb::DataRes* r) { return device(q, r); },
                       Through(workersDevice), 4, 16);
  ahead.Noticed(ListAnswer(100));
  ASSERT_NO_FATAL_FAILURE(ReadInOrder(ahead, 100, "name"));
  EXPECT_GT(workersDevice.fromOthers, 0);
}

TEST(FieldReadAhead, WorkersSendWithTheirOwn) {
  FakeDevice device, workersDevice;
  device.readerDelay = std::chrono::milliseconds(20);
  std::atomic<int> made{0};
  {
    FieldReadAhead ahead([&](const pb::DataReq& q, pb::DataRes* r) { return device(q, r); },
                         Through(workersDevice, &made), 3, 16);
    ahead.Noticed(ListAnswer(100));
    ASSERT_NO_FATAL_FAILURE(ReadInOrder(ahead, 100, "name"));
  }
  EXPECT_EQ(made, 3);
  EXPECT_EQ(device.fromOthers, 0);
  EXPECT_GT(workersDevice.fromOthers, device.fromReader);
}

// Workers that cannot start leave the answers as they are: those that did start read ahead,
// and with none every read goes as it comes.
TEST(FieldReadAhead, WorkersThatCannotStart) {
  for (long starts : {0L, 1L, 2L}) {
    SCOPED_TRACE(starts);
    FakeDevice device;
    device.readerDelay = std::chrono::milliseconds(5);
    std::atomic<int> made{0};
    utils::SetThreadStartsLeft(starts);
    struct Lift {
      ~Lift() { utils::SetThreadStartsLeft(-1); }
    } lift;
    {
      FieldReadAhead ahead([&](const pb::DataReq& q, pb::DataRes* r) { return device(q, r); },
                           Through(device, &made), 4, 16);
      ahead.Noticed(ListAnswer(60));
      ASSERT_NO_FATAL_FAILURE(ReadInOrder(ahead, 60, "name"));
      ASSERT_NO_FATAL_FAILURE(ReadInOrder(ahead, 60, "action"));
    }
    EXPECT_EQ(made, starts);
    if (starts == 0) {
      EXPECT_EQ(device.fromOthers, 0);
    }
    EXPECT_EQ(device.fromReader + device.fromOthers, 120);
  }
}

TEST(FieldReadAhead, OtherReadsGoAsTheyCome) {
  FakeDevice device;
  FieldReadAhead ahead([&](const pb::DataReq& q, pb::DataRes* r) { return device(q, r); }, {}, 4, 16);
  ahead.Noticed(ListAnswer(50));
  for (size_t id = 0; id < 50; ++id) {
    pb::DataReq withArgs = FieldRead(id, "name");
    withArgs.Args["x"] = vt::Ptr<vesk::llx::Primitive>(vesk::llx::Primitive{});
    pb::DataReq creation = FieldRead(id, "");
    pb::DataReq unlisted = FieldRead(id + 1000, "name");
    for (const pb::DataReq* req : {&withArgs, &creation, &unlisted}) {
      pb::DataRes res;
      ASSERT_TRUE(ahead.Read(*req, &res).ok());
    }
  }
  EXPECT_EQ(device.fromOthers, 0);
  EXPECT_EQ(device.fromReader, 150);
}

// A failure the device answers reaches its read; one of the workers' connection alone does not:
// the read is made again on the reader's.
TEST(FieldReadAhead, FailuresReachTheirReads) {
  struct Case {
    const char* name;
    std::vector<std::string> readerFails, workersFail;
    std::vector<size_t> failed;  // the reads that answer a failure
  };
  std::vector<std::string> every;
  for (size_t id = 0; id < 60; ++id) every.push_back(std::to_string(id));
  const Case cases[] = {
      {"the device fails two", {"5", "40"}, {"5", "40"}, {5, 40}},
      {"the workers' connection fails", {}, every, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice device, workersDevice;
    device.failing = c.readerFails;
    device.readerDelay = std::chrono::milliseconds(20);
    workersDevice.failing = c.workersFail;
    FieldReadAhead ahead([&](const pb::DataReq& q, pb::DataRes* r) { return device(q, r); },
                         Through(workersDevice), 4, 16);
    ahead.Noticed(ListAnswer(60));
    for (size_t id = 0; id < 60; ++id) {
      pb::DataRes res;
      grpc::Status st = ahead.Read(FieldRead(id, "action"), &res);
      if (std::find(c.failed.begin(), c.failed.end(), id) != c.failed.end()) {
        EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE) << id;
        EXPECT_EQ(st.error_message(), "gone " + std::to_string(id));
      } else {
        EXPECT_TRUE(st.ok()) << id;
        EXPECT_EQ(Answer(res), Expected(id, "action"));
      }
    }
    EXPECT_GT(workersDevice.fromOthers, 0);
  }
}

TEST(FieldReadAhead, GoesWhileReadsAheadAreOnTheirWay) {
  FakeDevice device;
  device.delay = std::chrono::milliseconds(2);
  {
    FieldReadAhead ahead([&](const pb::DataReq& q, pb::DataRes* r) { return device(q, r); }, {}, 4, 512);
    ahead.Noticed(ListAnswer(1000));
    ASSERT_NO_FATAL_FAILURE(ReadInOrder(ahead, 3, "action"));
  }
  // The reads ahead not started when it went were dropped.
  EXPECT_LT(device.fromOthers, 256);
}

// A provider that counts what it is asked. A creation answers the
// resource's name and the text of its argument "id" as the instance id; the field "children"
// answers a list of `children` children; any other field answers resource/id/field, or fails as
// `failure` says. A read of `held` waits until a second request for it comes (a read that
// should have waited for the first) or a short while has passed.
enum class Failure { kNone, kAnswer, kDeadline, kLost };
// Given before it serves: its threads read them without a lock.
struct Setup {
  Failure failure = Failure::kNone;
  size_t children = 0;
  std::string held;
};

class CountingProvider final : public pb::ProviderPlugin::Service {
 public:
  const Failure failure;
  const size_t children;
  const std::string held;

  explicit CountingProvider(Setup setup = {})
      : failure(setup.failure), children(setup.children), held(std::move(setup.held)) {
    // On a loopback socket rather than an in-process channel: the latter hands its buffers from
    // thread to thread inside the platform's gRPC, where the thread checker cannot follow them.
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
    client_ = std::make_unique<ProviderClient>(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }
  ~CountingProvider() override { server_->Shutdown(); }

  ProviderClient& client() { return *client_; }

  int asked(const std::string& what) {
    std::lock_guard<std::mutex> l(mu_);
    return asked_[what];
  }
  int total() {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const auto& [what, count] : asked_) n += count;
    return n;
  }

  grpc::Status GetData(grpc::ServerContext*, const pb::DataReq* req, pb::DataRes* res) override {
    std::string what = req->Resource + "/" + req->ResourceId + "/" + req->Field;
    if (auto it = req->Args.find("id"); it != req->Args.end() && it->second) what += "(" + it->second->Value.str() + ")";
    {
      std::unique_lock<std::mutex> l(mu_);
      ++asked_[what];
      cv_.notify_all();
      if (what == held) cv_.wait_for(l, std::chrono::milliseconds(300), [&] { return asked_[what] > 1; });
    }
    res->Data = vt::Ptr<vesk::llx::Primitive>(vesk::llx::Primitive{});
    if (req->Field.empty()) {
      auto it = req->Args.find("id");
      res->Data->Value = req->Resource + (it != req->Args.end() && it->second ? ":" + it->second->Value.str() : "");
      return grpc::Status::OK;
    }
    if (req->Field == "children") {
      *res = ListAnswer(children);
      return grpc::Status::OK;
    }
    switch (failure) {
      case Failure::kAnswer:
        res->Data = nullptr;
        res->Error = "no such field " + req->Field;
        return grpc::Status::OK;
      case Failure::kDeadline:
        return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "late");
      case Failure::kLost:
        return grpc::Status(grpc::StatusCode::UNAVAILABLE, "lost");
      case Failure::kNone:
        break;
    }
    res->Data->Type = std::string(1, static_cast<char>(types::KindString.code));
    res->Data->Value = what;
    return grpc::Status::OK;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> asked_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<ProviderClient> client_;
};

struct FieldValue {
  std::string text;  // the value's text, or "<none>"
  std::string error;
};

// Reads `field` of `r` through the runtime, as the executor does.
FieldValue ReadField(ProviderRuntime& rt, const llx::ResourcePtr& r, const std::string& field) {
  FieldValue out;
  utils::Error err = rt.WatchAndUpdate(r, field, "w", [&](llx::RawDataPtr v, utils::Error e) {
    const auto* s = v ? std::get_if<std::string>(&v->Value) : nullptr;
    out.text = s ? *s : std::string("<none>");
    out.error = e.Message();
  });
  EXPECT_FALSE(err) << err.Message();
  return out;
}

llx::ResourcePtr Child(size_t id) { return std::make_shared<llx::MockResource>(kChild, std::to_string(id)); }

std::unique_ptr<ProviderRuntime> NewRuntime(CountingProvider& provider) {
  return std::make_unique<ProviderRuntime>(provider.client(), 1, nullptr, Deadline{});
}

TEST(ProviderRuntime, CreatesEachResourceOnce) {
  struct Creation {
    std::string name;
    const char* id;  // the argument "id", or none
  };
  struct Case {
    const char* name;
    Creation first, second;
    bool same;  // the second is the first, and no request goes out for it
  };
  const Case cases[] = {
      {"same name", {"fortios.firewall", nullptr}, {"fortios.firewall", nullptr}, true},
      {"same name and arguments", {"fortios.firewall.policy", "7"}, {"fortios.firewall.policy", "7"}, true},
      {"other arguments", {"fortios.firewall.policy", "7"}, {"fortios.firewall.policy", "8"}, false},
      {"arguments and none", {"fortios.firewall.policy", "7"}, {"fortios.firewall.policy", nullptr}, false},
      {"other name", {"fortios.firewall", nullptr}, {"fortios.system", nullptr}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingProvider provider;
    auto rt = NewRuntime(provider);
    auto create = [&](const Creation& what) {
      llx::exec::ArgMap args;
      if (what.id) args["id"] = *llx::StringData(what.id)->Result().Data;
      auto r = rt->CreateResource(what.name, what.id ? &args : nullptr);
      EXPECT_TRUE(r) << r.error().Message();
      return r ? *r : nullptr;
    };
    llx::ResourcePtr a = create(c.first), b = create(c.second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a == b, c.same);
    EXPECT_EQ(a->VeskID(), c.first.name + (c.first.id ? std::string(":") + c.first.id : ""));
    EXPECT_EQ(b->VeskID(), c.second.name + (c.second.id ? std::string(":") + c.second.id : ""));
    EXPECT_EQ(provider.total(), c.same ? 1 : 2);
  }
}

TEST(ProviderRuntime, ReadsEachFieldOnce) {
  CountingProvider provider;
  auto rt = NewRuntime(provider);
  const std::string name = std::string(kChild) + "/3/name";
  for (int i = 0; i < 3; ++i) {
    FieldValue v = ReadField(*rt, Child(3), "name");
    EXPECT_EQ(v.text, name);
    EXPECT_EQ(v.error, "");
  }
  EXPECT_EQ(ReadField(*rt, Child(3), "action").text, std::string(kChild) + "/3/action");
  EXPECT_EQ(ReadField(*rt, Child(4), "name").text, std::string(kChild) + "/4/name");
  EXPECT_EQ(provider.asked(name), 1);
  EXPECT_EQ(provider.total(), 3);
}

// Two threads that read one field at once: the second waits for the first's request.
TEST(ProviderRuntime, ReadsAtOnceShareOneRequest) {
  CountingProvider provider({Failure::kNone, 0, std::string(kChild) + "/5/name"});
  auto rt = NewRuntime(provider);
  FieldValue answers[2];
  std::thread other([&] { answers[1] = ReadField(*rt, Child(5), "name"); });
  answers[0] = ReadField(*rt, Child(5), "name");
  other.join();
  EXPECT_EQ(provider.asked(provider.held), 1);
  for (const FieldValue& v : answers) EXPECT_EQ(v.text, provider.held);
}

// The children's fields read ahead are kept like those read as they come: a second pass over the
// list asks for nothing.
TEST(ProviderRuntime, ReadsAheadAreKept) {
  CountingProvider provider({Failure::kNone, 100, ""});
  auto rt = NewRuntime(provider);
  llx::ResourcePtr parent = std::make_shared<llx::MockResource>("fortios.firewall", "");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ReadField(*rt, parent, "children");
    for (size_t id = 0; id < provider.children; ++id) {
      EXPECT_EQ(ReadField(*rt, Child(id), "name").text, Expected(id, "name"));
    }
    rt->StopReadingAhead();
    // Each child once; the reads ahead past the last child ask for none that is not there.
    EXPECT_EQ(provider.total(), 1 + static_cast<int>(provider.children));
  }
}

// A failure is kept when asking again could not answer otherwise: the provider's own error
// answer, or a call past the run's deadline. A lost call is asked again.
TEST(ProviderRuntime, KeepsFailuresThatStay) {
  struct Case {
    const char* name;
    Failure failure;
    bool kept;
  };
  const Case cases[] = {
      {"the provider answers an error", Failure::kAnswer, true},
      {"past the deadline", Failure::kDeadline, true},
      {"the call is lost", Failure::kLost, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingProvider provider({c.failure, 0, ""});
    auto rt = NewRuntime(provider);
    FieldValue first = ReadField(*rt, Child(1), "name");
    FieldValue second = ReadField(*rt, Child(1), "name");
    EXPECT_NE(first.error, "");
    EXPECT_EQ(first.text, "<none>");
    EXPECT_EQ(second.error, first.error);
    EXPECT_EQ(provider.total(), c.kept ? 1 : 2);
  }
}

}  // namespace
}  // namespace plugin::host
