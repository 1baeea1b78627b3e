#!/usr/bin/env bash
# Makes the sample clip that scripts/decode-sample.sh decodes: samples/testsrc-320x240.mp4, two
# seconds of ffmpeg's synthetic test pattern as H.264 with B-frames in MP4 (avcC configuration,
# length-prefixed samples), at a size other than the component's initial 1280x720 so that the
# decode runs the output port reconfiguration. Needs ffmpeg with libx264
# (scripts/install-deps.sh). The encoder runs single-threaded, so the output is deterministic
# for a given tool version.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/samples/testsrc-320x240.mp4"
command -v ffmpeg >/dev/null || { echo "make-sample: ffmpeg missing (run scripts/install-deps.sh)"; exit 1; }
mkdir -p "$(dirname "$out")"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=25" \
  -frames:v 50 -pix_fmt yuv420p -c:v libx264 -preset medium -crf 26 -bf 3 -g 25 \
  -x264-params threads=1 -threads 1 -map_metadata -1 -fflags +bitexact -movflags +faststart \
  "$out"
echo "make-sample: wrote $out ($(stat -c %s "$out") bytes)"
