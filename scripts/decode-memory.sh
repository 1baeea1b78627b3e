#!/usr/bin/env bash
# Maximum resident memory of the decode command for a raw 720p H.264 stream and one ten times as
# long, on every input road: the default input in 65536-byte and 188-byte buffers, and one frame
# per buffer. The stream is read as it is handed over, so the figures of the two streams should
# stay close whatever their length.
#   scripts/decode-memory.sh [FRAMES]   frames of the short stream (default 100)
# The streams are made once into build/memory/streams with scripts/make-test-streams.sh.
# HARLOW_DECODE names a harlow-decode to measure instead of the one this script builds in
# build/memory; HARLOW_JOBS limits build parallelism (default: all processors).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/memory"
frames=${1:-100}
jobs=${HARLOW_JOBS:-$(nproc)}
case $frames in ''|*[!0-9]*|0) echo "usage: decode-memory.sh [FRAMES]" >&2; exit 2 ;; esac
[ -x /usr/bin/time ] || { echo "decode-memory: /usr/bin/time missing (run scripts/install-deps.sh)" >&2; exit 1; }

tool=${HARLOW_DECODE:-}
if [ -z "$tool" ]; then
  mkdir -p "$build"
  log="$build/build.log"
  echo "decode-memory: building harlow-decode in $build"
  if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHARLOW_WITH_LIBAV=ON \
           -DHARLOW_BUILD_BENCH=OFF &&
         cmake --build "$build" -j "$jobs" --target harlow-decode; } >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "decode-memory: build failed (full log: $log)" >&2
    exit 1
  fi
  tool="$build/bin/harlow-decode"
fi

streams="$build/streams"
mkdir -p "$streams"
for n in "$frames" $((frames * 10)); do
  [ -s "$streams/long_720p_$n.264" ] || "$root/scripts/make-test-streams.sh" --long "$streams" "$n" >/dev/null
done

printf '%-22s %9s  %-28s %12s\n' stream "MB" road "max RSS MB"
for n in "$frames" $((frames * 10)); do
  stream="$streams/long_720p_$n.264"
  size=$(stat -c %s "$stream")
  for road in "" "--chunk 188" "--frame-mode"; do
    # The pictures go nowhere: only the tool's own memory is of interest.
    # shellcheck disable=SC2086
    if ! /usr/bin/time -f %M -o "$build/rss" "$tool" "$stream" -o /dev/null $road \
           >/dev/null 2>"$build/decode.err"; then
      cat "$build/decode.err" >&2
      echo "decode-memory: decoding $stream ${road:-(default road)} failed" >&2
      exit 1
    fi
    awk -v name="$(basename "$stream")" -v size="$size" -v road="${road:-default, 65536-byte buffers}" \
      '{ printf "%-22s %9.1f  %-28s %12.1f\n", name, size / 1048576, road, $1 / 1024 }' "$build/rss"
  done
done
