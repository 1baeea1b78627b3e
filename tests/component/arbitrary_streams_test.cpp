// The default input mode against frame mode on every real stream the project ships: the frames
// the driver receives when the client slices the stream arbitrarily equal those it receives
// when the client sends one frame (demuxer packet) per buffer, apart from the differences that
// are part of the framing:
//  - H.264: an access-unit delimiter travels at the tail of the access unit before it, and
//    every start code is written with four bytes;
//  - MPEG-4: frame mode holds the stream's first buffer back and sends it in front of the
//    second, while the framer sends the first frame (headers and first picture) on its own.
// Timestamps are compared where every frame's start code and the byte after it arrive in a
// buffer timed as its packet: in buffers of at most five bytes, and one packet per buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <tuple>
#include <string>
#include <vector>

#include "tests/bitstream/framing_streams.h"
#include "tests/component/arbitrary_fixture.h"

namespace {

using namespace harlow::test;
using bytes = std::vector<uint8_t>;

constexpr int64_t kInterval = 40000;  // microseconds between packets
constexpr size_t kWhole = 0;          // one buffer for the whole stream
constexpr size_t kPackets = 1u << 30;  // one buffer per demuxer packet

struct stream_file {
  const char* name;
  const char* component;
  codec_type codec;
};

const stream_file kFiles[] = {
    {"h264_aud.264", "OMX.vexa.video.decoder.avc", CODEC_TYPE_H264},
    {"h264_bframes.264", "OMX.vexa.video.decoder.avc", CODEC_TYPE_H264},
    {"h264_default.264", "OMX.vexa.video.decoder.avc", CODEC_TYPE_H264},
    {"h264_framepack.264", "OMX.vexa.video.decoder.avc", CODEC_TYPE_H264},
    {"h264_hrd.264", "OMX.vexa.video.decoder.avc", CODEC_TYPE_H264},
    {"h264_interlaced.264", "OMX.vexa.video.decoder.avc", CODEC_TYPE_H264},
    {"h264_slices.264", "OMX.vexa.video.decoder.avc", CODEC_TYPE_H264},
    {"mpeg4_bframes.m4v", "OMX.vexa.video.decoder.mpeg4", CODEC_TYPE_MPEG4},
    {"mpeg4_vol_repeat.m4v", "OMX.vexa.video.decoder.mpeg4", CODEC_TYPE_MPEG4},
    {"h263.263", "OMX.vexa.video.decoder.h263", CODEC_TYPE_H263},
};

const size_t kChunks[] = {1, 2, 3, 4, 5, 188, 4096, 65536, kWhole, kPackets};

// The stream's packets as frame mode sends them: packet k timed k * kInterval, the last one
// ending the stream.
struct packetised {
  bytes data;
  std::vector<size_t> starts;  // stream offset of each packet
  std::vector<client_buffer> packets;
};

packetised packetise(const char* name) {
  packetised p;
  p.data = framing_test::read_stream(name);
  p.starts = framing_test::packet_positions(name);
  for (size_t k = 0; k < p.starts.size(); ++k) {
    const size_t end = k + 1 < p.starts.size() ? p.starts[k + 1] : p.data.size();
    client_buffer b;
    b.data = slice(p.data, p.starts[k], end - p.starts[k]);
    b.timestamp = static_cast<int64_t>(k) * kInterval;
    p.packets.push_back(std::move(b));
  }
  if (!p.packets.empty()) p.packets.back().flags = OMX_BUFFERFLAG_EOS;
  return p;
}

// The stream in buffers of `chunk` bytes, each timed as the packet that holds its last byte.
std::vector<client_buffer> sliced(const packetised& p, size_t chunk) {
  if (chunk == kPackets) return p.packets;
  auto out = chunked(p.data, chunk, [&](size_t, size_t at, size_t n) {
    const size_t last = at + n - 1;
    const size_t k = static_cast<size_t>(
        std::upper_bound(p.starts.begin(), p.starts.end(), last) - p.starts.begin() - 1);
    return static_cast<int64_t>(k) * kInterval;
  });
  out.back().flags = OMX_BUFFERFLAG_EOS;
  return out;
}

// One NAL unit of a frame without its start code and trailing zero bytes.
struct nal_of_frame {
  bytes payload;
  size_t frame;
};

std::vector<nal_of_frame> nal_units(const std::vector<driver_frame>& frames) {
  std::vector<nal_of_frame> out;
  for (size_t f = 0; f < frames.size(); ++f) {
    for (const framing_test::nal& n : framing_test::split_nal_units(frames[f].data)) {
      bytes payload = n.payload;
      while (!payload.empty() && payload.back() == 0) payload.pop_back();
      out.push_back({payload, f});
    }
  }
  return out;
}

// The start-code units of MPEG-4 frames (code 00 00 01 dropped), each with its frame.
std::vector<nal_of_frame> mpeg4_units(const std::vector<driver_frame>& frames) {
  std::vector<nal_of_frame> out;
  for (size_t f = 0; f < frames.size(); ++f) {
    const bytes& d = frames[f].data;
    size_t start = 0;
    for (size_t i = 0; i + 3 <= d.size(); ++i) {
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && i != 0) {
        out.push_back({bytes(d.begin() + static_cast<long>(start), d.begin() + static_cast<long>(i)), f});
        start = i;
      }
    }
    out.push_back({bytes(d.begin() + static_cast<long>(start), d.end()), f});
    for (size_t k = out.size(); k-- > 0 && out[k].frame == f;) {
      bytes& u = out[k].payload;
      if (u.size() >= 3 && u[0] == 0 && u[1] == 0 && u[2] == 1) u.erase(u.begin(), u.begin() + 3);
    }
  }
  return out;
}

