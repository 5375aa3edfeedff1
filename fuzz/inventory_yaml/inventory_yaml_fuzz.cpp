// Input: inventory text. Whatever it holds, reading ends with an inventory or with an error, in
// bounded time; nothing aborts, however its aliases, documents and nesting are arranged. Small
// limits make the refusals for size reachable from small inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "providers-sdk/v1/inventory/inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  inventory::FromYAMLOptions opts;
  opts.maxExpanded = size_t{1} << 20;
  opts.memoryBase = size_t{4} << 20;
  auto inv = inventory::FromYAML(text, opts);
  if (!inv && inv.error().Message().empty()) std::abort();
  return 0;
}
