// Calls operator handlers the way the dispatch does: a block executor over a small block of the
// fake host's query, the row looked up in a table of the families under test, and a call chunk
// whose first argument is a literal, a reference not computed yet, or a reference whose cached
// result failed.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "llx/builtins/builtins.h"
#include "llx/builtins/families.h"
#include "llx/convert.h"
#include "llx/exec/executor.h"
#include "llx/exec/testing/code_builder.h"
#include "llx/exec/testing/fake_host.h"
#include "llx/primitive.h"
#include "utils/strconv.h"

namespace llx::builtins::testing {

using vesk::llx::Primitive;

inline const BoundTable& SimpleTable() {
  static const BoundTable* t = [] {
    auto* table = new BoundTable();
    RegisterEqualityOps(*table);
    RegisterStringEqualityOps(*table);
    RegisterOrderingOps(*table);
    RegisterStringOrderingOps(*table);
    RegisterArithmeticOps(*table);
    RegisterLogicalOps(*table);
    RegisterStringLogicalOps(*table);
    return table;
  }();
  return *t;
}

class OpHarness {
 public:
  OpHarness() {
    blk_ = b_.Block();
    pending = b_.Int(blk_, 1);
    failing = b_.Int(blk_, 2);
    self = b_.Int(blk_, 3);
    b_.Entry(blk_, self);
    auto ctx = std::make_shared<exec::QueryContext>();
    ctx->id = "ops";
    ctx->runtime = std::make_shared<exec::testing::FakeHost>();
    ctx->code = b_.code;
    auto made = exec::NewBlockExecutor(ctx, blk_, [](const RawResult&) {}, nullptr);
    if (!made) throw std::runtime_error(made.error().Message());
    e = *made;
    e->cache().Store(failing, exec::StepCache{
                                  std::make_shared<RawData>(types::KindInt, Value(), utils::Error::New("boom")), false});
  }

  // The row of the binding's kind and `op` followed by the argument's kind byte.
  StepResult Call(const RawDataPtr& bind, const std::string& op, const Primitive& arg,
                  types::Kind argKind = types::KindUnset) {
    if (argKind == types::KindUnset) {
      argKind = types::Kind{static_cast<uint8_t>(arg.Type[0])};
      if (argKind == types::KindRef)
        if (auto r = RefV2(arg); r.second && nullKinds_.count(r.first)) argKind = nullKinds_[r.first];
    }
    std::string key = Op(op, argKind);
    if (bind->Type.KindCode() == types::KindArray.code && (op == "&&" || op == "||"))
      key = ElemOp(types::KindAny, op, std::string(1, static_cast<char>(argKind.code)));
    auto row = SimpleTable().Lookup(bind->Type, key);
    if (!row) return {nullptr, 0, row.error()};
    return row->f(*e, bind, MakeChunk(key, arg), self);
  }
  vesk::llx::Chunk MakeChunk(const std::string& key, const Primitive& arg) const {
    vesk::llx::Chunk c;
    c.Call = vesk::llx::Chunk_Call::FUNCTION;
    c.Id = key;
    auto& f = c.Function.mut();
    f.Binding = self;
    f.Args.emplace_back(arg);
    return c;
  }
  // An argument reference of the given type (kind byte) to a chunk not computed yet.
  Primitive Pending() const { return exec::testing::CodeBuilder::RefArg(pending); }
  // A reference to a computed null of the kind.
  Primitive NullOf(types::Kind k) {
    uint64_t ref = blk_ | (0x100 + k.code);
    e->cache().Store(ref, exec::StepCache{std::make_shared<RawData>(k, Value()), false});
    nullKinds_[ref] = k;
    return exec::testing::CodeBuilder::RefArg(ref);
  }
  Primitive Failing() const { return exec::testing::CodeBuilder::RefArg(failing); }

  uint64_t pending = 0, failing = 0, self = 0;
  std::shared_ptr<exec::BlockExecutor> e;

 private:
  exec::testing::CodeBuilder b_;
  uint64_t blk_ = 0;
  std::map<uint64_t, types::Kind> nullKinds_;
};

// A short text of a handler's answer: "pending", "error: ...", "null <type>", "<type> error: ...",
// or the value ("true", "5", "2.5", "\"text\"", a time as its Unix seconds "@86400").
inline std::string Show(const StepResult& r) {
  if (r.err) return "error: " + r.err.Message();
  if (r.ref != 0) return "pending";
  if (!r.data) return "none";
  const RawData& d = *r.data;
  if (d.Error) return d.Type.Label() + " error: " + d.Error.Message();
  if (d.Value.IsAbsent()) return "null " + d.Type.Label();
  if (auto* b = std::get_if<bool>(&d.Value)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&d.Value)) return std::to_string(*i);
  if (auto* f = std::get_if<double>(&d.Value)) return "float " + utils::FormatFloat(*f, 'g', -1);
  if (auto* s = std::get_if<std::string>(&d.Value)) return "\"" + *s + "\"";
  if (auto* t = std::get_if<TimePtr>(&d.Value)) {
    if (!*t) return "absent time";
    if ((*t)->Equal(*FarFutureTime())) return "far future";
    if ((*t)->Equal(*FarPastTime())) return "far past";
    return "@" + std::to_string((*t)->Unix());
  }
  return d.String();
}

inline RawDataPtr Null(types::Kind k) { return std::make_shared<RawData>(k, Value()); }
// A time value that holds an absent time.
inline RawDataPtr AbsentTime() { return std::make_shared<RawData>(types::KindTime, Value(TimePtr())); }
inline RawDataPtr Of(const Primitive& p) { return RawDataOf(p); }
inline Primitive TimeArg(int64_t unix) {
  auto t = utils::Time::Unix(unix, 0);
  return TimePrimitive(&t);
}
inline RawDataPtr TimeAt(int64_t unix, int64_t nsec = 0) { return TimeData(utils::Time::Unix(unix, nsec)); }
// The time `seconds` after 0000-01-01T00:00:00 UTC, in Unix seconds.
inline int64_t Dur(int64_t seconds) { return seconds - 62167219200; }

}  // namespace llx::builtins::testing
