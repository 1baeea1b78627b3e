// h264_stream_parser on the real streams: after every SPS and SEI unit the stored values equal
// those FFmpeg's trace_headers reported for that unit (tests/data/traces/, made by
// scripts/make-h264-traces.sh from tests/data/streams/).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/h264_stream_parser.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// Traces and streams both sit below this directory and are paired by file stem, so a new trace
// needs a stream of the same name.
const fs::path kData = HARLOW_TEST_DATA_DIR;

// A file that cannot be opened gives an empty vector and no error, so the caller has to check that
// the file exists first.
bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// NAL units of an Annex B stream, each from its start code (a zero byte before 00 00 01 is taken
// as part of a four-byte code) up to the next one.
std::vector<bytes> split_units(const bytes& s) {
  std::vector<size_t> starts;
  // The bound is written as i + 2 < size because size() - 2 would wrap to a huge value for inputs
  // shorter than two bytes.
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // With 00 00 00 01 at offset 10 the match is at i = 11, and the zero before it moves the
      // start back to 10. With still more zeros, the extra ones stay at the end of the previous
      // unit.
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      // Together with the loop's ++i this steps over the whole three-byte code.
      i += 2;
    }
  }
  std::vector<bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // The last unit runs to the end of the stream. Bytes before the first start code belong to no
    // unit and are dropped.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    units.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
  }
  return units;
}

// Needs at least three bytes, which split_units guarantees. A 1 at index 2 means a three-byte
// code, so the header is at index 3, otherwise at 4. For 00 00 00 01 67 the header 0x67 & 0x1F
// gives 7. A start code with nothing after it gives 0, which the test skips.
uint32_t unit_type(const bytes& u) {
  const size_t header = u[2] == 1 ? 3 : 4;
  return header < u.size() ? u[header] & 0x1Fu : 0;
}

// "name[3]" -> ("name", 3); a key without an index gives -1.
std::pair<std::string, int> split_index(const std::string& key) {
  const size_t open = key.find('[');
  if (open == std::string::npos) return {key, -1};
  // std::stoi stops at the closing bracket, so that needs no stripping. It throws if no number
  // follows the opening one.
  return {key.substr(0, open), std::stoi(key.substr(open + 1))};
}

using getter = std::function<int64_t(const h264_stream_parser&, int)>;

// Looked up by the key with its index removed. Keys without a prefix read the VUI, "bp." the
// buffering period and "pt." the picture timing. The int argument matters only to the two bp.
// arrays; the other getters ignore it. Results widen to int64_t, so signed and unsigned fields
// compare with the trace in the same way.
const std::map<std::string, getter>& vui_getters() {
  static const std::map<std::string, getter> table = {
      {"timing_info_present_flag", [](const h264_stream_parser& p, int) { return p.vui().timing_info_present_flag; }},
      {"num_units_in_tick", [](const h264_stream_parser& p, int) { return p.vui().num_units_in_tick; }},
      {"time_scale", [](const h264_stream_parser& p, int) { return p.vui().time_scale; }},
      {"fixed_frame_rate_flag", [](const h264_stream_parser& p, int) { return p.vui().fixed_frame_rate_flag; }},
      {"nal_hrd_parameters_present_flag",
       [](const h264_stream_parser& p, int) { return p.vui().nal_hrd_parameters_present_flag; }},
      {"vcl_hrd_parameters_present_flag",
       [](const h264_stream_parser& p, int) { return p.vui().vcl_hrd_parameters_present_flag; }},
      {"low_delay_hrd_flag", [](const h264_stream_parser& p, int) { return p.vui().low_delay_hrd_flag; }},
      {"pic_struct_present_flag", [](const h264_stream_parser& p, int) { return p.vui().pic_struct_present_flag; }},
      {"bp.initial_cpb_removal_delay",
       [](const h264_stream_parser& p, int i) { return p.initial_cpb_removal_delays()[i]; }},
      {"bp.initial_cpb_removal_delay_offset",
       [](const h264_stream_parser& p, int i) { return p.initial_cpb_removal_delay_offsets()[i]; }},
      {"pt.cpb_removal_delay", [](const h264_stream_parser& p, int) { return p.pic_timing().cpb_removal_delay; }},
      {"pt.dpb_output_delay", [](const h264_stream_parser& p, int) { return p.pic_timing().dpb_output_delay; }},
      {"pt.pic_struct", [](const h264_stream_parser& p, int) { return p.pic_timing().pic_struct; }},
      {"pt.clock_timestamp_flag", [](const h264_stream_parser& p, int) { return p.pic_timing().clock_timestamp_flag; }},
      {"pt.ct_type", [](const h264_stream_parser& p, int) { return p.pic_timing().ct_type; }},
      {"pt.nuit_field_based_flag", [](const h264_stream_parser& p, int) { return p.pic_timing().nuit_field_based_flag; }},
      {"pt.counting_type", [](const h264_stream_parser& p, int) { return p.pic_timing().counting_type; }},
      {"pt.full_timestamp_flag", [](const h264_stream_parser& p, int) { return p.pic_timing().full_timestamp_flag; }},
      {"pt.discontinuity_flag", [](const h264_stream_parser& p, int) { return p.pic_timing().discontinuity_flag; }},
      {"pt.cnt_dropped_flag", [](const h264_stream_parser& p, int) { return p.pic_timing().cnt_dropped_flag; }},
      {"pt.n_frames", [](const h264_stream_parser& p, int) { return p.pic_timing().n_frames; }},
      {"pt.seconds_value", [](const h264_stream_parser& p, int) { return p.pic_timing().seconds_value; }},
      {"pt.minutes_value", [](const h264_stream_parser& p, int) { return p.pic_timing().minutes_value; }},
      {"pt.hours_value", [](const h264_stream_parser& p, int) { return p.pic_timing().hours_value; }},
      {"pt.time_offset", [](const h264_stream_parser& p, int) { return p.pic_timing().time_offset; }},
  };
  return table;
}

