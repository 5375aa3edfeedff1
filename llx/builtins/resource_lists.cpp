// The rows of the resource kind: resources that stand for a list (their elements lie in the field
// "list"): where, $whereNot, sample, map and length over that list; the resource functions
// parse.date and parse.duration that read a time or a duration from text; the block call "{}";
// "==" and "!=" against null and empty.
#include <re2/re2.h>

#include <cmath>

#include <fmt/format.h>

#include "llx/builtins/call_args.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/list_access.h"
#include "llx/builtins/null_rules.h"
#include "llx/convert.h"
#include "llx/exec/code.h"
#include "llx/exec/executor.h"
#include "llx/primitive.h"
#include "utils/strconv.h"
#include "utils/timex.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;
using vesk::llx::Primitive;

// The elements of a resolved list argument; nullptr when it holds no list or an empty one.
ListPtr elementsOf(const RawData& v) {
  const auto* l = std::get_if<ListPtr>(&v.Value);
  // A value that is not a ListPtr, a ListPtr without storage and an empty list all give nullptr,
  // so where and sample answer the binding unchanged and map answers an empty list for all three.
  if (!l || !*l || (*l)->empty()) return nullptr;
  return *l;
}

// The type of one element: the child of a list type; any when the type names no element.
types::Type elementType(const types::Type& t) {
  // A list type needs its kind byte and at least one element byte. A bare list kind byte, or any
  // type that is not a list, falls back to any.
  if (t.size() >= 2 && t.FirstByte() == types::KindArray.code) return t.Child();
  return types::KindAny;
}

// The checksum of the first entrypoint of the function's block, or empty.
std::string firstEntrySum(const vesk::llx::CodeV2& code, uint64_t fref) {
  // A missing block, a block without entrypoints and an entrypoint without a checksum all give the
  // empty string.
  const auto* b = code::BlockOf(code, fref);
  if (!b || b->Entrypoints.empty()) return {};
  auto it = code.Checksums.find(b->Entrypoints[0]);
  return it == code.Checksums.end() ? std::string() : it->second;
}

// Shared by where and $whereNot. It runs the filter block once per element of the resource's list,
// and later builds a copy of the resource whose list keeps only the elements the block judged
// truthy (or, with invert, not truthy). The empty StepResult it returns tells the executor the
// answer comes through answerLater on ref.
StepResult _resourceWhereV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, bool invert) {
  // Argument 0 is the list. A pending reference or an error goes back as it came, so the executor
  // can retry or fail the call.
  StepResult l = e.resolveValue(argAt(chunk, 0), ref);
  if (l.ref != 0 || l.err || !l.data) return {nullptr, l.ref, l.err};
  ListPtr items = elementsOf(*l.data);
  // With no list or an empty one there is nothing to filter, and the binding itself is the answer.
  if (!items) return {bind, 0, {}};

  const auto* res = std::get_if<ResourcePtr>(&bind->Value);
  if (!res || !*res) return {nullptr, 0, utils::Error::New("cannot cast resource to resource type: " + bind->String())};
  ResourcePtr resource = *res;

  // Argument 1 is the filter block's reference. Every argument from 2 on must be resolved before
  // any run starts; a pending one stops the call here with its reference.
  auto [fref, ok] = RefV2(argAt(chunk, 1));
  if (!ok) return {nullptr, 0, utils::Error::New("failed to retrieve function reference of 'where' call")};
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  // The clone's id is the code id followed by the upper 32 bits of the function reference in
  // decimal. For example, fref 0x0000000300000001 appends "3".
  const std::string id = e.code().Id + std::to_string(fref >> 32);
  const types::Type elem = elementType(l.data->Type);
  std::vector<std::vector<RawDataPtr>> argLists;
  argLists.reserve(items->size());
  // Each run gets one argument: the element, typed with the list's element type.
  for (const auto& v : *items) argLists.push_back({std::make_shared<RawData>(elem, v)});

  // done runs after this call has returned, so it holds the executor through shared_from_this and
  // captures everything else by value.
  auto self = e.shared_from_this();
  types::Type bindType = bind->Type;
  auto done = [self, items, elem, resource, bindType, id, ref, invert](const exec::BlockResults& results,
                                                                      const std::vector<utils::Error>&) {
    Primitive list;
    // The new list's type is the array kind byte followed by the element type's bytes.
    list.Type = std::string(1, static_cast<char>(types::KindArray.code)) + elem.bytes();
    // Results and elements are paired by index, and the shorter of the two bounds the loop.
    for (size_t i = 0; i < results.size() && i < items->size(); ++i) {
      // With invert false, falsy results are skipped (where); with invert true, truthy ones are
      // skipped ($whereNot).
      if (results[i].isTruthy() == invert) continue;
      auto wire = RawData(elem, (*items)[i]).Result();
      // A kept element whose wire form has no data is still kept, as an empty Primitive, so it
      // keeps its place.
      list.Array.emplace_back(wire.Data ? *wire.Data : Primitive());
    }
    std::vector<std::string> mandatory;
    utils::Error failure;
    const auto* schema = self->runtime().Schema();
    const auto* info = schema ? schema->Lookup(resource->VeskName()) : nullptr;
    // Without a schema, or without a definition for the resource's name, no clone is made and the
    // answer carries the error.
    if (!info) {
      failure = utils::Error::New(
          fmt::format("cannot retrieve resource definition for resource {}", utils::Quote(resource->VeskName())));
    } else {
      // The mandatory fields other than list are passed to CloneResource by name; list itself is
      // given in args.
      for (const auto& [name, field] : info->Fields)
        if (field && field->IsMandatory && name != "list") mandatory.push_back(name);
    }
    RawDataPtr v;
    if (!failure) {
      exec::ArgMap args;
      args["list"] = std::move(list);
      auto clone = self->runtime().CloneResource(resource, id, mandatory, args);
      if (clone) {
        v = std::make_shared<RawData>(bindType, Value(*clone));
      } else {
        failure = clone.error();
      }
    }
    // By now the call has already returned, so any failure becomes an answer value with an unset
    // type that carries the error.
    if (failure)
      v = std::make_shared<RawData>(types::Type(), Value(),
                                    utils::Error::New("Failed to create filter result resource: " + failure.Message()));
    self->answerLater(ref, v);
  };
  // An error from starting the runs is the call's error. Otherwise the empty result makes the
  // executor wait for answerLater.
  if (auto runErr = e.runFunctionBlocks(argLists, fref, std::move(done))) return {nullptr, 0, runErr};
  return {};
}

