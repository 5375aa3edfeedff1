/*
 * Validates step values and walks an asset URL tree along a key=value chain. FindPath checks each
 * step against the current branch, then descends through that branch's Values map, by exact value
 * first and then by "*". It stops at the last step and hands back that branch with the step's
 * value. The value pattern is compiled once and shared.
 */
#include "providers-sdk/v1/inventory/asset_url.h"

#include <re2/re2.h>

namespace inventory {
namespace {

const RE2& AssetUrlValuePattern() {
  static const RE2* re = [] {
    RE2::Options opts;
    opts.set_log_errors(false);
    return new RE2(std::string(kAssetUrlValuePattern), opts);
  }();
  return *re;
}

}  // namespace

utils::Error validateValue(std::string_view value) {
  // Length is tested before emptiness, and the error quotes only the first 100 bytes of the value.
  if (value.size() > kMaxAssetUrlValueLen) {
    return utils::Error::New("asset url branch value is too long: " + std::string(value.substr(0, 100)) + "...");
  }
  if (value.empty()) return utils::Error::New("asset url branch value cannot be empty");
  // "*" is accepted outright because the pattern does not allow it.
  if (value == "*" || RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), AssetUrlValuePattern())) {
    return {};
  }
  return utils::Error::New("asset url branch value '" + std::string(value) +
                           "' must only contain valid characters: " + std::string(kAssetUrlValuePattern));
}

utils::Expected<FoundPath> FindPath(AssetUrlBranch& root, const AssetUrlChain& chain) {
  if (chain.size() > kMaxAssetUrlChainLen) return utils::Error::New("asset url branch path is too long");
  AssetUrlBranch* cur = &root;
  for (size_t i = 0; i < chain.size(); ++i) {
    const KV& step = chain[i];
    if (step.Key != cur->Key) {
      return utils::Error::New("asset url path key is invalid (expected '" + cur->Key + "', got '" + step.Key + "')");
    }
    if (auto err = validateValue(step.Value)) return err;
    // The last step never descends. With root key "os", the chain [{os, linux}] returns the root
    // and "linux", even when Values has no "linux" entry.
    if (i + 1 == chain.size()) return FoundPath{cur, step.Value};

    if (cur->Values.empty()) {
      return utils::Error::New("asset url search ended prematurely, no more keys in this chain");
    }
    auto it = cur->Values.find(step.Value);
    // An exact value wins over the "*" fallback.
    if (it == cur->Values.end()) it = cur->Values.find("*");
    if (it == cur->Values.end()) {
      return utils::Error::New("cannot find asset url branch for '" + step.Key + "=" + step.Value + "'");
    }
    if (!it->second) {
      return utils::Error::New("ran into premature end for asset url branch '" + step.Key + "=" + step.Value + "'");
    }
    cur = it->second.get();
  }
  // Reached only for an empty chain.
  return FoundPath{cur, std::string()};
}

}  // namespace inventory
