// What the compiler holds at its peak while it refuses texts that would compile to too much code.
// This binary counts every block it allocates (operator new, sized as malloc sizes them), so a
// test can read the heap's peak over one compile.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "llx/builtins/startup.h"
#include "llx/compiler/compiler.h"
#include "llx/compiler/emitter.h"
#include "logger/logger.h"

namespace heap {

std::atomic<size_t> live{0}, peak{0};

void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  const size_t n = malloc_usable_size(p);
  const size_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
  size_t was = peak.load(std::memory_order_relaxed);
  while (now > was && !peak.compare_exchange_weak(was, now, std::memory_order_relaxed)) {
  }
  return p;
}
void release(void* p) {
  if (!p) return;
  live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace heap

// Every form of new and delete, so that none pairs this binary's with the runtime's.
void* operator new(size_t n) { return heap::counted(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  return p ? heap::counted(p) : nullptr;
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a) {
  const size_t align = static_cast<size_t>(a);
  return heap::counted(std::aligned_alloc(align, (n + align - 1) & ~(align - 1)));
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return operator new(n, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept { return operator new(n, a, t); }
void operator delete(void* p) noexcept { heap::release(p); }
void operator delete[](void* p) noexcept { heap::release(p); }
void operator delete(void* p, size_t) noexcept { heap::release(p); }
void operator delete[](void* p, size_t) noexcept { heap::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap::release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { heap::release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { heap::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap::release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap::release(p); }

namespace llx::compiler {
namespace {

resources::Catalogue& catalogue() {
  static resources::Catalogue cat = [] {
    resources::Catalogue c;
    const std::string name = "fortios.system.global";
    kelvor::resources::ResourceInfo info;
    info.Id = info.Name = name;
    kelvor::resources::Field f;
    f.Name = "hostname";
    f.Type = types::Type(types::KindString).bytes();
    info.Fields["hostname"] = vt::Ptr<kelvor::resources::Field>(std::move(f));
    c.schema().Resources[name] = vt::Ptr<kelvor::resources::ResourceInfo>(std::move(info));
    return c;
  }();
  return cat;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// `open` nested `depth` times around a string literal of 4 MiB, then `inner`, then `close` as often.
std::string aroundAString(const std::string& open, const std::string& inner, const std::string& close, size_t depth) {
  return repeat(open, depth) + "\"" + std::string(size_t{4} << 20, 'a') + "\"" + inner + repeat(close, depth);
}

// Every statement of a block, and the condition of a block call, is labelled with its text, which
// holds the text of everything nested in it: nested around one long string, the labels repeat it
// at every level. Such a text is refused before any label is made, holding little more than the
// text's own tree. Made on the way out of the nesting, the labels took 2 GB for these texts.
TEST(CompilerMemory, LabelsThatRepeatALongStringAreRefusedBeforeTheyExist) {
  logger::SetGlobalLevel(logger::Level::Error);
  builtins::BuildTables();
  struct Shape {
    const char* name;
    std::string text;
  };
  const std::vector<Shape> shapes = {
      {"blocks", aroundAString("fortios.system.global { ", "", " }", 245)},
      {"if", aroundAString("if (true) { ", "", " }", 240)},
      {"where", aroundAString("[1].where(", " == \"b\"", ")", 200)},
      {"contains", aroundAString("[true].contains(", " == \"b\"", ")", 200)},
  };
  Options opts;
  opts.schema = &catalogue();
  // Twice what a refusal takes, with or without the sanitizers (12 MB: the tokens, then the tree,
  // each with the string once).
  constexpr size_t kBound = size_t{24} << 20;
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const size_t before = heap::live.load();
    heap::peak.store(before);
    auto r = Compile(s.text, opts);
    const size_t took = heap::peak.load() - before;
    EXPECT_FALSE(r.bundle);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].message, "the query compiles to more code than a query may have (an estimated " +
                                       std::to_string(kMaxCodeCost >> 20) + " MiB); split it into smaller queries");
    EXPECT_LE(took, kBound) << "peak heap " << took / 1000000 << " MB";
  }
}

}  // namespace
}  // namespace llx::compiler
