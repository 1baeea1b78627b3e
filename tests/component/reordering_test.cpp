// Timestamp reordering for VC-1 and WMV: which buffers the driver-event thread posts, in which
// order, with which timestamps, flags and statuses; and the hand-over when a client switches
// reordering off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/component/component_fixture.h"
#include "tests/component/timing_peer.h"

namespace {

using harlow::test::ComponentFixture;
using harlow::test::eventually;
using peer = omx_vdec_test_peer;
using timing = omx_vdec_timing_peer;

constexpr uint32_t k_held_status = VDEC_STATUS_OK;
constexpr uint32_t k_new_status = 0x40000001u;
constexpr uint32_t k_buffers = 24;

// One buffer as it reached the output ring.
struct posted {
  uint32_t buffer;  // index into the output array
  uint32_t status;
  bool operator==(const posted& o) const { return buffer == o.buffer && status == o.status; }
};

std::string describe(const std::vector<posted>& v) {
  std::string s;
  for (const posted& p : v)
    s += "(" + std::to_string(p.buffer) + ", " + std::to_string(p.status) + ") ";
  return s;
}

// Output headers and picture records of the test's, shared by both fixtures.
struct output_array {
  OMX_BUFFERHEADERTYPE headers[k_buffers];
  vdec_output_frame records[k_buffers];

  void clear() {
    std::memset(headers, 0, sizeof(headers));
    std::memset(records, 0, sizeof(records));
    for (uint32_t i = 0; i < k_buffers; ++i) {
      headers[i].nAllocLen = 4096;
      headers[i].pOutputPortPrivate = &records[i];
    }
  }

  vdec_msginfo message(uint32_t code, uint32_t buffer, long long ts, uint32_t pic_type,
                       uint32_t flags = 0, uint32_t length = 100,
                       uint32_t status = VDEC_STATUS_OK) {
    vdec_msginfo m;
    std::memset(&m, 0, sizeof(m));
    m.msgcode = code;
    m.status_code = status;
    vdec_output_frame& f = m.msgdata.output_frame;
    f.client_data = buffer < k_buffers ? &headers[buffer] : nullptr;
    f.data_length = length;
    f.flags = flags;
    f.pic_type = pic_type;
    f.timestamp = ts;
    return m;
  }

  // FBD events of a ring's entries, as buffer indices; any other event fails the test.
  std::vector<posted> fbds(const std::vector<ring_entry>& ring) {
    std::vector<posted> out;
    for (const ring_entry& e : ring) {
      EXPECT_EQ(e.id, static_cast<uintptr_t>(OMX_COMPONENT_GENERATE_FBD));
      const uintptr_t base = reinterpret_cast<uintptr_t>(&headers[0]);
      const uint32_t index =
          static_cast<uint32_t>((e.param1 - base) / sizeof(OMX_BUFFERHEADERTYPE));
      EXPECT_LT(index, k_buffers);
      out.push_back({index, static_cast<uint32_t>(e.param2)});
    }
    return out;
  }
};

// A component that is not initialised, reordering on, messages handed to
// async_message_process on the test thread.
class Reordering : public ::testing::Test {
 protected:
  void SetUp() override {
    harlow::log::clear_capture();
    out_.clear();
    peer::set_output_headers(component_, out_.headers, out_.records, k_buffers);
    // Each case starts with nothing held and empty rings.
    (void)timing::release_held(component_);
    timing::set_ts_reorder(component_, 1);
    for (ring_id r : {ring_id::command, ring_id::output, ring_id::input})
      peer::drain(component_, r);
  }
  void TearDown() override { peer::forget_buffers(component_); }

  void process(vdec_msginfo m) { ASSERT_EQ(omx_vdec::async_message_process(&component_, &m), 1); }

  std::vector<posted> output_events() {
    return out_.fbds(peer::drain(component_, ring_id::output));
  }

  bool eos(uint32_t buffer) { return (out_.headers[buffer].nFlags & OMX_BUFFERFLAG_EOS) != 0; }

