// Maps with presence (vtmaps.proto, generated with map_presence): absent until the first entry,
// a missing value is an empty record, and a present empty map encodes to nothing.
#include <gtest/gtest.h>

#include "tests/proto/runtime/hex.h"
#include "vtmaps.vt.h"

namespace {

using vttest::maps::Catalog;
using vttest::maps::Item;
using vttest_util::Hex;
using vttest_util::ToHex;

Catalog Decode(std::string_view hex) {
  Catalog c;
  utils::Error err = c.UnmarshalVT(Hex(hex));
  EXPECT_FALSE(err) << err.Message();
  return c;
}

TEST(MapPresence, AbsentUntilTheFirstEntry) {
  Catalog none = Decode("");
  EXPECT_TRUE(none.Items.IsNil());
  EXPECT_TRUE(none.Notes.IsNil());
  Catalog one = Decode("0A 03 0A 01 61");
  EXPECT_FALSE(one.Items.IsNil());
  EXPECT_TRUE(one.Notes.IsNil());
  // A missing value is a present, empty record.
  ASSERT_TRUE(one.Items.at("a"));
  EXPECT_EQ(*one.Items.at("a"), Item());
  EXPECT_EQ(ToHex(one.MarshalVT()), "0A 05 0A 01 61 12 00");
  Catalog empty = Decode("0A 00");
  ASSERT_TRUE(empty.Items.at(""));
  Catalog notes = Decode("12 03 0A 01 6B");
  EXPECT_EQ(notes.Notes.at("k"), "");
  // A failing entry still made the map.
  Catalog failed;
  EXPECT_TRUE(failed.UnmarshalVT(Hex("0A 02 0A 05")));
  EXPECT_FALSE(failed.Items.IsNil());
  EXPECT_TRUE(failed.Items.empty());
}

TEST(MapPresence, PresentEmptyMapEncodesToNothing) {
  Catalog c;
  c.Items.SetPresent();
  EXPECT_FALSE(c.Items.IsNil());
  EXPECT_NE(c, Catalog());
  EXPECT_EQ(c.MarshalVT(), "");
  EXPECT_EQ(c.SizeVT(), 0u);
  Catalog back;
  ASSERT_FALSE(back.UnmarshalVT(c.MarshalVT()));
  EXPECT_TRUE(back.Items.IsNil());
  Catalog copy = c.CloneVT();
  EXPECT_FALSE(copy.Items.IsNil());
  c.Reset();
  EXPECT_TRUE(c.Items.IsNil());
}

}  // namespace
