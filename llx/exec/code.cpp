// Compiled-code helpers, checksums and chunk types.
#include "llx/exec/code.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "llx/convert.h"
#include "utils/json.h"

namespace llx::code {

namespace {

// Shared by the function and primitive checksum paths below, so both missing-reference failures
// read the same wherever they occur.
const char kNoFunctionRef[] = "cannot compute checksum for chunk, it doesn't seem to reference a function on the stack";
const char kNoVariableRef[] =
    "llx> cannot compute checksum for primitive, it doesn't seem to reference a variable on the stack";

// Runs one OpenSSL digest over the bytes and returns its raw output. Any failure at init, update
// or final, or a failed context allocation, gives an empty string rather than an error. The
// context is freed before the result is checked, so it is released on both paths.
std::string evpDigest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return {};
  bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, out, &n) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  return std::string(reinterpret_cast<const char*>(out), n);
}

// Writes a fixed little-endian layout so checksums do not depend on the host's byte order; for
// example 1 becomes the bytes 01 00 00 00.
void appendInt32LE(std::string& out, int32_t v) {
  // Shifting the unsigned copy keeps the byte extraction well defined for negative values.
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

}  // namespace

// A failed digest yields the Base64 of an empty string, not an error.
std::string Blake2b512Base64(std::string_view bytes) {
  return utils::Base64Encode(evpDigest(EVP_blake2b512(), bytes));
}
std::string Sha256(std::string_view bytes) { return evpDigest(EVP_sha256(), bytes); }

