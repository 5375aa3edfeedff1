// The last phase: compiled code. Appends chunks to blocks (checksummed as they are added), makes
// function blocks with their argument placeholders, files entrypoints and their labels, and
// keeps track of the values a block reads from the blocks around it, so that the call that runs
// the block can make sure they are computed first. Finish stamps the code id.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "llx.vt.h"
#include "types/types.h"

namespace llx::compiler {

using vesk::llx::Primitive;

// What a query's code may cost, in bytes as Emitter::Cost estimates them: roughly the memory its
// bundle takes at its largest, as `vq compile` writes its JSON form and reads it back.
inline constexpr size_t kMaxCodeCost = size_t{384} << 20;

// How deep lists and maps may nest in a value. The bundle's JSON form is written by a writer that
// stops at 64 records nested below the bundle and read back by a reader that stops at 100 nested
// objects. A call's argument, the deepest place a value goes, is the 5th record down and the 6th
// object; each level of a list adds a record and an object, each level of a map a record and two
// objects (the map and the entry's value). 47 levels fit both: 5 + 47 records, 6 + 2 * 47 objects.
inline constexpr int kMaxValueDepth = 47;

class Emitter {
 public:
  // `sourceBytes`: the text the bundle will carry.
  explicit Emitter(size_t sourceBytes = 0);

  // The estimated cost of the code so far: a share per chunk, per primitive value (a list's
  // elements each count) and per byte of text (labels, strings, the source).
  size_t Cost() const { return cost_; }

  // Adds `bytes` of labels to the cost before they are made; Entry draws on them before it counts
  // its label.
  void ReserveLabels(size_t bytes);

  static constexpr uint64_t kMainBlock = uint64_t{1} << 32;
  static uint64_t BlockOfRef(uint64_t ref) { return ref & ~uint64_t{0xffffffff}; }

  // A new function block inside `parent`; its block ref.
  uint64_t NewBlock(uint64_t parent);
  // An argument placeholder at the head of a function block; its ref. Its checksum stands for
  // the value the block is called on (the `of` chunk's checksum).
  uint64_t Param(uint64_t block, const types::Type& t, uint64_t of);
  void SingleValue(uint64_t block);

  uint64_t Literal(uint64_t block, Primitive p);
  uint64_t Call(uint64_t block, const std::string& id, uint64_t binding, std::vector<Primitive> args,
                const types::Type& type);
  uint64_t Property(uint64_t block, const std::string& name, const types::Type& type);

  // A reference to `ref` as read from `block`. A value of an enclosing block is noted as needed
  // by every block between the two.
  Primitive RefArg(uint64_t block, uint64_t ref);
  // A chunk used as a binding from `block`: noted like RefArg.
  void Use(uint64_t block, uint64_t ref);
  // The values of `parent` that `child` (or a block inside it) reads.
  std::vector<uint64_t> Needs(uint64_t child, uint64_t parent) const;

  // The statement's value as an entrypoint of the block, labelled with its text. A value of
  // another block is reached through a reference chunk of this block.
  void Entry(uint64_t block, uint64_t ref, const std::string& label);

  const std::string& Checksum(uint64_t ref) const;
  size_t EntryCount(uint64_t block) const;

  vesk::llx::CodeBundle Finish(std::string source);

 private:
  uint64_t add(uint64_t block, vesk::llx::Chunk c);

  void count(const Primitive& p);

  size_t cost_ = 0;
  size_t reservedLabelBytes_ = 0;
  vesk::llx::CodeV2 code_;
  std::map<uint64_t, uint64_t> parent_;              // block -> enclosing block
  std::map<uint64_t, std::set<uint64_t>> needs_;     // block -> refs of enclosing blocks it reads
  std::map<std::string, std::string> labels_;
};

}  // namespace llx::compiler
