// The driver-event thread: how each driver message becomes an event, and how the thread lives
// and ends on the emulator.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/component/component_fixture.h"

namespace {

using harlow::test::ComponentFixture;
using harlow::test::eventually;
using peer = omx_vdec_test_peer;

constexpr uint32_t k_bad_status = 0x40000001u;
constexpr uint32_t k_count = 4;

// A component that is not initialised, with header arrays of the test's; messages are handed to
// async_message_process on the test thread and the events read back from the rings.
class MessageProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(inputs_, 0, sizeof(inputs_));
    std::memset(outputs_, 0, sizeof(outputs_));
    std::memset(records_, 0, sizeof(records_));
    for (uint32_t i = 0; i < k_count + 1; ++i) {
      outputs_[i].nAllocLen = 1000;
      outputs_[i].pOutputPortPrivate = &records_[i];
      outputs_[i].nTimeStamp = 77;
      outputs_[i].nFlags = 0x100;
      outputs_[i].nOffset = 3;
      outputs_[i].nFilledLen = 5;
    }
    peer::set_input_headers(component_, inputs_, k_count);
    peer::set_output_headers(component_, outputs_, records_, k_count);
  }
  void TearDown() override { peer::forget_buffers(component_); }

  // Every event posted so far, command ring, then output ring, then input ring.
  std::vector<ring_entry> events() {
    std::vector<ring_entry> out;
    for (ring_id r : {ring_id::command, ring_id::output, ring_id::input}) {
      for (const ring_entry& e : peer::drain(component_, r)) out.push_back(e);
    }
    return out;
  }

  vdec_msginfo message(uint32_t code, uint32_t status = VDEC_STATUS_OK) {
    vdec_msginfo m;
    std::memset(&m, 0, sizeof(m));
    m.msgcode = code;
    m.status_code = status;
    return m;
  }

  vdec_msginfo output_done(void* header, uint32_t length, uint32_t offset, uint32_t flags,
                           uint32_t pic_type = PICTURE_TYPE_P) {
    vdec_msginfo m = message(DRV_MSG_OUTPUT_DONE);
    vdec_output_frame& f = m.msgdata.output_frame;
    f.client_data = header;
    f.data_length = length;
    f.data_offset = offset;
    f.flags = flags;
    f.pic_type = pic_type;
    f.timestamp = 123456789012345LL;
    for (uint32_t i = 0; i < 4; ++i) f.frame_words[i] = 0xA0 + i;
    return m;
  }

  static void* at(const void* base, long byte_offset) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(base) + byte_offset);
  }

  omx_vdec component_;
  OMX_BUFFERHEADERTYPE inputs_[k_count + 1];
  OMX_BUFFERHEADERTYPE outputs_[k_count + 1];
  vdec_output_frame records_[k_count + 1];
};

struct code_case {
  uint32_t code;
  uintptr_t event;  // 0: no event
};

TEST_F(MessageProcess, EachMessageCodeBecomesItsEventWithTheDriverStatus) {
  const code_case cases[] = {
      {5, 0xa}, {6, 0xb}, {7, 0xd},  {8, 0x10}, {9, 0xe}, {10, 0xf},        {13, 0x13},
      {14, 0x11}, {0, 0}, {11, 0}, {12, 0}, {15, 0}, {0xFFFFFFFFu, 0},
  };
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.code);
    vdec_msginfo m = message(c.code, k_bad_status);
    EXPECT_EQ(omx_vdec::async_message_process(&component_, &m), 1);
    std::vector<ring_entry> got = events();
    if (c.event == 0) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], (ring_entry{0, k_bad_status, c.event}));
    }
  }
  vdec_msginfo m = message(7);
  EXPECT_EQ(omx_vdec::async_message_process(nullptr, &m), -1);
  EXPECT_EQ(omx_vdec::async_message_process(&component_, nullptr), -1);
  EXPECT_TRUE(events().empty());
}

struct ownership_case {
  const char* label;
  long offset;  // bytes from the start of the input array; ignored when null_header
  bool null_header;
  bool null_array;
  bool own;
};

