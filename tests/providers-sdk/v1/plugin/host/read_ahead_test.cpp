// test-label: tsan
// Field reads made ahead for a list's children: every read answers what asking for it alone
// would, whichever thread asked; reads in order are asked for ahead, other reads are not; a
// failure reaches the read it belongs to; the object goes while reads ahead are still on their way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "providers-sdk/v1/plugin/host/read_ahead.h"
#include "types/types.h"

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

}  // namespace
}  // namespace plugin::host
