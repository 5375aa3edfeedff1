/*
 * Tests the Type value, a byte string whose leading byte gives the kind and whose later bytes give
 * element, key, argument count and types, or a resource name, as the Bytes test shows for each
 * builder. The cases check the label printed for every kind and nested form, the exact bytes the
 * builders emit, the accessors and the TypeError text they throw on misuse, resource detection,
 * and the JSON string form with its round trip and rejected inputs. T builds a Type straight from
 * raw bytes, so hand-made and malformed forms can be tried next to the builders.
 */
#include "types/types.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace types {
namespace {

using namespace std::string_literals;

// The bytes are taken as given, without the checks a builder makes, so the tests can reach forms
// no builder produces.
Type T(std::string b) { return Type(std::move(b)); }

TEST(TypeLabel, Table) {
  struct Case {
    Type type;
    std::string label;
  };
  // A Type with no bytes labels "EMPTY", unlike KindEmpty's "empty". Bytes after a string kind are
  // ignored, so "\x07xyz" is plain "string". The raw bytes of Function(2, {KindInt, KindString})
  // still label "func()", so argument bytes never reach the label. A map with no child bytes
  // prints its missing child as EMPTY.
  const Case cases[] = {
      {Type(), "EMPTY"},
      {KindUnset, "unset"},
      {KindAny, "any"},
      {KindNull, "null"},
      {KindRef, "ref"},
      {KindBool, "bool"},
      {KindInt, "int"},
      {KindFloat, "float"},
      {KindString, "string"},
      {KindRegex, "regex"},
      {KindTime, "time"},
      {KindDict, "dict"},
      {KindScore, "score"},
      {KindBlock, "block"},
      {KindEmpty, "empty"},
      {KindVersion, "version"},
      {KindIP, "ip"},
      {KindStringSlice, "stringslice"},
      {KindRange, "range"},
      {T("\x07xyz"), "string"},
      {KindArray, "[]"},
      {KindMap, "map"},
      {KindResource, "resource"},
      {T("\x1c\x02\x05\x07"), "func()"},
      {Function(0, {}), "func()"},
      {Array(Array(KindString)), "[][]string"},
      {Map(KindString, Array(KindInt)), "map[string][]int"},
      {Array(Resource("fortios.system.ntp.server")), "[]fortios.system.ntp.server"},
      {Resource("fortios.system.global"), "fortios.system.global"},
      {T("\x1a\x07"), "map[string]EMPTY"},
      {Map(KindInt, KindString), "map[int]string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.Label(), c.label) << c.label;
  }
}

TEST(TypeBuilders, Bytes) {
  // Builders nest by prefixing: Array(Array(KindString)) is the array byte twice and then the
  // string byte. Map writes its key byte before the child, and Resource writes its byte and then
  // the name's text.
  EXPECT_EQ(Array(Array(KindString)).bytes(), "\x19\x19\x07"s);
  EXPECT_EQ(Map(KindString, Array(KindInt)).bytes(), "\x1a\x07\x19\x05"s);
  EXPECT_EQ(Array(Resource("fortios.firewall.address")).bytes(), "\x19\x1b"s + "fortios.firewall.address");
  EXPECT_EQ(Function(0, {}).bytes(), "\x1c\x00"s);
  EXPECT_EQ(Function(2, {KindInt, KindString}).bytes(), "\x1c\x02\x05\x07"s);
  EXPECT_EQ(Type(KindInt).bytes(), "\x05"s);
  // Equality compares the whole byte string, so two int bytes are not KindInt.
  EXPECT_TRUE(Type(KindInt) == KindInt);
  EXPECT_FALSE(T("\x05\x05") == KindInt);
}

TEST(TypeInspect, ChildKeyNameUnderlying) {
  // A dict is its own child. A bare KindArray gives an empty child rather than throwing, while a
  // bare KindMap throws (see the misuse cases).
  EXPECT_EQ(Type(KindDict).Child(), Type(KindDict));
  const Type intToText = T("\x1a\x05\x07");
  EXPECT_EQ(intToText.Child(), Type(KindString));
  EXPECT_EQ(intToText.Key(), Type(KindInt));
  EXPECT_EQ(Array(KindInt).Child(), Type(KindInt));
  EXPECT_EQ(Type(KindArray).Child(), Type());
  EXPECT_EQ(Array(KindInt).Underlying(), Type(KindArray));
  EXPECT_EQ(Resource("a.b").ResourceName(), "a.b");
  EXPECT_TRUE(Array(KindInt).IsArray());
  EXPECT_TRUE(intToText.IsMap());
  EXPECT_TRUE(Function(0, {}).IsFunction());
  EXPECT_FALSE(Type(KindInt).IsArray());
  // NotSet holds only for a Type with no bytes; KindUnset is a real kind byte and so counts as
  // set.
  EXPECT_TRUE(Type().NotSet());
  EXPECT_FALSE(Type(KindUnset).NotSet());
  EXPECT_TRUE(Resource("x").IsResource());
  EXPECT_FALSE(Type().IsResource());
}

TEST(TypeInspect, MisuseThrowsWithText) {
  struct Case {
    const char* name;
    std::function<void()> op;
    std::string text;
  };
  // Label checks every nested kind: an unknown byte under two array prefixes, or used as a map
  // key, throws and names that byte. An empty Type makes Child and IsArray throw, although its
  // Label is "EMPTY". A float map key is rejected when Map builds the type.
  const Case cases[] = {
      {"child of int", [] { (void)Type(KindInt).Child(); }, "cannot determine child type of int"},
      {"child of resource", [] { (void)Resource("a.b").Child(); }, "cannot determine child type of a.b"},
      {"child of bare map", [] { (void)Type(KindMap).Child(); }, "cannot determine child type of map"},
      {"key of list", [] { (void)Array(KindInt).Key(); }, "cannot retrieve key type of non-map type []int"},
      {"name of int", [] { (void)Type(KindInt).ResourceName(); }, "cannot determine type name of int"},
      {"map on float", [] { (void)Map(KindFloat, KindInt); }, "Unsupported map on key type float"},
      {"label of non-kind", [] { (void)T("\x10").Label(); }, "cannot find label for type \x10"},
      {"label of nested non-kind", [] { (void)T("\x19\x19\x20").Label(); }, "cannot find label for type \x20"},
      {"label of bad map key", [] { (void)T("\x1a\x11\x05").Label(); }, "cannot find label for type \x11"},
      {"child of empty", [] { (void)Type().Child(); }, "cannot determine kind of an empty type"},
      {"is array of empty", [] { (void)Type().IsArray(); }, "cannot determine kind of an empty type"},
  };
  // A case that returns normally is reported as a failure. An exception other than TypeError
  // escapes the loop and fails the whole test.
  for (const auto& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.what(), c.text) << c.name;
    }
  }
}

