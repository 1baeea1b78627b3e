// Buffer accounting of the default input mode under random use (fixed seeds): random slicing
// (empty buffers included), end of stream anywhere, input flushes, and a driver that hands its
// buffers back in random order and only when the client has nothing left to send. Whatever
// happens, every client buffer comes back exactly once and in the order it was given, framing
// never stalls while a client buffer waits and the driver will return an internal buffer, and
// every internal buffer is free again once the port is flushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/bitstream/framing_streams.h"
#include "tests/component/arbitrary_fixture.h"

namespace {

using namespace harlow::test;
using bytes = std::vector<uint8_t>;
using peer = omx_vdec_input_peer;

struct pump_kind {
  const char* component;
  const char* stream;  // under tests/data/streams, or null for the synthetic VC-1 stream
  unsigned nal_length;  // 4: the H.264 stream as length-prefixed units
};

const pump_kind kKinds[] = {
    {"OMX.vexa.video.decoder.avc", "h264_bframes.264", 0},
    {"OMX.vexa.video.decoder.avc", "h264_slices.264", 4},
    {"OMX.vexa.video.decoder.mpeg4", "mpeg4_vol_repeat.m4v", 0},
    {"OMX.vexa.video.decoder.h263", "h263.263", 0},
    {"OMX.vexa.video.decoder.vc1", nullptr, 0},
};

bytes stream_of(const pump_kind& k) {
  if (k.stream == nullptr) return framing_test::make_vc1_stream(40, 300, 11);
  bytes data = framing_test::read_stream(k.stream);
  if (k.nal_length != 0) {
    data = framing_test::to_length_prefixed(framing_test::split_nal_units(data), k.nal_length);
  }
  return data;
}

class ArbitraryAccounting : public ArbitraryFixture,
                            public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ArbitraryAccounting, EveryBufferBackOnceInOrderAndNoInternalBufferLost) {
  const uint32_t seed = GetParam();
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  const pump_kind& kind = kKinds[seed % std::size(kKinds)];
  const bytes stream = stream_of(kind);
  ASSERT_FALSE(stream.empty());
  const uint32_t internal = pick(2, 8);
  prepare_component(kind.component, true, 0, 0, internal);
  if (kind.nal_length != 0) {
    ASSERT_EQ(set_nal_size(*component_, kind.nal_length), OMX_ErrorNone);
  }
  run_component();
  rng_.seed(seed);
  shuffle_returns_ = true;
  hold_driver();

  // Output buffers take the end-of-stream pictures and are kept: at most that many streams end.
  const size_t max_streams = outputs_.size() - 1;
  size_t streams_ended = 0;
  size_t at = 0;
  int64_t ts = 0;
  for (int step = 0; step < 160; ++step) {
    const uint32_t action = pick(0, 99);
    if (action < 4) {
      flush_input();
      at = 0;
      continue;
    }
    if (action < 8) {
      // The client waits: everything it gave must come back without more input.
      ASSERT_TRUE(wait_all_back()) << "seed " << seed << " step " << step;
      continue;
    }
    client_buffer b;
    b.timestamp = (ts += 1000);
    const uint32_t size_kind = pick(0, 9);
    const size_t n = size_kind == 0   ? 0
                     : size_kind < 4 ? pick(1, 5)
                     : size_kind < 8 ? pick(6, 400)
                                     : pick(401, 4096);
    const size_t take = std::min(n, stream.size() - at);
    b.data = slice(stream, at, take);
    at += take;
    const bool end = at == stream.size() || pick(0, 99) < 3;
    if (end && streams_ended < max_streams) {
      b.flags = OMX_BUFFERFLAG_EOS;
      ++streams_ended;
      at = 0;
    } else if (at == stream.size()) {
      at = 0;
    }
    b.offset = pick(0, 3);
    ASSERT_TRUE(send(b)) << "seed " << seed << " step " << step;
  }
  ASSERT_TRUE(wait_all_back()) << "seed " << seed;
  let_driver_go();
  flush_input();

  const auto back = returned();
  ASSERT_EQ(back.size(), sent_.size()) << "seed " << seed;
  for (size_t i = 0; i < back.size(); ++i) {
    ASSERT_EQ(back[i].header, sent_[i]) << "seed " << seed << " buffer " << i;
  }
  // The flush's completion came from the message thread after it had every internal buffer
  // back; it is idle now.
  const auto free_now = peer::free_headers(*component_);
  EXPECT_EQ(free_now.size(), internal) << "seed " << seed;
  EXPECT_EQ(std::set<OMX_BUFFERHEADERTYPE*>(free_now.begin(), free_now.end()).size(),
            free_now.size())
      << "seed " << seed;
  EXPECT_TRUE(peer::framer_pair_empty(*component_));
  EXPECT_EQ(peer::pending(*component_), 0u);
  EXPECT_EQ(hardware_errors(), 0u) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ArbitraryAccounting, ::testing::Range<uint32_t>(1, 21));

}  // namespace
