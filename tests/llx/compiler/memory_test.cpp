// What the compiler holds at its peak while it refuses texts that would compile to too much code.
// This binary counts every block it allocates (operator new, sized as malloc sizes them), so a
// test can read the heap's peak over one compile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "llx/builtins/startup.h"
#include "llx/compiler/compiler.h"
#include "llx/compiler/emitter.h"
#include "logger/logger.h"
#include "tests/support/counting_heap.h"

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
