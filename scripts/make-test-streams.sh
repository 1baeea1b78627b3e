#!/usr/bin/env bash
# Makes the small elementary streams the bitstream tests read, with the frame boundaries that
# ffprobe reports for each one (<stream>.packets: "size,pos" per packet, in stream order).
#   scripts/make-test-streams.sh                 small streams into tests/data/streams/
#   scripts/make-test-streams.sh --bench DIR     720p-class streams for the benchmarks into DIR
#   scripts/make-test-streams.sh --long DIR N    a 720p H.264 stream of N frames into DIR
#                                                (long_720p_N.264), for the memory script
# Needs ffmpeg, ffprobe and x264 (scripts/install-deps.sh). Output is deterministic for a given
# tool version: every encoder runs single-threaded.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=small
out="$root/tests/data/streams"
if [ "${1:-}" = "--bench" ]; then
  mode=bench
  out=${2:?usage: make-test-streams.sh --bench DIR}
elif [ "${1:-}" = "--long" ]; then
  mode=long
  out=${2:?usage: make-test-streams.sh --long DIR FRAMES}
  frames=${3:?usage: make-test-streams.sh --long DIR FRAMES}
fi
mkdir -p "$out"
for tool in ffmpeg ffprobe x264; do
  command -v "$tool" >/dev/null || { echo "make-test-streams: $tool missing (run scripts/install-deps.sh)"; exit 1; }
done

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# raw_yuv SIZE FRAMES: a synthetic test pattern as raw 4:2:0 on standard output.
raw_yuv() {
  "${ff[@]}" -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$2" -pix_fmt yuv420p -f rawvideo -
}

# packets FILE FORMAT: the demuxer's packet list beside the stream.
packets() {
  ffprobe -v error -f "$2" -show_entries packet=pos,size -of csv=p=0 "$1" > "$1.packets"
}

# h264 NAME SIZE FRAMES X264-OPTIONS...
h264() {
  local name=$1 size=$2 frames=$3
  shift 3
  raw_yuv "$size" "$frames" | x264 --quiet --no-progress --threads 1 --demuxer raw \
    --input-res "$size" --fps 25 "$@" -o "$out/$name.264" - 2>/dev/null
  packets "$out/$name.264" h264
}

if [ "$mode" = small ]; then
  s=176x144
  h264 h264_default     $s 30
  h264 h264_slices      $s 24 --slices 4
  h264 h264_bframes     $s 30 --bframes 3 --b-pyramid normal --b-adapt 2
  h264 h264_aud         $s 24 --aud
  h264 h264_hrd         $s 24 --nal-hrd vbr --vbv-bufsize 600 --vbv-maxrate 400 --bitrate 300 --pic-struct
  h264 h264_framepack   $s 20 --frame-packing 3
  h264 h264_interlaced  $s 20 --tff --pic-struct
  # Chroma sited top left (VUI chroma_sample_loc_type 2), for the decode command's Y4M header.
  h264 h264_chromaloc_topleft $s 10 --chromaloc 2
  # MPEG-4 Part 2 with B-frames, headers once in front of the first picture.
  raw_yuv $s 30 | "${ff[@]}" -f rawvideo -pix_fmt yuv420p -s $s -r 25 -i - -c:v mpeg4 -bf 2 -g 12 \
    -q:v 6 -threads 1 -f m4v "$out/mpeg4_bframes.m4v"
  packets "$out/mpeg4_bframes.m4v" m4v
  # MPEG-4 with the stream headers repeated in front of every key frame.
  raw_yuv $s 30 | "${ff[@]}" -f rawvideo -pix_fmt yuv420p -s $s -r 25 -i - -c:v mpeg4 -bf 2 -g 10 \
    -q:v 6 -threads 1 -flags +global_header -bsf:v dump_extra -f m4v "$out/mpeg4_vol_repeat.m4v"
  packets "$out/mpeg4_vol_repeat.m4v" m4v
  raw_yuv $s 30 | "${ff[@]}" -f rawvideo -pix_fmt yuv420p -s $s -r 25 -i - -c:v h263 -g 12 \
    -q:v 6 -threads 1 -f h263 "$out/h263.263"
  packets "$out/h263.263" h263
elif [ "$mode" = long ]; then
  # A fixed quantiser keeps the bytes per frame about even, so the file grows with the frames.
  h264 "long_720p_$frames" 1280x720 "$frames" --qp 14 --preset veryfast
else
  s=1280x720
  h264 bench_720p       $s 60 --bitrate 6000 --threads 1
  raw_yuv $s 60 | "${ff[@]}" -f rawvideo -pix_fmt yuv420p -s $s -r 25 -i - -c:v mpeg4 -bf 2 -g 12 \
    -b:v 6M -threads 1 -f m4v "$out/bench_720p.m4v"
  # H.263 has no 1280x720 picture format, and 16CIF (1408x1152) is beyond the 720p core: 4CIF
  # (704x576) is the largest of its sizes the core decodes.
  s=704x576
  raw_yuv $s 60 | "${ff[@]}" -f rawvideo -pix_fmt yuv420p -s $s -r 25 -i - -c:v h263 \
    -g 12 -b:v 6M -threads 1 -f h263 "$out/bench_704x576.263"
fi
echo "make-test-streams: wrote $out"
