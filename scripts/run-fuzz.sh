#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for a short, bounded time on its seed corpus.
# FUZZ_SECONDS (default 20) sets the time per target; a longer run by hand:
#   FUZZ_SECONDS=3600 scripts/run-fuzz.sh build/fuzz
set -euo pipefail
dir=${1:?usage: run-fuzz.sh BUILD_DIR}
secs=${FUZZ_SECONDS:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$dir"/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzz: no fuzz targets in $dir/bin"
  exit 1
fi
for t in "${targets[@]}"; do
  name=$(basename "$t")
  seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "run-fuzz: $name for ${secs}s"
  "$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" \
    >"$dir/$name.log" 2>&1 || { tail -n 60 "$dir/$name.log"; rm -rf "$work"; exit 1; }
  grep -E '^stat::number_of_executed_units' "$dir/$name.log" || true
  rm -rf "$work"
done
echo "run-fuzz: all targets clean"
