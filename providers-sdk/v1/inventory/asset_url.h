// The asset URL tree: each branch names a key, and each value of that key leads to a child
// branch ("*" standing for any value). A chain of key=value steps is walked down the tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory.vt.h"
#include "utils/error.h"

namespace inventory {

using brastel::providers::v1::AssetUrlBranch;

// The values a step may take (besides "*").
inline constexpr std::string_view kAssetUrlValuePattern = "^[A-Za-z0-9_ .-]+$";
inline constexpr size_t kMaxAssetUrlValueLen = 200;
inline constexpr size_t kMaxAssetUrlChainLen = 100;

struct KV {
  std::string Key;
  std::string Value;
};
using AssetUrlChain = std::vector<KV>;

// A value of at most 200 bytes, not empty, "*" or matching kAssetUrlValuePattern.
utils::Error validateValue(std::string_view value);

struct FoundPath {
  AssetUrlBranch* branch = nullptr;  // inside the tree walked; not owned
  std::string value;                 // the last step's value
};

// Walks `chain` from `root`: each step's key must be the current branch's key and its value
// valid; the last step answers the current branch, earlier ones descend to the child under the
// value (or under "*"). An empty chain answers the root and an empty value.
utils::Expected<FoundPath> FindPath(AssetUrlBranch& root, const AssetUrlChain& chain);

}  // namespace inventory