StepResult resourceWhereV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return _resourceWhereV2(e, bind, chunk, ref, false);
}

StepResult resourceWhereNotV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return _resourceWhereV2(e, bind, chunk, ref, true);
}

// Draws from the resource's list. No list or an empty one answers the binding. Argument 1 is the
// count, and the answer is typed as a list of the binding's type, holding the draws in the order
// drawn.
StepResult resourceSample(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  StepResult l = e.resolveValue(argAt(chunk, 0), ref);
  if (l.ref != 0 || l.err || !l.data) return {nullptr, l.ref, l.err};
  ListPtr items = elementsOf(*l.data);
  if (!items) return {bind, 0, {}};
  StepResult c = e.resolveValue(argAt(chunk, 1), ref);
  if (c.ref != 0 || c.err || !c.data) return {nullptr, c.ref, c.err};
  // Only an int count is accepted. Any other kind of value, a float included, is an error.
  const auto* n = std::get_if<int64_t>(&c.data->Value);
  if (!n) return {nullptr, 0, utils::Error::New("failed to get count for sample, incorrect type of value")};
  types::Type t(std::string(1, static_cast<char>(types::KindArray.code)) + bind->Type.bytes());
  return {std::make_shared<RawData>(t, Value(MakeList(_arraySample(*items, *n)))), 0, {}};
}

