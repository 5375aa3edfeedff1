// Calls global handlers the way runGlobalFunction does, and runs small compiled programs whose
// global calls run function blocks, through the fake host.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "llx/convert.h"
#include "llx/exec/executor.h"
#include "llx/exec/testing/code_builder.h"
#include "llx/exec/testing/fake_host.h"
#include "llx/globals/globals.h"
#include "llx/primitive.h"
#include "logger/logger.h"
#include "tests/llx/builtins/op_harness.h"

namespace llx::builtins::testing {

using exec::testing::CodeBuilder;

// One block executor over a block with a pending reference, a failing one and values stored by
// the test.
class GlobalHarness : public OpHarness {
 public:
  GlobalHarness() { logger::SetGlobalLevel(logger::Level::Warn); }
  // A reference to a computed value.
  Primitive RefTo(const RawDataPtr& v) {
    uint64_t r = (self & 0xFFFFFFFF00000000ULL) | (0x200 + next_++);
    e->cache().Store(r, exec::StepCache{v, false});
    return CodeBuilder::RefArg(r);
  }
  StepResult Call(GlobalHandler f, std::vector<Primitive> args, const types::Type& t = types::KindAny) {
    vesk::llx::Function fn;
    fn.Type = t.bytes();
    for (auto& a : args) fn.Args.emplace_back(std::move(a));
    return f(*e, fn, self);
  }
  exec::testing::FakeHost& host() { return static_cast<exec::testing::FakeHost&>(e->runtime()); }

 private:
  uint64_t next_ = 0;
};

// The values reported by a run, by code id (the last report wins).
struct Reports {
  std::mutex mu;
  std::map<std::string, RawDataPtr> values;
  exec::ResultCallback cb() {
    return [this](const RawResult& r) {
      std::lock_guard<std::mutex> l(mu);
      values[r.CodeID] = r.Data;
    };
  }
  RawDataPtr get(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    return values[id];
  }
};

inline constexpr uint64_t kTop = uint64_t{1} << 32;

// A function block whose single value is the int v.
inline uint64_t IntBlock(CodeBuilder& b, int64_t v) {
  uint64_t blk = b.Block();
  b.Entry(blk, b.Int(blk, v));
  ::llx::code::BlockOf(*b.code, blk)->SingleValue = true;
  return blk;
}
// A function block whose single value is its one argument.
inline uint64_t EchoBlock(CodeBuilder& b, const types::Type& t) {
  uint64_t blk = b.Block();
  b.Entry(blk, b.Param(blk, t, "echo" + std::to_string(blk >> 32)));
  ::llx::code::BlockOf(*b.code, blk)->SingleValue = true;
  return blk;
}
inline Primitive NoArgs() { return ArrayPrimitive({}, types::KindAny); }

// Runs the program from its first block with `call` as an entrypoint; the value reported for it.
inline RawDataPtr RunFor(CodeBuilder& b, uint64_t call, std::shared_ptr<exec::testing::FakeHost> host = nullptr,
                         std::string* abort = nullptr) {
  logger::SetGlobalLevel(logger::Level::Warn);
  b.Entry(kTop, call);
  if (!host) host = std::make_shared<exec::testing::FakeHost>();
  Reports got;
  auto e = exec::VeskExecutorV2::New(host, b.code, {});
  if (auto err = e->Run(kTop, got.cb())) {
    ADD_FAILURE() << err.Message();
    return nullptr;
  }
  host->WaitIdle(2000);
  if (auto t = e->AbortText()) {
    if (abort) *abort = *t;
    else ADD_FAILURE() << *t;
  }
  return got.get(b.Sum(call));
}

}  // namespace llx::builtins::testing
