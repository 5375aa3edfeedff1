#!/usr/bin/env bash
# Refreshes the golden files from a build tree: update-golden.sh [build-dir] (default build).
# Builds the test schema's generated code first, then copies it next to this script.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
cmake --build "$build" --target vttest_proto >/dev/null
rel="${here#"$root"/}"
mkdir -p "$here/golden"
for f in {vtdep,vttest,vtmaps}.vt{,.grpc}.{h,cc}; do
  cp "$build/$rel/gen/$f" "$here/golden/$f"
done
echo "golden files refreshed from $build"
