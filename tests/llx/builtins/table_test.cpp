// The bound-function table: key helpers, lookups, the listing and the start-up parity check.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <sstream>

#include "llx/builtins/builtins.h"
#include "llx/exec/executor.h"

namespace llx::builtins {
namespace {

// These handlers do nothing. Only their names matter, since ROW records them as the Handler shown
// in lookups and in the listing. glob has the global form, taking the Function instead of a
// binding and a chunk.
StepResult dummy(exec::BlockExecutor&, const RawDataPtr&, const vesk::llx::Chunk&, uint64_t) { return {}; }
StepResult other(exec::BlockExecutor&, const RawDataPtr&, const vesk::llx::Chunk&, uint64_t) { return {}; }
StepResult glob(exec::BlockExecutor&, const vesk::llx::Function&, uint64_t) { return {}; }

// ElemOp puts the binding kind in front. DefaultLabel strips kind bytes from both ends, so
// "\x05==\x19\x05" gives "==". QuoteKey uses C escapes where one exists and \xNN for other
// unprintable bytes. The explicit length 7 keeps the key's bytes exact.
TEST(KeysTest, FormsAndLabels) {
  EXPECT_EQ(Op("==", types::KindInt), std::string("==\x05"));
  EXPECT_EQ(OpList("==", types::KindInt), std::string("==\x19\x05"));
  EXPECT_EQ(ElemOp(types::KindAny, "&&", std::string(1, '\x04')), std::string("\x01&&\x04"));
  EXPECT_EQ(DefaultLabel(std::string("\x05==\x19\x05")), "==");
  EXPECT_EQ(DefaultLabel(std::string("\x1bparse.date")), "parse.date");
  EXPECT_EQ(QuoteKey(std::string("==\x05")), "\"==\\x05\"");
  EXPECT_EQ(QuoteKey(std::string("a\x07\x0d\x1b\x7f\"\\", 7)), "\"a\\a\\r\\x1b\\x7f\\\"\\\\\"");
}

TEST(PatternsTest, DurationCamelCaseAndOperators) {
  std::string num, unit;
  EXPECT_TRUE(RE2::FullMatch("10s", durationPattern(), &num, &unit));
  EXPECT_EQ(num, "10");
  EXPECT_EQ(unit, "s");
  // The pattern accepts a lone ".", while a fractional count or a unit placed first is rejected.
  EXPECT_TRUE(RE2::FullMatch(".", durationPattern()));
  EXPECT_FALSE(RE2::FullMatch("1.5h", durationPattern()));
  EXPECT_FALSE(RE2::FullMatch("s10", durationPattern()));

  EXPECT_TRUE(RE2::PartialMatch("foo_bar", camelCaseBoundaryPattern()));
  EXPECT_TRUE(RE2::PartialMatch("a -\u00e9", camelCaseBoundaryPattern()));
  EXPECT_FALSE(RE2::PartialMatch("foo_1", camelCaseBoundaryPattern()));

  EXPECT_EQ(comparableOperators().size(), 8u);
  for (const char* op : {"==", "!=", ">", "<", ">=", "<=", "&&", "||"})
    EXPECT_TRUE(comparableOperators().contains(op)) << op;
  EXPECT_FALSE(comparableOperators().contains("="));
}

// Typ sets the result type, and NoLabel empties the label that DefaultLabel would give. A row with
// kNoHandler and a Compiler has no handler name and is marked "compiler" in the listing. Adding
// the same key twice for one kind throws.
TEST(TableTest, RowsLookupsAndListing) {
  BoundTable t;
  t.Add(types::KindInt, Op("+", types::KindFloat), ROW(dummy)).Typ(types::KindFloat);
  t.Add(types::KindInt, "inRange", ROW(other)).NoLabel();
  t.Add(types::KindArray, "==", kNoHandler).Compiler([](const types::Type&, const types::Type&) {
    return utils::Expected<std::string>(std::string("=="));
  });
  EXPECT_THROW(t.Add(types::KindInt, "inRange", ROW(other)), std::logic_error);

  auto row = t.Lookup(types::KindInt, Op("+", types::KindFloat));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Handler, "dummy");
  EXPECT_EQ(row->Label, "+");
  EXPECT_EQ(row->Typ, types::Type(types::KindFloat));
  EXPECT_EQ(t.Lookup(types::KindInt, Op("+", types::KindString)).error().Message(),
            std::string("cannot find function '+\x07' for type 'int'"));
  // A kind with no rows at all gets a different message from an unknown key on a known kind.
  EXPECT_EQ(t.Lookup(types::KindAny, "length").error().Message(),
            "cannot find functions for type 'any' (called 'length')");

  GlobalTable g;
  g.Add("if", &glob, "ifCall");
  g.Add("expect", &glob, "expectCall");
  std::ostringstream out;
  WriteTables(t, g, out);
  // The columns are kind, quoted key, handler, label, result type and compiler mark. Global rows
  // come last, in insertion order: if before expect.
  EXPECT_EQ(out.str(),
            "0x05\t\"+\\x06\"\tdummy\t+\tfloat\t\n"
            "0x05\t\"inRange\"\tother\t\t\t\n"
            "0x19\t\"==\"\t\t==\t\tcompiler\n"
            "global\tif\tifCall\n"
            "global\texpect\texpectCall\n");
}

// Every string row needs a dict row under the same key. "==\x05" has one, but "find" does not
// until it is added.
TEST(TableTest, ParityCheck) {
  BoundTable t;
  t.Add(types::KindString, "find", ROW(dummy));
  t.Add(types::KindString, Op("==", types::KindInt), ROW(dummy));
  t.Add(types::KindDict, Op("==", types::KindInt), ROW(dummy));
  std::ostringstream out;
  EXPECT_FALSE(ValidateBuiltins(t, out));
  EXPECT_EQ(out.str(), "Missing functions:\ndict> missing dict counterpart of string function \"find\"\n");

  t.Add(types::KindDict, "find", ROW(dummy));
  std::ostringstream none;
  EXPECT_TRUE(ValidateBuiltins(t, none));
  EXPECT_EQ(none.str(), "");
}

TEST(TableDeathTest, AMissingDictCounterpartStopsTheProcess) {
  BoundTable t;
  t.Add(types::KindString, "find", ROW(dummy));
  // The OrDie form exits with code 1 instead of returning false.
  EXPECT_EXIT(ValidateBuiltinsOrDie(t), ::testing::ExitedWithCode(1), "");
}

TEST(TableTest, TheProcessTablesPassTheirCheck) {
  std::ostringstream out;
  EXPECT_TRUE(ValidateBuiltins(BoundFunctions(), out));
  // A composite type string (array of int) finds the array row.
  auto where = BuiltinFunctionV2(types::Type(std::string("\x19\x05", 2)), "where");
  ASSERT_TRUE(where);
  EXPECT_EQ(where->Handler, "arrayWhereV2");
  EXPECT_EQ(where->Label, "");
}

}  // namespace
}  // namespace llx::builtins