TEST_F(MessageProcess, InputDoneIsHandedBackOnlyForTheComponentsOwnHeaders) {
  const long stride = static_cast<long>(sizeof(OMX_BUFFERHEADERTYPE));
  const ownership_case cases[] = {
      {"first", 0, false, false, true},
      {"last", 3 * stride, false, false, true},
      {"just past the count", 4 * stride, false, false, false},
      {"misaligned", stride + 4, false, false, false},
      {"one byte in", 1, false, false, false},
      {"below the array", -stride, false, false, false},
      {"far below the array", -1000 * stride, false, false, false},
      {"null header", 0, true, false, false},
      {"no array", 0, false, true, false},
  };
  for (uint32_t code : {1u, 3u}) {
    for (const ownership_case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " code " + std::to_string(code));
      peer::set_input_headers(component_, c.null_array ? nullptr : inputs_, k_count);
      void* header = c.null_header ? nullptr : at(inputs_, c.offset);
      vdec_msginfo m = message(code, VDEC_STATUS_OK);
      m.msgdata.input_frame_clientdata = header;
      EXPECT_EQ(omx_vdec::async_message_process(&component_, &m), 1);
      std::vector<ring_entry> got = events();
      ASSERT_EQ(got.size(), 1u);
      if (c.own) {
        EXPECT_EQ(got[0], (ring_entry{reinterpret_cast<uintptr_t>(header), VDEC_STATUS_OK, 8}));
        EXPECT_EQ(m.status_code, VDEC_STATUS_OK);
      } else {
        EXPECT_EQ(got[0], (ring_entry{0, VDEC_STATUS_BAD_BUFFER, 8}));
        EXPECT_EQ(m.status_code, VDEC_STATUS_BAD_BUFFER);
      }
    }
  }
}

struct usability_case {
  const char* label;
  void* header;
  void* record;  // what the header's pOutputPortPrivate is set to (when the header is ours)
  bool usable;
};

TEST_F(MessageProcess, OutputDoneOfAnUnusableHeaderReportsEndOfStreamOrAHardwareError) {
  const long hdr = static_cast<long>(sizeof(OMX_BUFFERHEADERTYPE));
  const long rec = static_cast<long>(sizeof(vdec_output_frame));
  OMX_BUFFERHEADERTYPE foreign;
  std::memset(&foreign, 0, sizeof(foreign));
  foreign.pOutputPortPrivate = &records_[0];
  foreign.nAllocLen = 1000;
  const usability_case cases[] = {
      {"usable", &outputs_[1], &records_[1], true},
      {"null header", nullptr, nullptr, false},
      {"foreign header", &foreign, nullptr, false},
      {"header past the count", &outputs_[4], &records_[0], false},
      {"misaligned header", at(outputs_, hdr + 8), nullptr, false},
      {"header below the array", at(outputs_, -hdr), nullptr, false},
      {"no picture record", &outputs_[2], nullptr, false},
      {"record past the count", &outputs_[2], &records_[4], false},
      {"misaligned record", &outputs_[2], at(records_, rec + 4), false},
      {"record below the array", &outputs_[2], at(records_, -rec), false},
  };
  for (bool eos : {false, true}) {
    for (const usability_case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (eos ? " with" : " without") + " end of stream");
      SetUp();
      if (c.header == &outputs_[2]) outputs_[2].pOutputPortPrivate = c.record;
      OMX_BUFFERHEADERTYPE before;
      if (c.header == &foreign) std::memcpy(&before, &foreign, sizeof(before));
      vdec_msginfo m = output_done(c.header, 10, 0, eos ? OMX_BUFFERFLAG_EOS : 0);
      EXPECT_EQ(omx_vdec::async_message_process(&component_, &m), 1);
      std::vector<ring_entry> got = events();
      ASSERT_EQ(got.size(), 1u);
      if (c.usable) {
        EXPECT_EQ(got[0],
                  (ring_entry{reinterpret_cast<uintptr_t>(c.header), VDEC_STATUS_OK, 0xc}));
      } else {
        EXPECT_EQ(got[0], (ring_entry{0, VDEC_STATUS_OK, eos ? 0x14u : 0x11u}));
        EXPECT_EQ(outputs_[2].nFilledLen, 5u);  // nothing written into any header
        if (c.header == &foreign) {
          EXPECT_EQ(std::memcmp(&before, &foreign, sizeof(before)), 0);
        }
      }
    }
  }
}

struct sync_case {
  OMX_VIDEO_CODINGTYPE coding;
  uint32_t pic_type;
  uint32_t flags;
  bool sync;
};

