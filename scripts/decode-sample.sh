#!/usr/bin/env bash
# Installs what the build needs, builds the decode command and decodes the shipped sample clip
# through the IL core and the component (on the emulator where there is no decoder hardware)
# into build/sample.y4m, which any player opens.
#   scripts/decode-sample.sh [INPUT [OUTPUT]]
# HARLOW_JOBS limits build parallelism (default: all processors).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/sample"
input=${1:-$root/samples/testsrc-320x240.mp4}
output=${2:-$root/build/sample.y4m}
jobs=${HARLOW_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"
mkdir -p "$build"
log="$build/build.log"
echo "decode-sample: building harlow-decode in $build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARLOW_WITH_LIBAV=ON &&
       cmake --build "$build" -j "$jobs" --target harlow-decode; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "decode-sample: build failed (full log: $log)" >&2
  exit 1
fi
"$build/bin/harlow-decode" "$input" -o "$output"