// FNV-1a: each byte is XORed in before the multiply. The caller passes the running hash, so
// several strings can be folded in sequence.
uint64_t Fnv1a64(uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

// Serializes the hash as 8 little-endian bytes before encoding, so equal hashes always give equal
// strings.
std::string HashBase64(uint64_t h) {
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((h >> (8 * i)) & 0xff);
  return utils::Base64Encode(b);
}

// ---- blocks ----

uint32_t ChunkIndex(const Block& b) { return static_cast<uint32_t>(b.Chunks.size()); }
// A ref keeps the block number in its upper 32 bits and a 1-based chunk index in the lower 32.
// Combining the block's bits with the chunk count gives the ref of the last chunk; on an empty
// block the index is 0, which no chunk has.
uint64_t TailRef(const Block& b, uint64_t blockRef) { return (blockRef & 0xFFFFFFFF00000000ULL) | ChunkIndex(b); }
// Chunk indexes start at 1, so the first chunk's ref is the block bits with index 1.
uint64_t HeadRef(const Block&, uint64_t blockRef) { return (blockRef & 0xFFFFFFFF00000000ULL) | 1; }
const Chunk* LastChunk(const Block& b) { return b.Chunks.empty() ? nullptr : b.Chunks.back().get(); }

// Only the first matching entry is replaced; an absent ref leaves the list unchanged.
void ReplaceEntrypoint(Block& b, uint64_t oldRef, uint64_t newRef) {
  auto it = std::find(b.Entrypoints.begin(), b.Entrypoints.end(), oldRef);
  if (it != b.Entrypoints.end()) *it = newRef;
}

// The checksum is computed before the chunk is appended and stored under TailRef plus one, which
// is the ref the chunk takes once pushed. For example, with block ref 2<<32 and 3 chunks, it is
// stored under 0x200000004. A checksum failure leaves both the block and the table untouched.
utils::Error AddChunk(Block& b, CodeV2& code, uint64_t blockRef, Chunk chunk) {
  auto sum = ChecksumV2(chunk, code);
  if (!sum) return sum.error();
  code.Checksums[TailRef(b, blockRef) + 1] = *sum;
  b.Chunks.emplace_back(std::move(chunk));
  return {};
}

// Appends a primitive chunk carrying only the type, then overwrites its computed checksum with the
// caller's checksum, so the placeholder hashes as the argument it stands for. The block's
// parameter count grows by one.
utils::Error AddArgumentPlaceholder(Block& b, CodeV2& code, uint64_t blockRef, const types::Type& t,
                                    const std::string& checksum) {
  Chunk c;
  c.Call = vesk::llx::Chunk_Call::PRIMITIVE;
  c.Primitive.mut().Type = t.bytes();
  if (auto err = AddChunk(b, code, blockRef, std::move(c))) return err;
  // After AddChunk, TailRef points at the new chunk, so this replaces the checksum just stored.
  code.Checksums[TailRef(b, blockRef)] = checksum;
  b.Parameters += 1;
  return {};
}

// Undoes the most recent AddChunk. An empty block returns a default Popped with nothing changed.
Popped PopChunk(Block& b, CodeV2& code, uint64_t blockRef) {
  Popped out;
  if (b.Chunks.empty()) return out;
  uint64_t tail = TailRef(b, blockRef);
  code.Checksums.erase(tail);
  // The chunk is dropped from the entrypoint and datapoint lists only when it is the last element
  // of each list; earlier occurrences are left in place.
  if (!b.Entrypoints.empty() && b.Entrypoints.back() == tail) {
    b.Entrypoints.pop_back();
    out.wasEntrypoint = true;
  }
  if (!b.Datapoints.empty() && b.Datapoints.back() == tail) {
    b.Datapoints.pop_back();
    out.wasDatapoint = true;
  }
  // A null chunk pointer comes back as a default Chunk.
  out.chunk = b.Chunks.back() ? *b.Chunks.back() : Chunk();
  b.Chunks.pop_back();
  return out;
}

// Folds only the entrypoints' checksums, in list order, and skips refs without one. Other chunks
// count only through the checksums of the entrypoints that reference them.
std::string BlockChecksum(const Block& b, const CodeV2& code) {
  uint64_t h = kFnvOffset;
  for (uint64_t ref : b.Entrypoints) {
    auto it = code.Checksums.find(ref);
    if (it != code.Checksums.end()) h = Fnv1a64(h, it->second);
  }
  return HashBase64(h);
}

// ---- code ----

const Block* BlockOf(const CodeV2& code, uint64_t ref) {
  // Block numbers are 1-based, so 0 and anything past the block count give nullptr.
  uint64_t n = ref >> 32;
  if (n == 0 || n > code.Blocks.size()) return nullptr;
  return code.Blocks[n - 1].get();
}
Block* BlockOf(CodeV2& code, uint64_t ref) {
  // Reuses the const lookup; the cast is sound because the code passed in is itself non-const.
  return const_cast<Block*>(BlockOf(static_cast<const CodeV2&>(code), ref));
}

// Both parts of the ref must be in range; a null chunk pointer is returned as null.
const Chunk* ChunkOf(const CodeV2& code, uint64_t ref) {
  const Block* b = BlockOf(code, ref);
  uint64_t i = ref & 0xFFFFFFFFULL;
  if (!b || i == 0 || i > b->Chunks.size()) return nullptr;
  return b->Chunks[i - 1].get();
}

// This is the block bits of the last block with chunk index 0. For example, with one block it is
// 1<<32.
uint64_t LastBlockRef(const CodeV2& code) { return static_cast<uint64_t>(code.Blocks.size()) << 32; }

// The returned ref is the new block's number shifted up, ready for TailRef and AddChunk.
std::pair<Block*, uint64_t> AddBlock(CodeV2& code) {
  code.Blocks.push_back(::vt::Ptr<Block>::Make());
  return {code.Blocks.back().get(), LastBlockRef(code)};
}

// The first block is the program's top level; these return copies of its lists, and empty lists if
// it is missing.
std::vector<uint64_t> Entrypoints(const CodeV2& code) {
  if (code.Blocks.empty() || !code.Blocks[0]) return {};
  return code.Blocks[0]->Entrypoints;
}
std::vector<uint64_t> Datapoints(const CodeV2& code) {
  if (code.Blocks.empty() || !code.Blocks[0]) return {};
  return code.Blocks[0]->Datapoints;
}

std::string CodeChecksum(const CodeV2& code) {
  uint64_t h = kFnvOffset;
  // A null block is hashed as an empty one, so block positions still shift the result.
  for (const auto& b : code.Blocks) h = Fnv1a64(h, b ? BlockChecksum(*b, code) : BlockChecksum(Block(), code));
  // Assertion checksums are folded in after all blocks, in the map's iteration order, and missing
  // ones are skipped.
  for (const auto& [ref, a] : code.Assertions) {
    auto it = code.Checksums.find(ref);
    if (it != code.Checksums.end()) h = Fnv1a64(h, it->second);
  }
  return HashBase64(h);
}

void UpdateID(CodeV2& code) { code.Id = CodeChecksum(code); }

namespace {
// A reference is a primitive whose type is exactly the one ref kind byte.
bool isRefPrimitive(const Primitive* p) { return p && p->Type.size() == 1 && p->Type[0] == types::KindRef.code; }
std::optional<uint64_t> refOf(const Primitive& p) {
  // The ref is read from the value bytes; bytes that do not convert give nullopt.
  auto v = bytes2int(p.Value.view());
  if (!v) return std::nullopt;
  return static_cast<uint64_t>(*v);
}
}  // namespace

// Lists the refs whose values explain the result at ref. An assertion entry wins, and a null
// assertion gives an empty list. Nullopt means the chunk is not one whose inputs can be reported.
std::optional<std::vector<uint64_t>> RefDatapoints(const CodeV2& code, uint64_t ref) {
  if (auto it = code.Assertions.find(ref); it != code.Assertions.end()) {
    if (!it->second) return std::vector<uint64_t>{};
    return it->second->Refs;
  }
  const Chunk* c = ChunkOf(code, ref);
  if (!c) return std::nullopt;
  // An "if" chunk is replaced by the chunk its first argument references, so the condition is what
  // gets reported.
  if (c->Id == "if" && c->Function && !c->Function->Args.empty()) {
    const Primitive* a = c->Function->Args[0].get();
    if (!isRefPrimitive(a)) return std::nullopt;
    auto r = refOf(*a);
    if (!r) return std::nullopt;
    ref = *r;
    c = ChunkOf(code, ref);
    if (!c) return std::nullopt;
  }
  if (c->Id.empty() || c->Call != vesk::llx::Chunk_Call::FUNCTION || !c->Function) return std::nullopt;
  // These aggregations report the chunk just before them, ref minus one.
  if (c->Id == "$all" || c->Id == "$any" || c->Id == "$one" || c->Id == "$none")
    return std::vector<uint64_t>{ref - 1};
  // Only labels that ComparableLabel recognizes report operands; for example "==" does, a plain
  // field name does not.
  if (!ComparableLabel(c->Id).second) return std::nullopt;
  std::vector<uint64_t> out;
  uint64_t binding = c->Function->Binding;
  if (binding != 0) {
    if (const Chunk* bc = ChunkOf(code, binding)) {
      // A binding that is a literal, non-reference primitive is left out; function chunks and
      // reference primitives are kept.
      if (bc->Call != vesk::llx::Chunk_Call::PRIMITIVE || isRefPrimitive(bc->Primitive.get())) out.push_back(binding);
    }
  }
  if (!c->Function->Args.empty() && isRefPrimitive(c->Function->Args[0].get())) {
    if (auto r = refOf(*c->Function->Args[0])) out.push_back(*r);
  }
  return out;
}

// ---- chunk checksums ----

namespace {

utils::Error primitiveBytesV2(std::string& out, const Primitive& p, const CodeV2& code);

// The bytes are the function type, then the binding's checksum, then each argument's bytes. A
// binding must already have a non-empty checksum, so it has to be added before the chunk that uses
// it. Null arguments are skipped.
utils::Error functionBytesV2(std::string& out, const Function& f, const CodeV2& code) {
  out += f.Type;
  if (f.Binding != 0) {
    auto it = code.Checksums.find(f.Binding);
    if (it == code.Checksums.end() || it->second.empty()) return utils::Error::New(kNoFunctionRef);
    out += it->second;
  }
  for (const auto& a : f.Args)
    if (a)
      if (auto err = primitiveBytesV2(out, *a, code)) return err;
  return {};
}

utils::Error primitiveBytesV2(std::string& out, const Primitive& p, const CodeV2& code) {
  // A reference contributes the referenced chunk's checksum instead of its own bytes, which makes
  // checksums depend on everything a chunk reads.
  if (isRefPrimitive(&p)) {
    auto r = refOf(p);
    if (!r) return utils::Error::New(kNoVariableRef);
    auto it = code.Checksums.find(*r);
    if (it == code.Checksums.end()) return utils::Error::New(kNoVariableRef);
    out += it->second;
    return {};
  }
  // A function-kind primitive contributes the checksum of the block its value points to.
  if (!p.Type.empty() && static_cast<uint8_t>(p.Type[0]) == types::KindFunction.code) {
    auto r = refOf(p);
    const Block* b = r ? BlockOf(code, *r) : nullptr;
    if (!b) return utils::Error::New("llx> cannot compute checksum for function, its block does not exist");
    out += BlockChecksum(*b, code);
    return {};
  }
  // Any other primitive contributes its type, value, array elements and map entries in order,
  // recursing into each element.
  out += p.Type;
  out += p.Value.view();
  for (const auto& e : p.Array)
    if (e)
      if (auto err = primitiveBytesV2(out, *e, code)) return err;
  for (const auto& [k, v] : p.Map) {
    out += k;
    if (v)
      if (auto err = primitiveBytesV2(out, *v, code)) return err;
  }
  return {};
}

// Follows the same layout as the V2 version. V1 checksums are keyed by 32-bit indexes, so only the
// low half of the ref is used.
utils::Error primitiveBytesV1(std::string& out, const Primitive& p, const CodeV1& code) {
  if (isRefPrimitive(&p)) {
    auto r = refOf(p);
    if (!r) return utils::Error::New(kNoVariableRef);
    auto it = code.Checksums.find(static_cast<int32_t>(static_cast<uint32_t>(*r & 0xFFFFFFFFULL)));
    if (it == code.Checksums.end()) return utils::Error::New(kNoVariableRef);
    out += it->second;
    return {};
  }
  if (!p.Type.empty() && static_cast<uint8_t>(p.Type[0]) == types::KindFunction.code) {
    auto r = refOf(p);
    // V1 functions are a 1-based list; a function-kind primitive contributes that function's Id.
    if (!r || *r == 0 || *r > code.Functions.size() || !code.Functions[*r - 1])
      return utils::Error::New("llx> cannot compute checksum for function, it does not exist");
    out += code.Functions[*r - 1]->Id;
    return {};
  }
  out += p.Type;
  out += p.Value.view();
  for (const auto& e : p.Array)
    if (e)
      if (auto err = primitiveBytesV1(out, *e, code)) return err;
  for (const auto& [k, v] : p.Map) {
    out += k;
    if (v)
      if (auto err = primitiveBytesV1(out, *v, code)) return err;
  }
  return {};
}

}  // namespace

// The bytes are the Id, the call kind as 4 little-endian bytes, then the primitive and function
// parts. The result is BLAKE2b-512 in Base64. Any failure to resolve a referenced checksum returns
// the error instead.
utils::Expected<std::string> ChecksumV2(const Chunk& c, const CodeV2& code) {
  std::string bytes = c.Id;
  appendInt32LE(bytes, static_cast<int32_t>(c.Call));
  if (c.Primitive)
    if (auto err = primitiveBytesV2(bytes, *c.Primitive, code)) return err;
  if (c.Function)
    if (auto err = functionBytesV2(bytes, *c.Function, code)) return err;
  return Blake2b512Base64(bytes);
}

utils::Expected<std::string> ChecksumV1(const Chunk& c, const CodeV1& code) {
  std::string bytes = c.Id;
  appendInt32LE(bytes, static_cast<int32_t>(c.Call));
  if (c.Primitive)
    if (auto err = primitiveBytesV1(bytes, *c.Primitive, code)) return err;
  // Unlike V2, the binding is not hashed here, only the function type and its arguments.
  if (c.Function) {
    bytes += c.Function->Type;
    for (const auto& a : c.Function->Args)
      if (a)
        if (auto err = primitiveBytesV1(bytes, *a, code)) return err;
  }
  return Blake2b512Base64(bytes);
}

// ---- bundles ----

namespace {
// Reads the checksums of the first block's entrypoints or datapoints. A ref with no checksum gives
// an empty string, so positions stay aligned with the refs.
std::vector<std::string> sumsOf(const CodeBundle& b, bool entry) {
  std::vector<std::string> out;
  if (!b.CodeV2 || b.CodeV2->Blocks.empty() || !b.CodeV2->Blocks[0]) return out;
  const auto& refs = entry ? b.CodeV2->Blocks[0]->Entrypoints : b.CodeV2->Blocks[0]->Datapoints;
  for (uint64_t r : refs) {
    auto it = b.CodeV2->Checksums.find(r);
    out.push_back(it == b.CodeV2->Checksums.end() ? std::string() : it->second);
  }
  return out;
}
}  // namespace

std::vector<std::string> EntrypointChecksums(const CodeBundle& b) { return sumsOf(b, true); }
std::vector<std::string> DatapointChecksums(const CodeBundle& b) { return sumsOf(b, false); }
// Entrypoints come first, then datapoints, with duplicates kept.
std::vector<std::string> CodepointChecksums(const CodeBundle& b) {
  auto out = sumsOf(b, true);
  auto d = sumsOf(b, false);
  out.insert(out.end(), d.begin(), d.end());
  return out;
}

const std::set<std::string, std::less<>>& ComparableOperators() {
  // The transparent comparator lets string_view substrings be looked up without building strings.
  static const std::set<std::string, std::less<>> ops = {"==", "!=", ">", "<", ">=", "<=", "&&", "||"};
  return ops;
}

std::pair<std::string, bool> ComparableLabel(std::string_view label) {
  const auto& kOps = ComparableOperators();
  // Only the first operator character is examined. A two-character operator there is preferred
  // over one character. For example "==" gives ("==", true), while a lone "!" or "&" gives ("",
  // false).
  size_t i = label.find_first_of("=!><&|");
  if (i == std::string_view::npos) return {"", false};
  if (i + 2 <= label.size() && kOps.count(label.substr(i, 2))) return {std::string(label.substr(i, 2)), true};
  if (kOps.count(label.substr(i, 1))) return {std::string(label.substr(i, 1)), true};
  return {"", false};
}

// ---- types ----

types::Type ChunkType(const Chunk& c) {
  // A primitive call always takes its primitive's type, which is empty when the primitive is
  // missing.
  if (c.Call == vesk::llx::Chunk_Call::PRIMITIVE) return types::Type(c.Primitive ? c.Primitive->Type : std::string());
  if (c.Function) return types::Type(c.Function->Type);
  if (c.Primitive) return types::Type(c.Primitive->Type);
  // A chunk with only an Id is typed as a resource of that name: the resource kind byte followed
  // by the Id.
  if (!c.Id.empty()) return types::Type(std::string(1, static_cast<char>(types::KindResource.code)) + c.Id);
  return types::KindAny;
}

namespace {

// Bounds the recursion depth, so cyclic references fail with an error instead of overflowing the
// stack.
const int kMaxRefDepth = 10000;

// The type t read against primitive p, references followed through the code.
template <class Code, class ChunkAt>
utils::Expected<types::Type> dereference(const std::string& t, const Primitive& p, const Code& code, ChunkAt chunkAt,
                                         int depth) {
  if (depth > kMaxRefDepth) return utils::Error::New("llx> cannot determine type: references lead in a cycle");
  if (t.empty()) return utils::Error::New("llx> cannot determine type of a primitive without type");
  uint8_t k = static_cast<uint8_t>(t[0]);
  // A reference takes the type of the chunk it points to and resolves again against that chunk's
  // primitive, or an empty one when it has none.
  if (k == types::KindRef.code) {
    auto r = refOf(p);
    if (!r) return utils::Error::New("llx> cannot determine type: the reference cannot be read");
    const Chunk* c = chunkAt(code, *r);
    if (!c) return utils::Error::New("llx> cannot determine type: the reference " + std::to_string(*r) + " does not exist");
    types::Type plain = ChunkType(*c);
    static const Primitive kEmpty;
    return dereference(plain.bytes(), c->Primitive ? *c->Primitive : kEmpty, code, chunkAt, depth + 1);
  }
  // Array and map types keep their kind byte and resolve their element types recursively.
  if (k == types::KindArray.code) {
    auto child = dereference(t.substr(1), p, code, chunkAt, depth + 1);
    if (!child) return child;
    return types::Type(std::string(1, static_cast<char>(k)) + child->bytes());
  }
  if (k == types::KindMap.code) {
    if (t.size() < 2) return utils::Error::New("llx> cannot determine type: a map type without key");
    auto key = dereference(t.substr(1, 1), p, code, chunkAt, depth + 1);
    if (!key) return key;
    auto child = dereference(t.substr(2), p, code, chunkAt, depth + 1);
    if (!child) return child;
    // Map keys must resolve to string or int; any other key type fails.
    if (!(*key == types::KindString) && !(*key == types::KindInt))
      return utils::Error::New("Unsupported map on key type " + key->Label());
    return types::Type(std::string(1, static_cast<char>(k)) + key->bytes() + child->bytes());
  }
  return types::Type(t);
}

// V1 code is one flat chunk list, so the block half of the ref is ignored.
const Chunk* chunkAtV1(const CodeV1& code, uint64_t ref) {
  uint64_t i = ref & 0xFFFFFFFFULL;
  if (i == 0 || i > code.Code.size()) return nullptr;
  return code.Code[i - 1].get();
}

}  // namespace

// Function chunks take their declared type. Chunks with neither a function nor a primitive fall
// back to ChunkType, which gives a resource or any type.
utils::Expected<types::Type> DereferencedTypeV2(const Chunk& c, const CodeV2& code) {
  if (c.Call != vesk::llx::Chunk_Call::PRIMITIVE) {
    if (c.Function) return types::Type(c.Function->Type);
    if (!c.Primitive) return ChunkType(c);
  }
  // Reached only by a primitive call without a primitive.
  if (!c.Primitive) return utils::Error::New("llx> cannot determine type of a primitive chunk without primitive");
  return dereference(c.Primitive->Type, *c.Primitive, code,
                     [](const CodeV2& cd, uint64_t r) { return ChunkOf(cd, r); }, 0);
}

utils::Expected<types::Type> DereferencedTypeV1(const Chunk& c, const CodeV1& code) {
  if (c.Call != vesk::llx::Chunk_Call::PRIMITIVE) {
    if (c.Function) return types::Type(c.Function->Type);
    // Unlike V2, a chunk with neither a function nor a primitive is typed as any here, not as a
    // resource.
    if (!c.Primitive) return types::Type(types::KindAny);
  }
  if (!c.Primitive) return utils::Error::New("llx> cannot determine type of a primitive chunk without primitive");
  return dereference(c.Primitive->Type, *c.Primitive, code, chunkAtV1, 0);
}

namespace {
// Works like dereference but builds a label: arrays become "[]" followed by the element type, and
// maps become "map[key]value".
utils::Expected<std::string> typeStringV1(const std::string& t, const Primitive& p, const CodeV1& code, int depth) {
  if (depth > kMaxRefDepth) return utils::Error::New("llx> cannot determine type: references lead in a cycle");
  if (t.empty()) return utils::Error::New("llx> cannot determine type of a primitive without type");
  uint8_t k = static_cast<uint8_t>(t[0]);
  if (k == types::KindRef.code) {
    auto r = refOf(p);
    const Chunk* c = r ? chunkAtV1(code, *r) : nullptr;
    if (!c) return utils::Error::New("llx> cannot determine type: the reference does not exist");
    static const Primitive kEmpty;
    return typeStringV1(ChunkType(*c).bytes(), c->Primitive ? *c->Primitive : kEmpty, code, depth + 1);
  }
  if (k == types::KindArray.code) {
    auto child = typeStringV1(t.substr(1), p, code, depth + 1);
    if (!child) return child;
    return "[]" + *child;
  }
  if (k == types::KindMap.code) {
    if (t.size() < 2) return utils::Error::New("llx> cannot determine type: a map type without key");
    auto key = typeStringV1(t.substr(1, 1), p, code, depth + 1);
    if (!key) return key;
    auto child = typeStringV1(t.substr(2), p, code, depth + 1);
    if (!child) return child;
    return "map[" + *key + "]" + *child;
  }
  return types::Type(t).Label();
}
}  // namespace

utils::Expected<std::string> TypeStringV1(const Primitive& p, const CodeV1& code) {
  return typeStringV1(p.Type, p, code, 0);
}

// Only a block with exactly one entrypoint has a specific type; otherwise the generic block kind
// is returned.
utils::Expected<types::Type> DereferencedBlockType(const CodeV2& code, const Block& b) {
  if (b.Entrypoints.size() != 1) return types::Type(types::KindBlock);
  // The entrypoint's index is checked against this block's own chunks; its block bits are not
  // used.
  uint64_t i = b.Entrypoints[0] & 0xFFFFFFFFULL;
  if (i == 0 || i > b.Chunks.size() || !b.Chunks[i - 1])
    return utils::Error::New("llx> cannot determine block type: its entrypoint does not exist");
  return DereferencedTypeV2(*b.Chunks[i - 1], code);
}

}  // namespace llx::code
