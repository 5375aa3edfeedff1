/*
 * Builds the CodeV2 of a query while estimating the memory its bundle will take. The constructor
 * opens the main block and charges the source text. NewBlock records each function block's parent,
 * and Literal, Call and Property append chunks through `add`, which charges each one. Use and
 * RefArg walk that parent chain so that every block between a reader and the owner of a value
 * lists it as needed. Entry files entrypoints and labels, drawing on bytes reserved earlier, and
 * Finish stamps the id and moves the code and labels into the bundle.
 */
#include "llx/compiler/emitter.h"

#include <algorithm>
#include <stdexcept>

#include "llx/convert.h"
#include "llx/exec/code.h"

namespace llx::compiler {

using vesk::llx::Chunk;
using vesk::llx::Chunk_Call;

namespace {

// The weights of Cost, measured through `vq compile` on the worst shapes and on many realistic
// checks: a chunk with its checksum, a function call's record more, a block, one primitive value
// (a map entry's key more), one byte of text (a label, a string, the source).
constexpr size_t kChunkCost = 1024, kCallCost = 1024, kBlockCost = 2048, kPrimitiveCost = 512, kKeyCost = 128,
                 kByteCost = 6;

}  // namespace

// The main block is made first, and the cost starts from the source text: a 1000-byte query starts
// at 6000.
Emitter::Emitter(size_t sourceBytes) : cost_(sourceBytes * kByteCost) { code::AddBlock(code_); }

void Emitter::ReserveLabels(size_t bytes) {
  cost_ += bytes * kByteCost;
  reservedLabelBytes_ += bytes;
}

// Recursive, so each element of a list and each value of a map is charged as a primitive of its
// own, with every map key adding 128 plus 6 per byte.
void Emitter::count(const Primitive& p) {
  cost_ += kPrimitiveCost + (p.Type.size() + p.Value.size()) * kByteCost;
  for (const auto& e : p.Array)
    if (e) count(*e);
  for (const auto& [k, v] : p.Map) {
    cost_ += kKeyCost + k.size() * kByteCost;
    if (v) count(*v);
  }
}

uint64_t Emitter::NewBlock(uint64_t parent) {
  cost_ += kBlockCost;
  uint64_t ref = code::AddBlock(code_).second;
  // The parent link is what Use walks outward; the main block is never entered here, so the walk
  // ends there.
  parent_[ref] = parent;
  return ref;
}

// The cost is charged before the chunk is appended. A missing block or a failed append is a fault
// of the compiler, thrown as logic_error for Compile to report.
uint64_t Emitter::add(uint64_t block, Chunk c) {
  cost_ += kChunkCost + c.Id.size() * kByteCost;
  if (c.Primitive) count(*c.Primitive);
  if (c.Function) {
    cost_ += kCallCost + c.Function->Type.size() * kByteCost;
    for (const auto& a : c.Function->Args)
      if (a) count(*a);
  }
  auto* b = code::BlockOf(code_, block);
  if (!b) throw std::logic_error("compiler: no block " + std::to_string(block));
  if (auto err = code::AddChunk(*b, code_, block, std::move(c)))
    throw std::logic_error("compiler: " + err.Message());
  return code::TailRef(*b, block);
}

uint64_t Emitter::Param(uint64_t block, const types::Type& t, uint64_t of) {
  auto* b = code::BlockOf(code_, block);
  if (!b) throw std::logic_error("compiler: no block " + std::to_string(block));
  // Distinct from the checksum of the value itself, so that a block's `_` and the value it is
  // called on are told apart in labels.
  std::string sum = code::Blake2b512Base64(std::string("\0_\0", 3) + Checksum(of) + t.bytes());
  cost_ += kChunkCost;
  if (auto err = code::AddArgumentPlaceholder(*b, code_, block, t, sum))
    throw std::logic_error("compiler: " + err.Message());
  return code::TailRef(*b, block);
}

void Emitter::SingleValue(uint64_t block) {
  // An unknown block is silently ignored.
  if (auto* b = code::BlockOf(code_, block)) b->SingleValue = true;
}

uint64_t Emitter::Literal(uint64_t block, Primitive p) {
  Chunk c;
  c.Call = Chunk_Call::PRIMITIVE;
  c.Primitive = ::vt::Ptr<Primitive>(std::move(p));
  return add(block, std::move(c));
}

uint64_t Emitter::Call(uint64_t block, const std::string& id, uint64_t binding, std::vector<Primitive> args,
                       const types::Type& type) {
  Chunk c;
  c.Call = Chunk_Call::FUNCTION;
  c.Id = id;
  auto& f = c.Function.mut();
  f.Type = type.bytes();
  f.Binding = binding;
  for (auto& a : args) f.Args.emplace_back(std::move(a));
  // A binding of 0 means there is none; any other binding is noted as read from `block`.
  if (binding != 0) Use(block, binding);
  return add(block, std::move(c));
}

uint64_t Emitter::Property(uint64_t block, const std::string& name, const types::Type& type) {
  Chunk c;
  c.Call = Chunk_Call::PROPERTY;
  c.Id = name;
  // The declared type rides along, so the chunk's type is the property's.
  Primitive p;
  p.Type = type.bytes();
  c.Primitive = ::vt::Ptr<Primitive>(std::move(p));
  return add(block, std::move(c));
}

void Emitter::Use(uint64_t block, uint64_t ref) {
  // From the reading block outward to the owner, every block on the way records the ref: read from
  // C, which is inside B, which is inside main, a ref of main is noted in C and B. A chain that
  // runs out before reaching the owner throws.
  const uint64_t owner = BlockOfRef(ref);
  for (uint64_t b = block; b != owner;) {
    auto it = parent_.find(b);
    if (it == parent_.end()) throw std::logic_error("compiler: a block reads a value of a block outside it");
    needs_[b].insert(ref);
    b = it->second;
  }
}

Primitive Emitter::RefArg(uint64_t block, uint64_t ref) {
  Use(block, ref);
  Primitive p;
  p.Type = std::string(1, static_cast<char>(types::KindRef.code));
  p.Value = ::vt::Bytes(int2bytes(static_cast<int64_t>(ref)));
  return p;
}

std::vector<uint64_t> Emitter::Needs(uint64_t child, uint64_t parent) const {
  std::vector<uint64_t> out;
  auto it = needs_.find(child);
  if (it == needs_.end()) return out;
  // needs_ holds refs of every enclosing level, so only those owned by `parent` are kept.
  for (uint64_t r : it->second)
    if (BlockOfRef(r) == parent) out.push_back(r);
  return out;
}

void Emitter::Entry(uint64_t block, uint64_t ref, const std::string& label) {
  // A value of another block first becomes a reference literal in this block, so every entrypoint
  // is a chunk of its own block.
  if (BlockOfRef(ref) != block) ref = Literal(block, RefArg(block, ref));
  auto* b = code::BlockOf(code_, block);
  b->Entrypoints.push_back(ref);
  // Reserved bytes are drawn first and only the rest is charged: with 30 reserved and a 50-byte
  // label, 20 bytes count, plus the checksum.
  const size_t reserved = std::min(reservedLabelBytes_, label.size());
  reservedLabelBytes_ -= reserved;
  cost_ += (Checksum(ref).size() + label.size() - reserved) * kByteCost;
  // Labels are keyed by checksum; emplace keeps the first label when a checksum repeats.
  labels_.emplace(Checksum(ref), label);
}

const std::string& Emitter::Checksum(uint64_t ref) const {
  static const std::string kNone;
  auto it = code_.Checksums.find(ref);
  return it == code_.Checksums.end() ? kNone : it->second;
}

size_t Emitter::EntryCount(uint64_t block) const {
  const auto* b = code::BlockOf(code_, block);
  return b ? b->Entrypoints.size() : 0;
}

vesk::llx::CodeBundle Emitter::Finish(std::string source) {
  // The id is stamped only after every chunk is in, so it covers all of them.
  code::UpdateID(code_);
  vesk::llx::CodeBundle bundle;
  bundle.Source = std::move(source);
  bundle.Labels.mut().Labels = std::move(labels_);
  // The moved-from labels and code are reset to empty.
  labels_.clear();
  bundle.CodeV2 = ::vt::Ptr<vesk::llx::CodeV2>(std::move(code_));
  code_ = vesk::llx::CodeV2();
  return bundle;
}

}  // namespace llx::compiler