TEST_F(MessageProcess, SyncFrameFlagFollowsThePictureType) {
  const sync_case cases[] = {
      {OMX_VIDEO_CodingAVC, PICTURE_TYPE_IDR, 0, true},
      {OMX_VIDEO_CodingAVC, PICTURE_TYPE_I, 0, false},
      {OMX_VIDEO_CodingAVC, PICTURE_TYPE_P, OMX_BUFFERFLAG_SYNCFRAME, false},
      {OMX_VIDEO_CodingMPEG4, PICTURE_TYPE_I, 0, true},
      {OMX_VIDEO_CodingMPEG4, PICTURE_TYPE_P, OMX_BUFFERFLAG_SYNCFRAME, false},
      {OMX_VIDEO_CodingMPEG4, PICTURE_TYPE_IDR, 0, false},
      {OMX_VIDEO_CodingH263, PICTURE_TYPE_I, OMX_BUFFERFLAG_EOS, true},
      {OMX_VIDEO_CodingWMV, PICTURE_TYPE_B, 0, false},
      {OMX_VIDEO_CodingWMV, PICTURE_TYPE_I, 0, true},
  };
  for (const sync_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.coding) + " type " + std::to_string(c.pic_type));
    peer::set_coding(component_, c.coding);
    vdec_msginfo m = output_done(&outputs_[0], 10, 0, c.flags, c.pic_type);
    ASSERT_EQ(omx_vdec::async_message_process(&component_, &m), 1);
    const uint32_t expected = c.sync ? (c.flags | OMX_BUFFERFLAG_SYNCFRAME)
                                     : (c.flags & ~static_cast<uint32_t>(OMX_BUFFERFLAG_SYNCFRAME));
    EXPECT_EQ(outputs_[0].nFlags, expected);
    EXPECT_EQ(records_[0].flags, expected);
    EXPECT_EQ(records_[0].pic_type, c.pic_type);
    events();
  }
}

struct fit_case {
  const char* label;
  uint32_t length;
  uint32_t offset;
  bool fits;
};

TEST_F(MessageProcess, PictureOutsideTheBufferGoesBackEmptyWithTheHeaderUnchanged) {
  const fit_case cases[] = {
      {"whole buffer", 1000, 0, true},
      {"tail of the buffer", 500, 500, true},
      {"empty picture", 0, 1000, true},
      {"one byte over", 1001, 0, false},
      {"offset pushes it over", 500, 501, false},
      {"offset past the end", 0, 1001, false},
      {"length wraps with the offset", 0xFFFFFFFFu, 2, false},
      {"offset wraps with the length", 16, 0xFFFFFFF8u, false},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    vdec_output_frame* own_info = &records_[1];
    own_info->client_data = &own_info;  // stands in for the buffer's driver record
    vdec_msginfo m = output_done(&outputs_[1], c.length, c.offset, 0x10, PICTURE_TYPE_P);
    ASSERT_EQ(omx_vdec::async_message_process(&component_, &m), 1);
    std::vector<ring_entry> got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              (ring_entry{reinterpret_cast<uintptr_t>(&outputs_[1]), VDEC_STATUS_OK, 0xc}));
    if (c.fits) {
      EXPECT_EQ(outputs_[1].nFilledLen, c.length);
      EXPECT_EQ(outputs_[1].nOffset, c.offset);
      EXPECT_EQ(outputs_[1].nTimeStamp, 123456789012345LL);
      EXPECT_EQ(outputs_[1].nFlags, 0x10u);
      EXPECT_EQ(records_[1].data_length, c.length);
      EXPECT_EQ(records_[1].data_offset, c.offset);
      EXPECT_EQ(records_[1].timestamp, 123456789012345LL);
      EXPECT_EQ(records_[1].frame_words[3], 0xA3u);
    } else {
      EXPECT_EQ(outputs_[1].nFilledLen, 0u);
      EXPECT_EQ(outputs_[1].nOffset, 3u);
      EXPECT_EQ(outputs_[1].nTimeStamp, 77);
      EXPECT_EQ(outputs_[1].nFlags, 0x100u);
      EXPECT_EQ(records_[1].data_length, 0u);
    }
    // The record's link to its driver record is the component's, never the driver's.
    EXPECT_EQ(records_[1].client_data, static_cast<void*>(&own_info));
  }
}

