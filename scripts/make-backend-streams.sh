#!/usr/bin/env bash
# Makes the small clips the emulator's libavcodec backend tests decode, into tests/data/backend/:
#   divx_bframes.avi   MPEG-4 Part 2 with B-frames in AVI, tagged DIVX
#   h264_150x90.264    H.264 with B-frames at a size that is no multiple of 16 (cropped)
#   h264_1920x1080.264 three H.264 frames larger than the 720p hardware decodes
# Needs ffmpeg and x264 (scripts/install-deps.sh). Output is deterministic for a given tool
# version: every encoder runs single-threaded.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/tests/data/backend"
mkdir -p "$out"
for tool in ffmpeg x264; do
  command -v "$tool" >/dev/null || { echo "make-backend-streams: $tool missing (run scripts/install-deps.sh)"; exit 1; }
done

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# raw_yuv SIZE FRAMES: a synthetic test pattern as raw 4:2:0 on standard output.
raw_yuv() {
  "${ff[@]}" -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$2" -pix_fmt yuv420p -f rawvideo -
}

raw_yuv 160x96 24 | "${ff[@]}" -f rawvideo -pix_fmt yuv420p -s 160x96 -r 25 -i - -c:v mpeg4 \
  -vtag DIVX -bf 2 -g 12 -q:v 6 -threads 1 -f avi "$out/divx_bframes.avi"
raw_yuv 150x90 16 | x264 --quiet --no-progress --threads 1 --demuxer raw --input-res 150x90 \
  --fps 25 --bframes 2 --keyint 8 -o "$out/h264_150x90.264" - 2>/dev/null
raw_yuv 1920x1080 3 | x264 --quiet --no-progress --threads 1 --demuxer raw --input-res 1920x1080 \
  --fps 25 --bframes 0 --keyint 8 --crf 45 -o "$out/h264_1920x1080.264" - 2>/dev/null
echo "make-backend-streams: wrote $out"