  omx_vdec component_;
  output_array out_;
};

constexpr uint32_t H = 0;  // the buffer held before the message, when one is
constexpr uint32_t N = 1;  // the buffer the message brings
constexpr long long k_held_ts = 100;
constexpr long long k_new_ts = 200;

struct reorder_case {
  const char* label;
  bool held_before;
  uint32_t code;
  bool eos;
  uint32_t pic_type;
  uint32_t length;
  std::vector<posted> posted_fbds;  // output ring afterwards, in order
  long long held_ts_after, new_ts_after;
  bool eos_on_held, eos_on_new;
  int held_after;  // buffer held afterwards, -1 for none
  bool flush_event;
};

TEST_F(Reordering, EveryRowOfTheTable) {
  const posted h{H, k_held_status};
  const posted n{N, k_new_status};
  const uint32_t B = PICTURE_TYPE_B, P = PICTURE_TYPE_P;
  const reorder_case cases[] = {
      {"nothing held: the picture is held",
       false,
       2,
       false,
       P,
       100,
       {},
       0,
       k_new_ts,
       false,
       false,
       N,
       false},
      {"a B picture passes the held one and takes its timestamp",
       true,
       2,
       false,
       B,
       100,
       {n},
       k_new_ts,
       k_held_ts,
       false,
       false,
       H,
       false},
      {"a reference picture lets the held one go and is held",
       true,
       2,
       false,
       P,
       100,
       {h},
       k_held_ts,
       k_new_ts,
       false,
       false,
       N,
       false},
      {"end of stream with nothing held goes out",
       false,
       2,
       true,
       P,
       100,
       {n},
       0,
       k_new_ts,
       false,
       true,
       -1,
       false},
      {"end of stream on a B picture: swapped, and the end of stream goes out last",
       true,
       2,
       true,
       B,
       100,
       {n, h},
       k_new_ts,
       k_held_ts,
       true,
       false,
       -1,
       false},
      {"end of stream on a reference picture: the held one first",
       true,
       2,
       true,
       P,
       100,
       {h, n},
       k_held_ts,
       k_new_ts,
       false,
       true,
       -1,
       false},
      {"an empty end-of-stream buffer typed B is not swapped",
       true,
       2,
       true,
       B,
       0,
       {h, n},
       k_held_ts,
       k_new_ts,
       false,
       true,
       -1,
       false},
      {"a returned buffer lets the held one go first",
       true,
       4,
       false,
       P,
       100,
       {h, n},
       k_held_ts,
       k_new_ts,
       false,
       false,
       -1,
       false},
      {"a returned buffer with nothing held",
       false,
       4,
       false,
       B,
       100,
       {n},
       0,
       k_new_ts,
       false,
       false,
       -1,
       false},
      {"the output flush lets the held one go before the flush event",
       true,
       6,
       false,
       P,
       100,
       {h},
       k_held_ts,
       0,
       false,
       false,
       -1,
       true},
      {"the output flush with nothing held",
       false,
       6,
       false,
       P,
       100,
       {},
       0,
       0,
       false,
       false,
       -1,
       true},
  };
  for (const reorder_case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    if (c.held_before) {
      process(
          out_.message(DRV_MSG_OUTPUT_DONE, H, k_held_ts, PICTURE_TYPE_I, 0, 100, k_held_status));
      ASSERT_TRUE(output_events().empty());
      ASSERT_EQ(timing::held(component_), &out_.headers[H]);
    }
    process(out_.message(c.code, N, k_new_ts, c.pic_type, c.eos ? OMX_BUFFERFLAG_EOS : 0, c.length,
                         k_new_status));
    const std::vector<posted> got = output_events();
    EXPECT_EQ(got, c.posted_fbds) << describe(got);
    if (c.held_before) {
      EXPECT_EQ(out_.headers[H].nTimeStamp, c.held_ts_after);
    }
    if (c.code != DRV_MSG_OUTPUT_FLUSH_DONE) {
      EXPECT_EQ(out_.headers[N].nTimeStamp, c.new_ts_after);
    }
    EXPECT_EQ(eos(H), c.eos_on_held);
    EXPECT_EQ(eos(N), c.eos_on_new);
    // The picture records keep what the driver said.
    if (c.held_before) {
      EXPECT_EQ(out_.records[H].timestamp, k_held_ts);
    }
    OMX_BUFFERHEADERTYPE* held = timing::held(component_);
    EXPECT_EQ(held, c.held_after < 0 ? nullptr : &out_.headers[c.held_after]);
    if (c.held_after >= 0) {
      EXPECT_EQ(timing::held_status(component_), c.held_after == H ? k_held_status : k_new_status);
    }
    const std::vector<ring_entry> commands = peer::drain(component_, ring_id::command);
    if (c.flush_event) {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0],
                (ring_entry{0, k_new_status, OMX_COMPONENT_GENERATE_EVENT_OUTPUT_FLUSH}));
    } else {
      EXPECT_TRUE(commands.empty());
    }
    EXPECT_EQ(harlow::log::captured_contains("\nReorder not required"),
              c.code == DRV_MSG_OUTPUT_FLUSH_DONE && !c.held_before);
  }
}