StepResult resourceMapV2(BlockExecutor& e, const RawDataPtr& /*bind*/, const Chunk& chunk, uint64_t ref) {
  // The answer's type when there is no list: a list whose element type is unset, since no block
  // ran to decide it.
  static const types::Type kEmptyType(std::string{static_cast<char>(types::KindArray.code),
                                                  static_cast<char>(types::KindUnset.code)});
  StepResult l = e.resolveValue(argAt(chunk, 0), ref);
  if (l.ref != 0 || l.err || !l.data) return {nullptr, l.ref, l.err};
  ListPtr items = elementsOf(*l.data);
  if (!items) return {std::make_shared<RawData>(kEmptyType, Value(MakeList({}))), 0, {}};

  auto [fref, ok] = RefV2(argAt(chunk, 1));
  if (!ok) return {nullptr, 0, utils::Error::New("failed to retrieve function reference of 'map' call")};
  auto [dep, err] = e.ensureArgsResolved(argsFrom(chunk, 2), ref);
  if (dep != 0 || err) return {nullptr, dep, err};

  const types::Type elem = elementType(l.data->Type);
  std::vector<std::vector<RawDataPtr>> argLists;
  argLists.reserve(items->size());
  for (const auto& v : *items) argLists.push_back({std::make_shared<RawData>(elem, v)});

  // Each run's answer is read under the checksum of the block's first entrypoint.
  std::string sum = firstEntrySum(e.code(), fref);
  auto self = e.shared_from_this();
  auto done = [self, sum, ref](const exec::BlockResults& results, const std::vector<utils::Error>&) {
    List out;
    out.reserve(results.size());
    types::Type last = types::KindUnset;
    // A run with no entry under that checksum, or with null data there, adds nothing, so the
    // output can be shorter than the input.
    for (const auto& run : results) {
      auto it = run.entrypoints.find(sum);
      if (it == run.entrypoints.end() || !it->second) continue;
      out.push_back(it->second->Value);
      // The element type comes from the last run that answered. With no answers it stays unset.
      // For example, three runs answering ints give a list of int.
      last = it->second->Type;
    }
    types::Type t(std::string(1, static_cast<char>(types::KindArray.code)) + last.bytes());
    auto v = std::make_shared<RawData>(t, Value(MakeList(std::move(out))));
    self->answerLater(ref, v);
  };
  if (auto runErr = e.runFunctionBlocks(argLists, fref, std::move(done))) return {nullptr, 0, runErr};
  return {};
}

StepResult resourceLengthV2(BlockExecutor& e, const RawDataPtr& /*bind*/, const Chunk& chunk, uint64_t ref) {
  // Counts the list held by argument 0. A list without storage counts as 0, while a value that is
  // no list is an error.
  StepResult l = e.resolveValue(argAt(chunk, 0), ref);
  if (l.ref != 0 || l.err || !l.data) return {nullptr, l.ref, l.err};
  const auto* items = std::get_if<ListPtr>(&l.data->Value);
  if (!items) return {nullptr, 0, utils::Error::New("cannot count the elements of a resource that holds no list")};
  return {IntData(*items ? (*items)->size() : 0), 0, {}};
}

// The arguments of a parse function as plain values; a stop is answered as it came.
struct PlainArgs {
  // values is set only on success. Otherwise stop holds the pending reference or the error, and
  // callers test values to decide which to return.
  ListPtr values;
  StepResult stop;
};

PlainArgs plainArgs(BlockExecutor& e, const Chunk& chunk, uint64_t ref) {
  PlainArgs out;
  static const PrimitiveList kNone;
  // A chunk without a function has no arguments, so an empty list is converted instead.
  ListConversion c = primitive2array(&e.resolver(), ref, chunk.Function ? chunk.Function->Args : kNone);
  // A pending reference, an error or no list at all stops the parse. stop keeps the reference and
  // the error so the executor can resume.
  if (c.ref != 0 || c.err || !c.list) {
    out.stop = {nullptr, c.ref, c.err};
    return out;
  }
  out.values = c.list;
  return out;
}