// A frame compared by its content only: H.264 as NAL units with every delimiter moved to the
// access unit it announces.
struct normal_frame {
  std::vector<bytes> units;  // H.264 NAL payloads, or the whole frame as one unit
  int64_t timestamp;
  uint32_t flags;
  bool operator==(const normal_frame& o) const {
    return units == o.units && timestamp == o.timestamp && flags == o.flags;
  }
};

std::vector<normal_frame> normalise(const std::vector<driver_frame>& frames, codec_type codec,
                                    bool merge_first_two) {
  std::vector<driver_frame> in = frames;
  if (merge_first_two && in.size() >= 2) {
    in[1].data.insert(in[1].data.begin(), in[0].data.begin(), in[0].data.end());
    in.erase(in.begin());
  }
  std::vector<normal_frame> out;
  for (const driver_frame& f : in) out.push_back({{}, f.timestamp, f.flags});
  if (codec == CODEC_TYPE_H263) {
    for (size_t f = 0; f < in.size(); ++f) out[f].units.push_back(in[f].data);
    return out;
  }
  std::vector<nal_of_frame> units =
      codec == CODEC_TYPE_H264 ? nal_units(in) : mpeg4_units(in);
  // H.264 delimiters, and MPEG-4 headers behind a frame's last picture, announce what follows:
  // the run of them at a frame's tail moves to the head of the next frame.
  auto header = [&](const bytes& u) {
    if (u.empty()) return false;
    return codec == CODEC_TYPE_H264 ? (u[0] & 0x1F) == 9 : u[0] != 0xB6;
  };
  for (size_t i = 0; i < units.size();) {
    size_t end = i;
    while (end < units.size() && units[end].frame == units[i].frame) ++end;
    size_t run = end;
    while (run > i && header(units[run - 1].payload)) --run;
    if (run > i && run < end && end < units.size()) {
      for (size_t k = run; k < end; ++k) units[k].frame = units[end].frame;
    }
    i = end;
  }
  for (const nal_of_frame& u : units) out[u.frame].units.push_back(u.payload);
  // A frame left with nothing once its delimiter moved on is no frame of its own.
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](const normal_frame& f) { return f.units.empty(); }),
            out.end());
  return out;
}

std::string describe(const normal_frame& f) {
  size_t n = 0;
  for (const bytes& u : f.units) n += u.size();
  return std::to_string(f.units.size()) + " units, " + std::to_string(n) + " bytes, ts " +
         std::to_string(f.timestamp) + ", flags " + std::to_string(f.flags);
}

class ArbitraryStreams : public ArbitraryFixture,
                         public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {
 protected:
  std::vector<driver_frame> decode(const stream_file& file, bool arbitrary,
                                   const std::vector<client_buffer>& buffers) {
    start_component(file.component, arbitrary);
    EXPECT_TRUE(send_all(buffers));
    EXPECT_TRUE(wait_eos_frames(1));
    EXPECT_TRUE(wait_all_back());
    auto got = frames();
    to_loaded();
    component_.reset();
    return got;
  }
};

TEST_P(ArbitraryStreams, DriverGetsTheFramesOfFrameMode) {
  const stream_file& file = kFiles[std::get<0>(GetParam())];
  const size_t chunk = kChunks[std::get<1>(GetParam())];
  const packetised p = packetise(file.name);
  ASSERT_FALSE(p.packets.empty()) << file.name;
  const auto frame_mode = normalise(decode(file, false, p.packets), file.codec, false);
  ASSERT_FALSE(HasFailure());
  // Frame mode sends an MPEG-4 first buffer of headers alone in front of the second; one that
  // already holds a picture (a VOP start code) goes on its own.
  const std::vector<uint8_t>& first = p.packets.front().data;
  const uint8_t vop[] = {0, 0, 1, 0xB6};
  const bool first_has_picture =
      std::search(first.begin(), first.end(), std::begin(vop), std::end(vop)) != first.end();
  const auto got = normalise(decode(file, true, sliced(p, chunk)), file.codec,
                             file.codec == CODEC_TYPE_MPEG4 && !first_has_picture);
  ASSERT_FALSE(HasFailure());
  const bool timed = chunk == kPackets || (chunk != kWhole && chunk <= 5);
  ASSERT_EQ(got.size(), frame_mode.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].units, frame_mode[i].units)
        << "frame " << i << ": " << describe(got[i]) << " against " << describe(frame_mode[i]);
    EXPECT_EQ(got[i].flags, frame_mode[i].flags) << "frame " << i;
    if (timed) {
      EXPECT_EQ(got[i].timestamp, frame_mode[i].timestamp) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    StreamsAndChunks, ArbitraryStreams,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kFiles)),
                       ::testing::Range<size_t>(0, std::size(kChunks))),
    [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
      std::string name = kFiles[std::get<0>(info.param)].name;
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      const size_t chunk = kChunks[std::get<1>(info.param)];
      return name + (chunk == kPackets ? std::string("_packets")
                     : chunk == kWhole  ? std::string("_whole")
                                        : "_chunk" + std::to_string(chunk));
    });

}  // namespace
