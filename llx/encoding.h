// The byte encodings of single values inside a Primitive's value: the zigzag varint of ints and
// code references, one byte of a bool, the binary64 bytes of a float and the 12 bytes of a time.
// The primitive makers (llx/primitive.h) and the conversions (llx/convert.h) both stand on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/timex.h"

namespace llx {

// Zigzag varint of a signed 64-bit number (1 to 10 bytes).
std::string int2bytes(int64_t v);
// Reads the zigzag varint at the start of b; bytes after it are not read. Empty bytes, bytes
// that end inside the varint and varints longer or larger than 64 bits fail with
// "Failed to read bytes into integer: '<hex>'" and a line break.
utils::Expected<int64_t> bytes2int(std::string_view b);
std::string bool2bytes(bool v);
// True when the first byte is not 00; false without bytes.
bool bytes2bool(std::string_view b);
// The binary64 bit pattern, least significant byte first.
std::string float2bytes(double v);
// Reads the first 8 bytes; fewer fail.
utils::Expected<double> bytes2float(std::string_view b);
// 12 bytes: Unix seconds (signed, rounded down) then nanoseconds (unsigned), both little endian.
std::string time2bytes(const utils::Time& t);
// Reads the first 12 bytes (fewer fail); nanoseconds of a second or more carry into the seconds.
// The time is in the local zone.
utils::Expected<utils::Time> bytes2time(std::string_view b);

}  // namespace llx