// The thread itself, on the emulator.
class DriverEventThread : public ComponentFixture {
 protected:
  // Initialises with callbacks and waits until the thread waits for messages.
  std::shared_ptr<harlow::emu::decoder> start(const char* name = harlow::test::k_all_names[0]) {
    make();
    install_callbacks();
    EXPECT_EQ(init(name), OMX_ErrorNone);
    auto dec = harlow::emu::latest_decoder();
    EXPECT_NE(dec, nullptr);
    if (dec) {
      EXPECT_TRUE(dec->wait_get_msg_blocked());
    }
    return dec;
  }
};

TEST_F(DriverEventThread, RestartAndInterruptedWaitsAreRetried) {
  auto dec = start();
  ASSERT_NE(dec, nullptr);
  for (int result : {VDEC_ERESTARTSYS, -EINTR, VDEC_ERESTARTSYS}) {
    SCOPED_TRACE(result);
    const size_t before = harlow::emu::request_count(VDEC_IOCTL_GET_NEXT_MSG);
    ASSERT_GE(dec->interrupt_waiters(result), 1u);
    ASSERT_TRUE(harlow::emu::wait_requests(VDEC_IOCTL_GET_NEXT_MSG, before + 1));
    EXPECT_TRUE(dec->wait_get_msg_blocked());
  }
  EXPECT_TRUE(harlow::log::captured_contains("\n ERESTARTSYS received in ioctl read next msg!"));
  // Still reading: a hardware error from the driver reaches the client.
  dec->hardware_error();
  EXPECT_TRUE(eventually([&] { return hardware_errors() == 1; }));
  EXPECT_FALSE(harlow::log::captured_contains("\n Error in ioctl read next msg"));
  component_->component_deinit(nullptr);
  component_.reset();
  expect_nothing_left();
}

TEST_F(DriverEventThread, AnEndThatWasNotAskedForIsReportedAsAHardwareError) {
  auto dec = start();
  ASSERT_NE(dec, nullptr);
  harlow::emu::request_fault fail;
  fail.code = VDEC_IOCTL_GET_NEXT_MSG;
  fail.result = -EIO;
  harlow::emu::inject(fail);
  ASSERT_GE(dec->interrupt_waiters(VDEC_ERESTARTSYS), 1u);
  EXPECT_TRUE(eventually([&] { return hardware_errors() == 1; }));
  EXPECT_TRUE(eventually(
      [] { return harlow::log::captured_contains("omx_vdec: Async thread stop\n"); }));
  EXPECT_TRUE(harlow::log::captured_contains("\n Error in ioctl read next msg"));
  component_->component_deinit(nullptr);
  component_.reset();
  EXPECT_EQ(hardware_errors(), 1u);
  expect_nothing_left();
}

TEST_F(DriverEventThread, ARequestedStopIsNotReported) {
  start();
  component_->component_deinit(nullptr);
  component_.reset();
  EXPECT_EQ(hardware_errors(), 0u);
  expect_nothing_left();
}

TEST_F(DriverEventThread, ForeignBuffersFromTheDriverBecomeOneHardwareError) {
  auto dec = start(harlow::test::k_all_names[3]);
  ASSERT_NE(dec, nullptr);
  OMX_BUFFERHEADERTYPE stranger;
  std::memset(&stranger, 0, sizeof(stranger));
  vdec_msginfo m;
  std::memset(&m, 0, sizeof(m));
  m.status_code = VDEC_STATUS_OK;
  m.msgcode = DRV_MSG_INPUT_DONE;
  m.msgdata.input_frame_clientdata = &stranger;
  dec->inject_message(m);
  std::memset(&m.msgdata, 0, sizeof(m.msgdata));
  m.msgcode = DRV_MSG_OUTPUT_DONE;
  m.msgdata.output_frame.client_data = &stranger;
  dec->inject_message(m);
  EXPECT_TRUE(dec->wait_delivered(2));
  EXPECT_TRUE(eventually([] {
    return harlow::log::captured_contains("\n OMX_COMPONENT_GENERATE_HARDWARE_ERROR");
  }));
  EXPECT_TRUE(eventually(
      [] { return harlow::log::captured_contains("\n OMX_COMPONENT_GENERATE_EBD failure"); }));
  component_->component_deinit(nullptr);
  component_.reset();
  EXPECT_EQ(hardware_errors(), 1u);
  expect_nothing_left();
}

}  // namespace
