/*
 * Checks that KSUIDString turns a 32-bit time and a 16-byte payload into a fixed 27-character
 * text, and that NewKSUID gives distinct alphanumeric ids whose time part sorts first.
 */
#include "providers-sdk/v1/inventory/ksuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {

// A payload with all 16 bytes set to `fill`, used for the smallest (0) and largest (0xFF)
// payloads.
std::array<uint8_t, 16> Bytes(uint8_t fill) {
  std::array<uint8_t, 16> b;
  b.fill(fill);
  return b;
}

TEST(KSUID, KnownTexts) {
  EXPECT_EQ(inventory::KSUIDString(0, Bytes(0)), "000000000000000000000000000");
  EXPECT_EQ(inventory::KSUIDString(0xFFFFFFFF, Bytes(0xFF)), "aWgEPTl1tmebfsQzFP4bxwgy80V");
  const std::array<uint8_t, 16> payload = {0xB5, 0xA1, 0xCD, 0x34, 0xB5, 0xF9, 0x9D, 0x11,
                                           0x54, 0xFB, 0x68, 0x53, 0x34, 0x5C, 0x97, 0x35};
  EXPECT_EQ(inventory::KSUIDString(107608047, payload), "0ujtsYcgvSTl8PAuAdqWYSMnLOv");
}

TEST(KSUID, NewIdsAreDistinctBase62AndOrderedByTime) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Seconds since kKSUIDEpoch, cut to the 32 bits KSUIDString takes; it is read before any id is
  // made, so it gives the lower bound for every id below.
  const auto ts = static_cast<uint32_t>(now - inventory::kKSUIDEpoch);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = inventory::NewKSUID();
    ASSERT_TRUE(id) << id.error().Message();
    ASSERT_EQ(id->size(), 27u);
    for (char c : *id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *id;
    // The time part sorts first: the id lies between the smallest id of this second and the
    // largest of a few seconds later.
    EXPECT_LE(inventory::KSUIDString(ts, Bytes(0)), *id);
    // Five seconds of slack let a slow run that crosses second boundaries still pass.
    EXPECT_GE(inventory::KSUIDString(ts + 5, Bytes(0xFF)), *id);
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
