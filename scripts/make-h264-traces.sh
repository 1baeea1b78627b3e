#!/usr/bin/env bash
# Writes the SPS, VUI, HRD and SEI values that FFmpeg's trace_headers reports for every H.264
# stream in tests/data/streams/ into tests/data/traces/<stream>.txt, the expected values of the
# stream parser's tests. The streams themselves come from scripts/make-test-streams.sh.
#
# Trace format: one line per SPS or SEI NAL unit, in stream order, of space-separated key=value
# pairs. "nal=7" or "nal=6" comes first; then the values the unit carries, named as the parser
# stores them (HRD entries already +1, "nal." and "vcl." for the two HRD records, the
# buffering-period arrays by index, the last clock timestamp's fields without an index).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
streams="$root/tests/data/streams"
traces="$root/tests/data/traces"
mkdir -p "$traces"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Turns a trace_headers log into the trace format above. FFmpeg prints a frame-packing SEI only
# as payload bytes; those bytes are decoded here field by field (D.1.25).
cat >"$tmp/values.py" <<'EOF'
import re
import sys

NAL_TITLES = {"Sequence Parameter Set", "Picture Parameter Set", "Supplemental Enhancement Information",
              "Access Unit Delimiter", "Slice Header", "End of Sequence", "End of Stream",
              "Filler Data", "Sequence Parameter Set Extension", "Prefix NAL unit",
              "Subset Sequence Parameter Set"}
VALUE = re.compile(r"^\d+\s+(\S+)\s+[01]+ = (-?\d+)$")
PLUS1 = {"cpb_cnt_minus1": "cpb_cnt", "initial_cpb_removal_delay_length_minus1":
         "initial_cpb_removal_delay_length", "cpb_removal_delay_length_minus1":
         "cpb_removal_delay_length", "dpb_output_delay_length_minus1": "dpb_output_delay_length"}
PLAIN_HRD = {"bit_rate_scale", "cpb_size_scale", "time_offset_length"}
PLAIN_VUI = {"timing_info_present_flag", "num_units_in_tick", "time_scale", "fixed_frame_rate_flag",
             "low_delay_hrd_flag", "pic_struct_present_flag"}
CLOCK = {"clock_timestamp_flag", "ct_type", "nuit_field_based_flag", "counting_type",
         "full_timestamp_flag", "discontinuity_flag", "cnt_dropped_flag", "n_frames",
         "seconds_value", "minutes_value", "hours_value", "time_offset"}


def frame_packing(payload):
    bits = "".join(format(b, "08b") for b in payload)
    pos = [0]

    def u(n):
        v = int(bits[pos[0]:pos[0] + n] or "0", 2)
        pos[0] += n
        return v

    def ue():
        zeros = 0
        while u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + u(zeros)

    f = {"frame_packing_arrangement_id": ue(), "frame_packing_arrangement_cancel_flag": u(1)}
    if not f["frame_packing_arrangement_cancel_flag"]:
        f["frame_packing_arrangement_type"] = u(7)
        f["quincunx_sampling_flag"] = u(1)
        f["content_interpretation_type"] = u(6)
        for name in ("spatial_flipping_flag", "frame0_flipped_flag", "field_views_flag",
                     "current_frame_is_frame0_flag", "frame0_self_contained_flag",
                     "frame1_self_contained_flag"):
            f[name] = u(1)
        if not f["quincunx_sampling_flag"] and f["frame_packing_arrangement_type"] != 5:
            for name in ("frame0_grid_position_x", "frame0_grid_position_y",
                         "frame1_grid_position_x", "frame1_grid_position_y"):
                f[name] = u(4)
        f["frame_packing_arrangement_reserved_byte"] = u(8)
        f["frame_packing_arrangement_repetition_period"] = ue()
    f["frame_packing_arrangement_extension_flag"] = u(1)
    return {"fp." + k: v for k, v in f.items()}


units, unit, kind, message, prefix = [], None, None, None, ""
payload_type, payload = 0, []


def close_payload():
    global payload
    if unit is not None and payload_type == 45 and payload:
        unit.update(frame_packing(payload))
    payload = []