using hrd_getter = std::function<int64_t(const h264_hrd_param&, int)>;

// The getters take the HRD structure rather than the parser, so one table serves both the "nal."
// and the "vcl." keys. bit_rate_value, cpb_size_value and cbr_flag use the index.
const std::map<std::string, hrd_getter>& hrd_getters() {
  static const std::map<std::string, hrd_getter> table = {
      {"cpb_cnt", [](const h264_hrd_param& h, int) { return h.cpb_cnt; }},
      {"bit_rate_scale", [](const h264_hrd_param& h, int) { return h.bit_rate_scale; }},
      {"cpb_size_scale", [](const h264_hrd_param& h, int) { return h.cpb_size_scale; }},
      {"bit_rate_value", [](const h264_hrd_param& h, int i) { return h.bit_rate_value[i]; }},
      {"cpb_size_value", [](const h264_hrd_param& h, int i) { return h.cpb_size_value[i]; }},
      {"cbr_flag", [](const h264_hrd_param& h, int i) { return h.cbr_flag[i]; }},
      {"initial_cpb_removal_delay_length",
       [](const h264_hrd_param& h, int) { return h.initial_cpb_removal_delay_length; }},
      {"cpb_removal_delay_length", [](const h264_hrd_param& h, int) { return h.cpb_removal_delay_length; }},
      {"dpb_output_delay_length", [](const h264_hrd_param& h, int) { return h.dpb_output_delay_length; }},
      {"time_offset_length", [](const h264_hrd_param& h, int) { return h.time_offset_length; }},
  };
  return table;
}

// The eighteen frame-packing fields in syntax order, as the trace names them.
const char* const kFramePackNames[18] = {
    "frame_packing_arrangement_id", "frame_packing_arrangement_cancel_flag",
    "frame_packing_arrangement_type", "quincunx_sampling_flag", "content_interpretation_type",
    "spatial_flipping_flag", "frame0_flipped_flag", "field_views_flag",
    "current_frame_is_frame0_flag", "frame0_self_contained_flag", "frame1_self_contained_flag",
    "frame0_grid_position_x", "frame0_grid_position_y", "frame1_grid_position_x",
    "frame1_grid_position_y", "frame_packing_arrangement_reserved_byte",
    "frame_packing_arrangement_repetition_period", "frame_packing_arrangement_extension_flag"};

