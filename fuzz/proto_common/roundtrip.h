// The check every codec fuzz target runs on its input: decode it; a failure must carry one of the
// codec's error texts; a success must re-encode to exactly SizeVT bytes, decode again, and give
// the same encoding a second time (also from a deep copy). Deep nesting must end in the depth
// error, which it does by construction here: any crash or sanitizer report is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace wirefuzz {

[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "codec fuzz check failed: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The texts the decoder may give: its generic ones and the per-message ones ("proto: <Msg>: ...",
// "proto: wrong wireType = ..."), which all start with "proto: ".
inline void CheckErrorText(const utils::Error& err) {
  const std::string text = err.Message();
  if (text == "unexpected EOF") return;
  if (text.rfind("proto: ", 0) == 0 && text.size() > 7) return;
  Fail("unexpected error text:", text);
}

template <class M>
int RoundTrip(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  M m;
  utils::Error err = m.UnmarshalVT(in);
  if (err) {
    CheckErrorText(err);
    return 0;
  }
  const size_t n = m.SizeVT();
  const std::string first = m.MarshalVT();
  if (first.size() != n) Fail("SizeVT differs from the encoding's length");

  // Writing back to front into a larger buffer fills exactly its last n bytes.
  std::string buf(n + 3, '\x5a');
  const int wrote = m.MarshalToSizedBufferVT(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
  if (wrote != static_cast<int>(n) || buf.compare(0, 3, "\x5a\x5a\x5a") != 0 ||
      buf.compare(3, n, first) != 0) {
    Fail("MarshalToSizedBufferVT differs from MarshalVT");
  }

  M again;
  err = again.UnmarshalVT(first);
  if (err) Fail("our own encoding does not decode:", err.Message());
  if (again.SizeVT() != n || again.MarshalVT() != first) Fail("second encoding differs");

  M copy = m.CloneVT();
  if (copy.MarshalVT() != first) Fail("CloneVT encodes differently");
  return 0;
}

}  // namespace wirefuzz