TEST_F(Reordering, BPicturesPassTheHeldReferenceAndTheEndOfStreamComesLast) {
  // Decode order I0 P1 B2 B3 P4 with timestamps 0..4 (the input order).
  const uint32_t types[] = {PICTURE_TYPE_I, PICTURE_TYPE_P, PICTURE_TYPE_B, PICTURE_TYPE_B,
                            PICTURE_TYPE_P};
  for (uint32_t i = 0; i < 5; ++i) {
    process(out_.message(DRV_MSG_OUTPUT_DONE, i, i * 1000, types[i]));
  }
  std::vector<posted> got = output_events();
  EXPECT_EQ(
      got, (std::vector<posted>{
               {0, VDEC_STATUS_OK}, {2, VDEC_STATUS_OK}, {3, VDEC_STATUS_OK}, {1, VDEC_STATUS_OK}}))
      << describe(got);
  EXPECT_EQ(out_.headers[0].nTimeStamp, 0);
  EXPECT_EQ(out_.headers[2].nTimeStamp, 1000);
  EXPECT_EQ(out_.headers[3].nTimeStamp, 2000);
  EXPECT_EQ(out_.headers[1].nTimeStamp, 3000);
  EXPECT_EQ(timing::held(component_), &out_.headers[4]);
  EXPECT_EQ(out_.headers[4].nTimeStamp, 4000);

  // A last B picture carrying the end of stream: the client gets it first, then the held P
  // with the end of stream.
  process(out_.message(DRV_MSG_OUTPUT_DONE, 5, 5000, PICTURE_TYPE_B, OMX_BUFFERFLAG_EOS));
  got = output_events();
  EXPECT_EQ(got, (std::vector<posted>{{5, VDEC_STATUS_OK}, {4, VDEC_STATUS_OK}})) << describe(got);
  EXPECT_EQ(out_.headers[5].nTimeStamp, 4000);
  EXPECT_FALSE(eos(5));
  EXPECT_EQ(out_.headers[4].nTimeStamp, 5000);
  EXPECT_TRUE(eos(4));
  EXPECT_EQ(timing::held(component_), nullptr);
}

TEST_F(Reordering, OddInputsPostNothingTwiceAndLoseNothing) {
  // Another message code: logged, the held buffer stays.
  process(out_.message(DRV_MSG_OUTPUT_DONE, 0, 10, PICTURE_TYPE_I));
  vdec_msginfo start = out_.message(DRV_MSG_START_DONE, 0, 0, 0);
  timing::reorder(component_, &out_.headers[1], &start);
  EXPECT_TRUE(harlow::log::captured_contains("\ndefault: 7"));
  EXPECT_TRUE(output_events().empty());
  EXPECT_EQ(timing::held(component_), &out_.headers[0]);

  // Null arguments: logged, nothing else.
  vdec_msginfo done = out_.message(DRV_MSG_OUTPUT_DONE, 1, 20, PICTURE_TYPE_P);
  timing::reorder(component_, nullptr, &done);
  timing::reorder(component_, &out_.headers[1], nullptr);
  EXPECT_TRUE(harlow::log::captured_contains("\nReorder not required"));
  EXPECT_TRUE(output_events().empty());
  EXPECT_EQ(timing::held(component_), &out_.headers[0]);

  // The driver hands the held buffer back again: it is posted once, with its new contents.
  process(out_.message(DRV_MSG_OUTPUT_DONE, 0, 30, PICTURE_TYPE_P));
  EXPECT_TRUE(output_events().empty());
  process(out_.message(DRV_MSG_OUTPUT_FLUSH_DONE, 0, 0, 0));
  const std::vector<posted> got = output_events();
  EXPECT_EQ(got, (std::vector<posted>{{0, VDEC_STATUS_OK}})) << describe(got);
  EXPECT_EQ(out_.headers[0].nTimeStamp, 30);
}

TEST_F(Reordering, SwitchingOffPostsTheHeldBufferAndThenPassesBuffersStraight) {
  process(out_.message(DRV_MSG_OUTPUT_DONE, 0, 10, PICTURE_TYPE_I, 0, 100, k_new_status));
  EXPECT_TRUE(timing::release_held(component_));
  EXPECT_EQ(timing::ts_reorder(component_), 0u);
  EXPECT_EQ(timing::held(component_), nullptr);
  EXPECT_FALSE(timing::release_held(component_));
  // A message already on its way to the reordering when it was switched off.
  vdec_msginfo late = out_.message(DRV_MSG_OUTPUT_DONE, 1, 20, PICTURE_TYPE_B);
  out_.headers[1].nTimeStamp = 20;  // as the output path filled it in
  timing::reorder(component_, &out_.headers[1], &late);
  // One that arrives afterwards.
  process(out_.message(DRV_MSG_OUTPUT_DONE, 2, 30, PICTURE_TYPE_P));
  const std::vector<posted> got = output_events();
  EXPECT_EQ(got, (std::vector<posted>{{0, k_new_status}, {1, VDEC_STATUS_OK}, {2, VDEC_STATUS_OK}}))
      << describe(got);
  EXPECT_EQ(out_.headers[0].nTimeStamp, 10);
  EXPECT_EQ(out_.headers[1].nTimeStamp, 20);
  EXPECT_EQ(out_.headers[2].nTimeStamp, 30);
}

