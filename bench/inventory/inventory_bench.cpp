// Reads inventories with the YAML reader and reports its peak heap (the bytes of every block live
// at once, as malloc sizes them, counted by this binary's operator new, yaml-cpp's included) per
// byte of text. vq reads a file of up to 64 MiB; its peak before the first device is asked must
// stay within 100 bytes per byte of the file and 128 MB.
//
// BM_ReadInventory/0 reads 1,000 ordinary assets. BM_ReadInventory/1 reads tiny assets,
// `[{id: abcd}, ...]`, each 11 bytes of text and some 600 bytes of record: 3.3 million of them, as
// many as the 32 MiB the document may expand to admits, after comment lines that fill the file to
// the cap. (`[{},{},...]` makes larger records still and is refused; a flow list of one-character
// texts `[a,a,...]` after its key costs about a third of this per byte.)
// BM_ReadInventory/2 reads, at the cap, the longest flow list the reader admits where the parser
// holds it whole until its end (one that may be a key: here an asset written `- {...}` in a block
// list): eleven million one-character entries, some 130 bytes of the parser's tokens each two
// bytes, after comment lines that fill the file.
// BM_ReadInventory/3 reads the costliest shape found to be refused, at the cap: one flow mapping of
// one-character keys, `{a,a,...}`, which the parser holds whole at some 180 bytes a byte until the
// reader's count of it reaches the memory allowed. Its peak is reported with the refusal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "providers-sdk/v1/inventory/inventory.h"
#include "tests/support/counting_heap.h"

namespace {

constexpr size_t kCap = size_t{64} << 20;  // vq's cap on an inventory file

std::string ordinary(int assets) {
  std::string t = "metadata:\n  name: branch-offices\nspec:\n  assets:\n";
  for (int i = 0; i < assets; ++i) {
    const std::string n = std::to_string(i);
    t += "    - name: fw-" + n + "\n      labels: {site: site-" + std::to_string(i % 50) +
         ", role: edge}\n      connections:\n        - type: fortios\n          host: 192.0.2." +
         std::to_string(i % 250) + "\n          port: 8443\n          credentials:\n            - secret_id: fw-" + n +
         "-token\n";
  }
  return t;
}

// Comment lines before `doc`, up to the cap.
std::string filledToTheCap(const std::string& doc) {
  const std::string comment = "# " + std::string(77, '-') + "\n";
  std::string t;
  t.reserve(kCap);
  while (t.size() + comment.size() + doc.size() <= kCap) t += comment;
  return t + doc;
}

std::string tinyAssetsAtTheCap() {
  std::string assets = "spec:\n  assets: [{id: abcd}";
  assets.reserve(36 << 20);
  for (int i = 1; i < 3300000; ++i) assets += ",{id: abcd}";
  return filledToTheCap(assets + "]\n");
}

std::string heldFlowListAtTheCap() {
  std::string list = "spec:\n  assets:\n    - {name: x, platform_ids: [a";
  list.reserve(22 << 20);
  for (int i = 1; i < 11000000; ++i) list += ",a";
  return filledToTheCap(list + "]}\n");
}

std::string flowMappingAtTheCap() {
  std::string t = "{a";
  t.reserve(kCap);
  while (t.size() + 4 <= kCap) t += ",a";
  return t + "}\n";
}

void BM_ReadInventory(benchmark::State& state) {
  static const char* kNames[] = {"1,000 ordinary assets", "[{id: abcd}, ...] at 64 MiB",
                                 "- {platform_ids: [a,a,...]} held whole, at 64 MiB",
                                 "{a,a,...} at 64 MiB, refused"};
  const bool refused = state.range(0) == 3;
  const std::string text = state.range(0) == 0   ? ordinary(1000)
                           : state.range(0) == 1 ? tinyAssetsAtTheCap()
                           : state.range(0) == 2 ? heldFlowListAtTheCap()
                                                 : flowMappingAtTheCap();
  state.SetLabel(kNames[state.range(0)]);
  size_t most = 0;
  for (auto _ : state) {
    const size_t before = heap::live.load();
    heap::peak.store(before);
    auto inv = inventory::FromYAML(text);
    most = std::max(most, heap::peak.load() - before);
    if (!inv != refused) {
      state.SkipWithError(inv ? "read, not refused" : inv.error().Message().c_str());
      return;
    }
  }
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(most) / 1e6;
  state.counters["peak_per_byte"] = static_cast<double>(most) / static_cast<double>(text.size());
}
BENCHMARK(BM_ReadInventory)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadInventory)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadInventory)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadInventory)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