TEST(TypeInspect, ContainsResource) {
  struct Case {
    Type type;
    bool want;
  };
  // An array or map without element bytes holds no resource. A resource byte that follows a byte
  // which is no container prefix is not counted, and the call returns false rather than throwing.
  const Case cases[] = {
      {Array(Map(KindString, Resource("fortios.firewall.policy"))), true},
      {Resource("x"), true},
      {Map(KindInt, Array(Resource("x"))), true},
      {Array(KindInt), false},
      {KindDict, false},
      {Type(), false},
      {KindArray, false},
      {KindMap, false},
      {T("\x1a\x07"), false},
      {T("\x42\x1b"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type.ContainsResource(), c.want) << c.type.Label();
}

TEST(TypeJSON, RoundTrip) {
  const Type cases[] = {Array(KindString), Type(KindUnset), Function(0, {}), Resource("fortios.system.global"),
                        Map(KindString, Array(KindTime)), KindEmpty, KindDict};
  for (const auto& t : cases) {
    // back starts as KindInt, so a decode that left it untouched would not equal these cases. A
    // false return from UnmarshalJSON means success.
    Type back(KindInt);
    ASSERT_FALSE(back.UnmarshalJSON(t.MarshalJSON())) << t.MarshalJSON();
    EXPECT_EQ(back, t) << t.MarshalJSON();
  }
}

TEST(TypeJSON, WrittenForm) {
  EXPECT_EQ(Type(KindUnset).MarshalJSON(), R"("\\u0000")");
  EXPECT_EQ(Array(KindString).MarshalJSON(), R"("\u0019\u0007")");
  EXPECT_EQ(Type(KindTime).MarshalJSON(), R"("\t")");
  EXPECT_EQ(Resource("a<b").MarshalJSON(), "\"\\u001ba\\u003cb\"");
  EXPECT_EQ(Type().MarshalJSON(), R"("")");
}

TEST(TypeJSON, ReadNullAndErrors) {
  Type t(KindInt);
  // JSON null clears the type to NotSet and counts as success. Each rejected input returns true
  // and leaves the earlier type as it was.
  ASSERT_FALSE(t.UnmarshalJSON("null"));
  EXPECT_TRUE(t.NotSet());

  const char* bad[] = {"5", "[1]", "{}", "true", "not json", ""};
  for (const char* b : bad) {
    Type keep(KindString);
    EXPECT_TRUE(keep.UnmarshalJSON(b)) << b;
    EXPECT_EQ(keep, Type(KindString)) << b;
  }
}

}  // namespace
}  // namespace types