// The parser's value for a trace key; nullopt for a key this test does not know.
std::optional<int64_t> stored(h264_stream_parser& p, const std::string& key) {
  auto [name, index] = split_index(key);
  // This check has to come before any getter runs, because the getters index their arrays
  // unchecked. An index out of range is reported as an unknown key and fails the test.
  if (index >= static_cast<int>(H264_MAX_CPB_CNT)) return std::nullopt;
  // A key without an index reads element 0 of an array field.
  const int i = index < 0 ? 0 : index;
  if (auto it = vui_getters().find(name); it != vui_getters().end()) return it->second(p, i);
  // rfind with position 0 can match only at the start of the string, so this is a prefix test.
  if (name.rfind("nal.", 0) == 0 || name.rfind("vcl.", 0) == 0) {
    const h264_hrd_param& h = name[0] == 'n' ? p.vui().nal_hrd_parameters : p.vui().vcl_hrd_parameters;
    // Dropping the four prefix characters leaves the table key: "nal.bit_rate_value[1]" was split
    // into "nal.bit_rate_value" and 1, and reads bit_rate_value[1] of the NAL parameters.
    if (auto it = hrd_getters().find(name.substr(4)); it != hrd_getters().end()) return it->second(h, i);
  }
  if (name.rfind("fp.", 0) == 0) {
    OMX_VEXA_FRAME_PACK_ARRANGEMENT fp{};
    p.get_frame_pack_data(&fp);
    uint32_t fields[18];
    // Copies eighteen consecutive 32-bit values starting at the id. This relies on the structure
    // holding those fields without gaps and in the order of kFramePackNames; a change to either
    // order would compare values under the wrong names.
    std::memcpy(fields, &fp.frame_packing_arrangement_id, sizeof(fields));
    for (int k = 0; k < 18; ++k) {
      if (name.substr(3) == kFramePackNames[k]) return fields[k];
    }
  }
  return std::nullopt;
}

// Units are taken in stream order, and an SPS or SEI unit uses up one trace line. The line's
// key=value pairs are looked up through stored() right after the unit is parsed, before a later
// unit can replace the values.
TEST(H264ParserTraces, StoredValuesEqualTheToolsTrace) {
  const fs::path traces = kData / "traces";
  ASSERT_TRUE(fs::is_directory(traces)) << traces;
  int streams = 0, checked = 0;
  std::map<std::string, int> prefixes;  // which kinds of value the traces covered
  for (const auto& entry : fs::directory_iterator(traces)) {
    if (entry.path().extension() != ".txt") continue;
    const fs::path stream = kData / "streams" / (entry.path().stem().string() + ".264");
    SCOPED_TRACE(stream.string());
    ASSERT_TRUE(fs::exists(stream));
    ++streams;
    std::ifstream in(entry.path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    // One parser serves the whole stream, since the field lengths in buffering period and picture
    // timing SEI come from the SPS parsed before them.
    h264_stream_parser p;
    size_t next = 0;
    for (const bytes& unit : split_units(read_file(stream))) {
      // The unit is offered as SPS (7) and then as SEI (6) whatever its real type. The comparison
      // comes after both calls, so a call with the type that does not match must leave the stored
      // values unchanged.
      p.parse_nal(unit.data(), static_cast<OMX_U32>(unit.size()), 7, true);
      p.parse_nal(unit.data(), static_cast<OMX_U32>(unit.size()), 6, true);
      const uint32_t type = unit_type(unit);
      if (type != 6 && type != 7) continue;
      // Has to stay ahead of the lines[next++] access, which would otherwise run past the end of
      // the vector.
      ASSERT_LT(next, lines.size()) << "more SPS and SEI units than the trace lists";
      SCOPED_TRACE("trace line " + std::to_string(next + 1));
      std::istringstream fields(lines[next++]);
      std::string pair;
      while (fields >> pair) {
        const size_t eq = pair.find('=');
        ASSERT_NE(eq, std::string::npos) << pair;
        const std::string key = pair.substr(0, eq);
        // Parsed as 64 bits so that 32-bit unsigned values above 2147483647 fit.
        const int64_t want = std::stoll(pair.substr(eq + 1));
        // The plain "nal" key holds the unit type, not a parser value. Comparing it shows at once
        // when lines and units have slipped out of step.
        if (key == "nal") {
          ASSERT_EQ(want, type);
          continue;
        }
        const std::optional<int64_t> got = stored(p, key);
        ASSERT_TRUE(got.has_value()) << "unknown trace key " << key;
        EXPECT_EQ(*got, want) << key;
        ++checked;
        // Counted under the first three characters, so "pt.n_frames" adds to "pt.".
        ++prefixes[key.substr(0, 3)];
      }
    }
    EXPECT_EQ(next, lines.size()) << "the trace lists units the stream does not hold";
  }
  // Without these two checks an empty trace directory would pass, as the loops would compare
  // nothing.
  EXPECT_GT(streams, 0);
  EXPECT_GT(checked, 0);
  // The shared streams carry HRD, buffering periods, picture timing and frame packing.
  for (const char* kind : {"nal", "bp.", "pt.", "fp."}) EXPECT_GT(prefixes[kind], 0) << kind;
}

}  // namespace