// The vc1 component on the emulator, held in Pause so the message thread leaves buffer events on
// the output ring for the test to read.
class ReorderingThread : public ComponentFixture {
 protected:
  std::shared_ptr<harlow::emu::decoder> start() {
    make();
    EXPECT_EQ(init("OMX.vexa.video.decoder.vc1"), OMX_ErrorNone);
    EXPECT_EQ(timing::ts_reorder(*component_), 1u);
    out_.clear();
    peer::set_output_headers(*component_, out_.headers, out_.records, k_buffers);
    peer::set_state(*component_, OMX_StatePause);
    auto dec = harlow::emu::latest_decoder();
    EXPECT_NE(dec, nullptr);
    if (dec) {
      EXPECT_TRUE(dec->wait_get_msg_blocked());
    }
    return dec;
  }

  // Once the thread waits for the next message again, nothing reads the borrowed arrays.
  void finish(harlow::emu::decoder& dec) {
    EXPECT_TRUE(dec.wait_get_msg_blocked());
    peer::set_state(*component_, OMX_StateLoaded);
    // The arrays are the test's: deinit must not give them back.
    peer::forget_buffers(*component_);
    component_->component_deinit(nullptr);
    component_.reset();
  }

  bool output_ring_holds(uint32_t n) {
    return eventually([&] { return peer::ring_size(*component_, ring_id::output) >= n; });
  }

  output_array out_;
};

TEST_F(ReorderingThread, DriverMessagesComeOutInPresentationOrder) {
  auto dec = start();
  ASSERT_NE(dec, nullptr);
  const uint32_t types[] = {PICTURE_TYPE_I, PICTURE_TYPE_P, PICTURE_TYPE_B, PICTURE_TYPE_B,
                            PICTURE_TYPE_P};
  for (uint32_t i = 0; i < 5; ++i) {
    dec->inject_message(out_.message(DRV_MSG_OUTPUT_DONE, i, i * 1000, types[i]));
  }
  // The driver gives a buffer back unused: the held picture goes out ahead of it.
  dec->inject_message(
      out_.message(DRV_MSG_OUTPUT_RETURNED, 5, 0, PICTURE_TYPE_P, 0, 0, k_new_status));
  ASSERT_TRUE(dec->wait_delivered(6));
  ASSERT_TRUE(output_ring_holds(6));
  const std::vector<posted> got = out_.fbds(peer::drain(*component_, ring_id::output));
  EXPECT_EQ(got, (std::vector<posted>{{0, VDEC_STATUS_OK},
                                      {2, VDEC_STATUS_OK},
                                      {3, VDEC_STATUS_OK},
                                      {1, VDEC_STATUS_OK},
                                      {4, VDEC_STATUS_OK},
                                      {5, k_new_status}}))
      << describe(got);
  const long long expected_ts[] = {0, 3000, 1000, 2000, 4000, 0};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(out_.headers[i].nTimeStamp, expected_ts[i]) << i;
  EXPECT_EQ(timing::held(*component_), nullptr);
  finish(*dec);
}

// A client switches reordering off while the driver-event thread is reordering: every buffer
// reaches the output ring exactly once and none stays held.
TEST_F(ReorderingThread, SwitchingOffWhileMessagesArriveLosesNoBuffer) {
  auto dec = start();
  ASSERT_NE(dec, nullptr);
  for (uint32_t i = 0; i < k_buffers; ++i) {
    dec->inject_message(out_.message(DRV_MSG_OUTPUT_DONE, i, i * 1000,
                                     i % 3 == 0 ? PICTURE_TYPE_P : PICTURE_TYPE_B));
    if (i == k_buffers / 2) timing::release_held(*component_);
  }
  ASSERT_TRUE(dec->wait_delivered(k_buffers));
  ASSERT_TRUE(output_ring_holds(k_buffers));
  std::vector<posted> got = out_.fbds(peer::drain(*component_, ring_id::output));
  ASSERT_EQ(got.size(), static_cast<size_t>(k_buffers)) << describe(got);
  std::vector<uint32_t> buffers;
  for (const posted& p : got) buffers.push_back(p.buffer);
  std::sort(buffers.begin(), buffers.end());
  for (uint32_t i = 0; i < k_buffers; ++i) EXPECT_EQ(buffers[i], i);
  EXPECT_EQ(timing::held(*component_), nullptr);
  EXPECT_EQ(timing::ts_reorder(*component_), 0u);
  finish(*dec);
}

}  // namespace