started = False
for raw in sys.stdin:
    line = re.sub(r"^\[trace_headers @ [^]]*\] ", "", raw.rstrip("\n"))
    if line.startswith("Packet:"):
        started = True
        continue
    if not started:
        continue
    m = VALUE.match(line)
    if not m:
        title = line.strip()
        if title in NAL_TITLES:
            close_payload()
            kind, message, prefix = None, None, ""
            if title == "Sequence Parameter Set":
                kind = "sps"
                unit = {"nal": 7, "timing_info_present_flag": 0, "nal_hrd_parameters_present_flag": 0,
                        "vcl_hrd_parameters_present_flag": 0, "pic_struct_present_flag": 0}
                units.append(unit)
            elif title == "Supplemental Enhancement Information":
                kind, payload_type = "sei", 0
                unit = {"nal": 6}
                units.append(unit)
        elif kind == "sei":
            message = title
        continue
    name, value = m.group(1), int(m.group(2))
    base = re.sub(r"\[\d+\]$", "", name)
    index = name[len(base):]
    if kind == "sps":
        if name in ("nal_hrd_parameters_present_flag", "vcl_hrd_parameters_present_flag"):
            unit[name] = value
            prefix = name[:3] + "."
        elif base in PLUS1:
            unit[prefix + PLUS1[base]] = value + 1
        elif base in ("bit_rate_value_minus1", "cpb_size_value_minus1"):
            unit[prefix + base[:-len("_minus1")] + index] = value + 1
        elif base == "cbr_flag":
            unit[prefix + "cbr_flag" + index] = value
        elif base in PLAIN_HRD and prefix:
            unit[prefix + base] = value
        elif base in PLAIN_VUI:
            unit[base] = value
    elif kind == "sei":
        if base == "last_payload_type_byte":
            close_payload()
            payload_type, message = value, None
        elif base == "payload_byte":
            payload.append(value)
        elif message == "Buffering Period" and base in ("initial_cpb_removal_delay",
                                                        "initial_cpb_removal_delay_offset"):
            unit["bp." + name] = value
        elif message == "Picture Timing":
            if base in ("cpb_removal_delay", "dpb_output_delay", "pic_struct"):
                unit["pt." + base] = value
            elif base in CLOCK:
                if base == "clock_timestamp_flag" and value:
                    for v in ("seconds_value", "minutes_value", "hours_value"):
                        unit["pt." + v] = 0
                unit["pt." + base] = value
close_payload()
for u in units:
    print(" ".join(f"{k}={v}" for k, v in u.items()))
EOF

shopt -s nullglob
for s in "$streams"/*.264 "$streams"/*.h264; do
  name=$(basename "$s")
  ffmpeg -nostdin -hide_banner -i "$s" -c copy -bsf:v trace_headers -f null - 2>&1 |
    python3 "$tmp/values.py" >"$traces/${name%.*}.txt"
  echo "make-h264-traces: $name: $(wc -l <"$traces/${name%.*}.txt") units"
done

# Seed corpus of the parse_nal fuzz target: per stream, its SPS and SEI units behind a control
# byte (emulation removal on, a mixed timestamp pattern), and once more with bare-VUI reading on.
corpus="$root/tests/fuzz/corpus/parse_nal"
mkdir -p "$corpus"
cat >"$tmp/seeds.py" <<'EOF2'
import sys
path, out = sys.argv[1], sys.argv[2]
s = open(path, "rb").read()
starts = [i for i in range(len(s) - 2) if s[i] == 0 and s[i + 1] == 0 and s[i + 2] == 1]
units = [s[a:b] for a, b in zip(starts, starts[1:] + [len(s)])]
keep = [u for u in units if len(u) > 3 and (u[3] & 0x1F) in (6, 7)]
body = b"".join(keep)[:4096]
open(out + ".seed", "wb").write(bytes([0x01 | (0x2D << 2)]) + body)
open(out + ".vui.seed", "wb").write(bytes([0x03 | (0x15 << 2)]) + body)
EOF2
for s in "$streams"/*.264 "$streams"/*.h264; do
  name=$(basename "$s")
  python3 "$tmp/seeds.py" "$s" "$corpus/${name%.*}"
done
echo "make-h264-traces: $(ls "$corpus" | wc -l) parse_nal seeds"
