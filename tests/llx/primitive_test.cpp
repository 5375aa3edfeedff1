/*
 * Pins the exact byte form of the primitive constructors, the reference readers RefV2 and RefV1,
 * the text labels LabelV2 and LabelV1, and the helpers PrettyPrintString, Size and IsNil. Each
 * test is a table of exact bytes or text, built either by the constructors or by P from raw type
 * and value bytes. Changing any encoding or label therefore breaks a row here rather than passing
 * silently.
 */
#include "llx/primitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "llx/convert.h"
#include "llx/rawdata.h"

namespace llx {
namespace {

using namespace std::string_literals;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Builds a primitive directly from raw type and value bytes, bypassing the constructors so that
// unreadable or unusual inputs can be tested.
Primitive P(std::string type, std::string value) {
  Primitive p;
  p.Type = std::move(type);
  p.Value = vt::Bytes(std::move(value));
  return p;
}

// Expected strings take the s suffix wherever they hold a zero byte, because a plain literal would
// end at that byte.
TEST(PrimitiveConstructors, Bytes) {
  struct Case {
    const char* name;
    Primitive p;
    std::string type;
    std::string value;
  };
  const Case cases[] = {
      {"int 0", IntPrimitive(0), "\x05", "\x00"s},
      {"int -1", IntPrimitive(-1), "\x05", "\x01"},
      {"int max", IntPrimitive(kMax), "\x05", "\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {"max shared", MaxIntPrimitive(), "\x05", "\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {"min shared", MinIntPrimitive(), "\x05", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
      {"bool", BoolPrimitive(false), "\x04", "\x00"s},
      {"float", FloatPrimitive(1.5), "\x06", "\x00\x00\x00\x00\x00\x00\xf8\x3f"s},
      {"string", StringPrimitive("hi"), "\x07", "hi"},
      {"regex", RegexPrimitive("a+"), "\x08", "a+"},
      {"function", FunctionPrimitive((1ull << 32) + 1), "\x1c\x00"s, "\x82\x80\x80\x80\x20"},
      {"range", RangePrimitive(Range("\x11\x10\x0a")), "\x1e", "\x11\x10\x0a"},
      {"far future", FarFuturePrimitive(), "\x09", "\xff\xff\xff\xff\xff\xff\xff\x7f\x00\x00\x00\x00"s},
      {"far past", FarPastPrimitive(), "\x09", "\x01\x00\x00\x00\x00\x00\x00\x80\x00\x00\x00\x00"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.p.Type, c.type) << c.name;
    EXPECT_EQ(c.p.Value.str(), c.value) << c.name;
  }
  // A null time gives a primitive of another type with a nil value, not a time primitive.
  Primitive absentTime = TimePrimitive(nullptr);
  EXPECT_EQ(absentTime.Type, "\x02");
  EXPECT_TRUE(absentTime.Value.IsNil());
  EXPECT_EQ(UnsetPrimitive().Type, "\x00"s);
  EXPECT_EQ(EmptyPrimitive().Type, "\x0d");

  std::vector<PrimitivePtr> items;
  items.emplace_back(IntPrimitive(1));
  // The array takes its type from the element kind and owns the items that are moved into it.
  Primitive arr = ArrayPrimitive(std::move(items), types::KindInt);
  EXPECT_EQ(arr.Type, "\x19\x05");
  EXPECT_EQ(arr.Array.size(), 1u);
}

// Both readers return a value and a found flag. RefV1 keeps only 32 bits, so 2^32 + 1 gives 1
// there but the full value from RefV2. Extra type bytes, a non-reference type, an empty type, or a
// value that does not read all give {0, false} from both.
TEST(PrimitiveRefs, V1AndV2) {
  struct Case {
    const char* name;
    Primitive p;
    std::pair<uint64_t, bool> v2;
    std::pair<int32_t, bool> v1;
  };
  const Case cases[] = {
      {"function 2^32+1", FunctionPrimitive((1ull << 32) + 1), {(1ull << 32) + 1, true}, {1, true}},
      {"ref 5", P("\x03", "\x0a"), {5, true}, {5, true}},
      {"function with args", P("\x1c\x01\x05", "\x0a"), {5, true}, {5, true}},
      {"ref with extra type bytes", P("\x03\x05", "\x0a"), {0, false}, {0, false}},
      {"int", IntPrimitive(5), {0, false}, {0, false}},
      {"empty type", P("", "\x0a"), {0, false}, {0, false}},
      {"unreadable", P("\x03", "\x80"), {0, false}, {0, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefV2(c.p), c.v2) << c.name;
    EXPECT_EQ(RefV1(c.p), c.v1) << c.name;
  }
}

// The two label forms agree on every row except four: empty, version, version without bytes, and
// range, where LabelV1 gives an empty string. Lists and maps show [..] or {..} once they hold
// anything, and times and dicts are shown only as <...>.
TEST(PrimitiveLabels, V2AndV1) {
  Primitive mapOne = P("\x1a\x07\x05", "");
  mapOne.Map.emplace("a", PrimitivePtr(IntPrimitive(1)));
  Primitive listOne = P("\x19\x05", "");
  listOne.Array.emplace_back(IntPrimitive(1));
  struct Case {
    const char* name;
    Primitive p;
    std::string v2;
    std::string v1;
  };
  const Case cases[] = {
      {"int max", MaxIntPrimitive(), "Infinity", "Infinity"},
      {"int min", MinIntPrimitive(), "-Infinity", "-Infinity"},
      {"int 42", IntPrimitive(42), "42", "42"},
      {"int no bytes", P("\x05", ""), "null", "null"},
      {"int unreadable", P("\x05", "\x80"), "<unreadable int>", "<unreadable int>"},
      {"float 1.5", FloatPrimitive(1.5), "1.500000", "1.500000"},
      {"float inf", FloatPrimitive(INFINITY), "Infinity", "Infinity"},
      {"float -inf", FloatPrimitive(-INFINITY), "-Infinity", "-Infinity"},
      {"float nan", FloatPrimitive(NAN), "NaN", "NaN"},
      {"float short", P("\x06", "\x01"), "<unreadable float>", "<unreadable float>"},
      {"bool no bytes", P("\x04", ""), "null", "null"},
      {"bool", BoolPrimitive(true), "true", "true"},
      {"string", StringPrimitive("a\nb"), "\"a\nb\"", "\"a\nb\""},
      {"regex", RegexPrimitive("x"), "/x/", "/x/"},
      {"time", TimePrimitive(FarFutureTime().get()), "<...>", "<...>"},
      {"dict", P("\x0a", ""), "<...>", "<...>"},
      {"empty list", P("\x19\x05", ""), "[]", "[]"},
      {"list", listOne, "[..]", "[..]"},
      {"empty map", P("\x1a\x07\x05", ""), "{}", "{}"},
      {"map", mapOne, "{..}", "{..}"},
      {"empty", EmptyPrimitive(), "empty", ""},
      {"version", P("\x0e", "1.2"), "1.2", ""},
      {"version no bytes", P("\x0e", ""), "null", ""},
      {"null", NullPrimitive(), "null", "null"},
      {"ref", P("\x03", "\x02"), "<ref>", "<ref>"},
      {"unset", UnsetPrimitive(), "", ""},
      {"any", P("\x01", "raw"), "raw", "raw"},
      {"range", RangePrimitive(Range("\x11\x10\x0a")), "5", ""},
      {"score", P("\x0b", "\x00\x4b"s), "75", "75"},
      {"no kind", P("\x14", "x"), "", ""},
      {"empty type", P("", "x"), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LabelV2(c.p), c.v2) << c.name;
    EXPECT_EQ(LabelV1(c.p), c.v1) << c.name;
  }
}

TEST(PrimitiveOps, PrettyPrintSizeIsNil) {
  EXPECT_EQ(PrettyPrintString("a\nb"), "\"a\nb\"");
  EXPECT_EQ(PrettyPrintString("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(PrettyPrintString("tab\there"), "\"tab\there\"");
  // A backslash followed by n reads back as a backslash followed by a line break.
  EXPECT_EQ(PrettyPrintString("\\n"), "\"\\\n\"");

  Primitive list = P("\x19\x05", "");
  list.Array.emplace_back(IntPrimitive(1));
  list.Array.emplace_back(IntPrimitive(2));
  // Size pins 10 for a two-int list and 14 for a one-entry map. A null pointer or a primitive
  // without a type counts as 0.
  EXPECT_EQ(Size(&list), 10u);
  Primitive map = P("\x1a\x07\x05", "");
  map.Map.emplace("ab", PrimitivePtr(Primitive()));
  EXPECT_EQ(Size(&map), 14u);
  EXPECT_EQ(Size(nullptr), 0u);
  Primitive noType = P("", "xyz");
  EXPECT_EQ(Size(&noType), 0u);

  // IsNil is true for a null pointer and for the null primitive. The unset and empty primitives
  // are not nil.
  EXPECT_TRUE(IsNil(nullptr));
  EXPECT_TRUE(IsNil(&NullPrimitive()));
  EXPECT_FALSE(IsNil(&UnsetPrimitive()));
  EXPECT_FALSE(IsNil(&EmptyPrimitive()));
}

}  // namespace
}  // namespace llx