// Argument 0 is the text to read, argument 1 an optional format. Without a format, an empty one is
// passed to timex::Parse.
StepResult resourceDateV2(BlockExecutor& e, const RawDataPtr& /*bind*/, const Chunk& chunk, uint64_t ref) {
  PlainArgs a = plainArgs(e, chunk, ref);
  if (!a.values) return a.stop;
  const List& vals = *a.values;
  const auto* text = vals.empty() ? nullptr : std::get_if<std::string>(&vals[0]);
  if (!text) return {nullptr, 0, utils::Error::New("failed to parse time, timestamp needs to be a string")};
  std::string format;
  if (vals.size() > 1) {
    const auto* f = std::get_if<std::string>(&vals[1]);
    if (!f) return {nullptr, 0, utils::Error::New("provided time format is not provided as string")};
    format = *f;
    // The format is lowered in ASCII only, e.g. "ABC" becomes "abc"; other bytes are left as they
    // are.
    for (auto& ch : format)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  auto t = utils::timex::Parse(*text, format);
  if (!t) return {nullptr, 0, utils::Error::New("failed to parse time: " + t.error().Message())};
  return {TimeData(*t), 0, {}};
}

// The text is split by durationPattern into a number and an optional unit, and the unit is lowered
// in ASCII. For example, if the pattern splits "1.5m" into 1.5 and "m", the answer is 90 seconds.
StepResult resourceDuration(BlockExecutor& e, const RawDataPtr& /*bind*/, const Chunk& chunk, uint64_t ref) {
  PlainArgs a = plainArgs(e, chunk, ref);
  if (!a.values) return a.stop;
  const List& vals = *a.values;
  const auto* text = vals.empty() ? nullptr : std::get_if<std::string>(&vals[0]);
  if (!text) return {nullptr, 0, utils::Error::New("failed to parse duration")};
  std::string num, unit;
  if (!re2::RE2::FullMatch(*text, durationPattern(), &num, &unit))
    return {nullptr, 0, utils::Error::New("failed to parse duration")};
  // The number is read as a 64-bit float, so fractions are allowed. A number that fails to read
  // has its own error.
  auto n = utils::ParseFloat(num, 64);
  if (!n) return {nullptr, 0, utils::Error::New("failed to parse duration numeric value")};
  for (auto& ch : unit)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  double secs = *n;
  // An empty unit means seconds, and this branch leaves secs as it was read.
  if (unit.empty() || unit == "s" || unit == "sec" || unit == "second" || unit == "seconds") {
  } else if (unit == "m" || unit == "min" || unit == "minute" || unit == "minutes") {
    secs = secs * 60;
  } else if (unit == "h" || unit == "hour" || unit == "hours") {
    secs = (secs * 60) * 60;
  } else if (unit == "d" || unit == "day" || unit == "days") {
    secs = ((secs * 60) * 60) * 24;
  } else if (unit == "y" || unit == "year" || unit == "years") {
    // A year is counted as 365 days: 1y is 31536000 seconds.
    secs = (((secs * 60) * 60) * 24) * 365;
  } else {
    return {nullptr, 0, utils::Error::New("failed to parsee duration (only supports: s/m/h/d/y)")};
  }
  // The fraction is cut toward zero: 1.9 seconds gives 1, and -1.9 gives -1.
  double whole = std::trunc(secs);
  // Seconds beyond the int64 range have no time to give.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
    return {nullptr, 0, utils::Error::New("failed to parse duration")};
  return {TimeData(DurationToTime(static_cast<int64_t>(whole))), 0, {}};
}

// "{}" of a resource: one run of the block (the first argument) with the resource and the call's
// further arguments. A call without a block has nothing to run.
StepResult resourceBlockCallV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  // A missing argument 0 is reported as a wrong function type. Otherwise runBlock's result, a
  // pending reference included, is returned unchanged.
  const Primitive* fn = argPtr(chunk, 0);
  if (!fn) return {nullptr, 0, utils::Error::New("called block with wrong function type")};
  return e.runBlock(bind, *fn, argsFrom(chunk, 1), ref);
}

}  // namespace

// Every row is on the resource kind and unlabelled. Returns names the rule from result_types that
// gives the compiler the answer type, and .Block() is on the rows whose handlers run a block.
void RegisterResourceLists(BoundTable& t) {
  // The parse functions are keyed by the resource kind byte followed by "parse", then ".date" or
  // ".duration".
  const std::string parse = std::string(1, static_cast<char>(types::KindResource.code)) + "parse";
  t.Add(types::KindResource, "where", ROW(resourceWhereV2)).NoLabel().Returns(rules::Same).Block();
  t.Add(types::KindResource, "$whereNot", ROW(resourceWhereNotV2)).NoLabel().Returns(rules::Same).Block();
  t.Add(types::KindResource, "sample", ROW(resourceSample)).NoLabel().Returns(rules::ListOfBind);
  t.Add(types::KindResource, "map", ROW(resourceMapV2)).NoLabel().Returns(rules::ListOfBlock).Block();
  t.Add(types::KindResource, "length", ROW(resourceLengthV2)).NoLabel().Returns(rules::Int);
  t.Add(types::KindResource, parse + ".date", ROW(resourceDateV2)).NoLabel().Returns(rules::Time);
  t.Add(types::KindResource, parse + ".duration", ROW(resourceDuration)).NoLabel().Returns(rules::Time);
  t.Add(types::KindResource, "{}", ROW(resourceBlockCallV2)).NoLabel().Returns(rules::Block).Block();
  // Null and empty are registered alike, both with the same equality handlers.
  for (types::Kind nil : {types::KindNull, types::KindEmpty}) {
    t.Add(types::KindResource, Op("==", nil), ROW(bindingEqNil)).Returns(rules::Bool);
    t.Add(types::KindResource, Op("!=", nil), ROW(bindingNeqNil)).Returns(rules::Bool);
  }
}

}  // namespace llx::builtins
