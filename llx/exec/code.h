// Operations on compiled code: reference arithmetic of blocks, adding and removing chunks while
// keeping the checksum table right, the content checksum of a chunk (the code id under which its
// value is reported), block checksums and the id of a whole CodeV2, the checksum lists of a
// bundle, the references that explain an assertion, and the type a chunk produces.
//
// Lookups with a block number or chunk index that does not exist give nullptr; a checksum that
// cannot be computed (a reference without an entry) is an error, never an abort of the process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llx.vt.h"
#include "types/types.h"
#include "utils/error.h"

namespace llx::code {

using vesk::llx::Block;
using vesk::llx::Chunk;
using vesk::llx::CodeBundle;
using vesk::llx::CodeV1;
using vesk::llx::CodeV2;
using vesk::llx::Function;
using vesk::llx::Primitive;

// ---- digests ----

// BLAKE2b-512 of the bytes in standard Base64 (88 characters).
std::string Blake2b512Base64(std::string_view bytes);
// SHA-256 of the bytes (32 raw bytes).
std::string Sha256(std::string_view bytes);
// FNV-1a 64: the offset basis, then for each byte XOR and multiply by the prime.
inline constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
inline constexpr uint64_t kFnvPrime = 1099511628211ULL;
uint64_t Fnv1a64(uint64_t h, std::string_view bytes);
// A 64-bit hash as 8 little-endian bytes in standard Base64 (12 characters).
std::string HashBase64(uint64_t h);

// ---- blocks ----

uint32_t ChunkIndex(const Block& b);
uint64_t TailRef(const Block& b, uint64_t blockRef);
uint64_t HeadRef(const Block& b, uint64_t blockRef);
const Chunk* LastChunk(const Block& b);
void ReplaceEntrypoint(Block& b, uint64_t oldRef, uint64_t newRef);
// Checksums the chunk against the code as it is, files the checksum under TailRef + 1, appends it.
utils::Error AddChunk(Block& b, CodeV2& code, uint64_t blockRef, Chunk chunk);
utils::Error AddArgumentPlaceholder(Block& b, CodeV2& code, uint64_t blockRef, const types::Type& t,
                                    const std::string& checksum);
struct Popped {
  std::optional<Chunk> chunk;
  bool wasEntrypoint = false;
  bool wasDatapoint = false;
};
Popped PopChunk(Block& b, CodeV2& code, uint64_t blockRef);
// FNV-1a over the checksums of the block's entrypoints.
std::string BlockChecksum(const Block& b, const CodeV2& code);

// ---- code ----

const Block* BlockOf(const CodeV2& code, uint64_t ref);
Block* BlockOf(CodeV2& code, uint64_t ref);
const Chunk* ChunkOf(const CodeV2& code, uint64_t ref);
uint64_t LastBlockRef(const CodeV2& code);
// Appends an empty block: (block, its block ref).
std::pair<Block*, uint64_t> AddBlock(CodeV2& code);
std::vector<uint64_t> Entrypoints(const CodeV2& code);
std::vector<uint64_t> Datapoints(const CodeV2& code);
// The code id: FNV-1a over every block checksum in order, then the checksums of the refs that have
// assertions, ascending.
std::string CodeChecksum(const CodeV2& code);
void UpdateID(CodeV2& code);
std::optional<std::vector<uint64_t>> RefDatapoints(const CodeV2& code, uint64_t ref);

// ---- chunks ----

utils::Expected<std::string> ChecksumV2(const Chunk& c, const CodeV2& code);
utils::Expected<std::string> ChecksumV1(const Chunk& c, const CodeV1& code);

// ---- bundles ----

std::vector<std::string> EntrypointChecksums(const CodeBundle& b);
std::vector<std::string> DatapointChecksums(const CodeBundle& b);
std::vector<std::string> CodepointChecksums(const CodeBundle& b);
template <class R>
std::map<std::string, R> FilterResults(const CodeBundle& b, const std::map<std::string, R>& results) {
  std::map<std::string, R> out;
  if (!b.CodeV2) return out;
  for (const auto& [k, v] : results) {
    if (!v) continue;
    for (const auto& [ref, sum] : b.CodeV2->Checksums)
      if (sum == k) {
        out.emplace(k, v);
        break;
      }
  }
  return out;
}

// The comparison or logic operator at the first operator character of a label.
std::pair<std::string, bool> ComparableLabel(std::string_view label);
// "==", "!=", ">", "<", ">=", "<=", "&&", "||": the operators a comparison's label is recognised by.
const std::set<std::string, std::less<>>& ComparableOperators();

// ---- types of chunks ----

types::Type ChunkType(const Chunk& c);
utils::Expected<types::Type> DereferencedTypeV2(const Chunk& c, const CodeV2& code);
utils::Expected<types::Type> DereferencedTypeV1(const Chunk& c, const CodeV1& code);
utils::Expected<std::string> TypeStringV1(const Primitive& p, const CodeV1& code);
utils::Expected<types::Type> DereferencedBlockType(const CodeV2& code, const Block& b);

}  // namespace llx::code
