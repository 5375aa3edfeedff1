// Hand-built compiled code for tests and benchmarks: blocks of literal, reference, property and
// call chunks, checksummed as they are added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "llx.vt.h"
#include "llx/convert.h"
#include "llx/exec/code.h"
#include "llx/primitive.h"

namespace llx::exec::testing {

// Builds a CodeV2 by hand: Block opens blocks, the chunk helpers append to them through add, and
// every returned number is the ref of the chunk just appended, so later chunks can point at
// earlier ones.
class CodeBuilder {
 public:
  using Primitive = vesk::llx::Primitive;

  // The single CodeV2 that every method writes into; it is shared, so tests can keep the code
  // after the builder is gone.
  std::shared_ptr<vesk::llx::CodeV2> code = std::make_shared<vesk::llx::CodeV2>();

  // A new block; its block ref.
  uint64_t Block() { return code::AddBlock(*code).second; }

  static Primitive IntArg(int64_t v) { return IntPrimitive(v); }
  static Primitive StrArg(const std::string& v) { return StringPrimitive(v); }
  static Primitive RefArg(uint64_t ref) {
    Primitive p;
    // The type is the one-byte KindRef code, and the target ref is stored as its int64 encoding
    // from int2bytes.
    p.Type = std::string(1, static_cast<char>(types::KindRef.code));
    p.Value = int2bytes(static_cast<int64_t>(ref));
    return p;
  }
  static Primitive FnArg(uint64_t blockRef) { return FunctionPrimitive(blockRef); }
  static Primitive TypedArg(const types::Type& t, std::string value) {
    Primitive p;
    p.Type = t.bytes();
    p.Value = std::move(value);
    return p;
  }

  uint64_t Prim(uint64_t block, Primitive p) {
    vesk::llx::Chunk c;
    c.Call = vesk::llx::Chunk_Call::PRIMITIVE;
    c.Primitive = ::vt::Ptr<Primitive>(std::move(p));
    return add(block, std::move(c));
  }
  uint64_t Int(uint64_t block, int64_t v) { return Prim(block, IntArg(v)); }
  uint64_t Str(uint64_t block, const std::string& v) { return Prim(block, StrArg(v)); }
  uint64_t Ref(uint64_t block, uint64_t target) { return Prim(block, RefArg(target)); }
  uint64_t Prop(uint64_t block, const std::string& name) {
    vesk::llx::Chunk c;
    c.Call = vesk::llx::Chunk_Call::PROPERTY;
    c.Id = name;
    return add(block, std::move(c));
  }
  uint64_t Call(uint64_t block, const std::string& id, uint64_t binding, std::vector<Primitive> args,
                const types::Type& type = types::KindAny) {
    vesk::llx::Chunk c;
    c.Call = vesk::llx::Chunk_Call::FUNCTION;
    c.Id = id;
    // The call's argument primitives are moved into the function part, next to its result type and
    // the binding ref.
    auto& f = c.Function.mut();
    f.Type = type.bytes();
    f.Binding = binding;
    for (auto& a : args) f.Args.emplace_back(std::move(a));
    return add(block, std::move(c));
  }
  // An argument placeholder of a function block, filed under the given checksum.
  uint64_t Param(uint64_t block, const types::Type& t, const std::string& checksum) {
    // block must be a ref from Block(), because the block pointer is dereferenced directly.
    auto* b = code::BlockOf(*code, block);
    (void)code::AddArgumentPlaceholder(*b, *code, block, t, checksum);
    // The placeholder's ref is read back as the block's tail ref, not taken from
    // AddArgumentPlaceholder.
    return code::TailRef(*b, block);
  }
  void Entry(uint64_t block, uint64_t ref) { code::BlockOf(*code, block)->Entrypoints.push_back(ref); }
  void Data(uint64_t block, uint64_t ref) { code::BlockOf(*code, block)->Datapoints.push_back(ref); }
  // Returns an empty string for a ref that has no checksum.
  std::string Sum(uint64_t ref) const {
    auto it = code->Checksums.find(ref);
    return it == code->Checksums.end() ? std::string() : it->second;
  }

 private:
  uint64_t add(uint64_t block, vesk::llx::Chunk c) {
    auto* b = code::BlockOf(*code, block);
    // If AddChunk fails, the fallback below appends the chunk itself and files a checksum built
    // from its tail ref, e.g. ref 4294967298 gets "unsummed:4294967298".
    auto err = code::AddChunk(*b, *code, block, c);
    if (err) {  // a reference to a chunk not checksummed yet: file the chunk with a checksum of its own
      b->Chunks.emplace_back(std::move(c));
      code->Checksums[code::TailRef(*b, block)] = "unsummed:" + std::to_string(code::TailRef(*b, block));
    }
    // Either way the result is the ref of the block's last chunk.
    return code::TailRef(*b, block);
  }
};

}  // namespace llx::exec::testing
