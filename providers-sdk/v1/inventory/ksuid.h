// K-sortable unique ids: 20 bytes (a 32-bit big-endian count of seconds since the id epoch,
// then 16 random bytes) written as 27 base62 characters ("0-9A-Za-z"), so that the texts of
// ids made in different seconds sort by time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "utils/error.h"

namespace inventory {

// The id epoch, in Unix seconds (2014-05-13T16:53:20Z).
inline constexpr int64_t kKSUIDEpoch = 1400000000;

// The 27-character text of a new id for the current time, with payload bytes from the
// system's cryptographic random source. Fails only when that source fails.
utils::Expected<std::string> NewKSUID();

// The 27-character text of the id made of `timestamp` (seconds since kKSUIDEpoch) and `payload`.
std::string KSUIDString(uint32_t timestamp, const std::array<uint8_t, 16>& payload);

}  // namespace inventory
