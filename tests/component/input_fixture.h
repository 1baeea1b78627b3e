// A component on the emulator with its output port disabled, so that the input port alone
// decides Loaded to Idle, and a recording EmptyBufferDone.
#ifndef HARLOW_TESTS_COMPONENT_INPUT_FIXTURE_H
#define HARLOW_TESTS_COMPONENT_INPUT_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bitstream/h264_stream_parser.h"
#include "bitstream/panscan_handler.h"
#include "component/omx_vdec.h"
#include "tests/component/state_machine_fixture.h"
#include "vexa_extensions.h"

struct omx_vdec_input_peer {
  static uint32_t count(omx_vdec& c) { return c.m_inp_count; }
  static uint32_t size(omx_vdec& c) { return c.m_inp_size; }
  static OMX_BUFFERHEADERTYPE* internal(omx_vdec& c) { return c.m_inp_mem_ptr; }
  static OMX_BUFFERHEADERTYPE* twin(omx_vdec& c, uint32_t i) { return c.m_inp_pmem_hdr[i]; }
  static const vdec_bufferinfo& record(omx_vdec& c, uint32_t i) {
    return c.drv_ctx.m_inp_drv_buffers[i];
  }
  static bool has_arrays(omx_vdec& c) {
    return c.m_inp_mem_ptr != nullptr || c.m_inp_heap_ptr != nullptr ||
           c.m_inp_pmem_hdr != nullptr || c.drv_ctx.m_inp_drv_buffers != nullptr;
  }
  static uint32_t free_queue_size(omx_vdec& c) { return c.m_input_free_q.size(); }
  // Input buffers the driver holds.
  static uint32_t pending(omx_vdec& c) {
    return static_cast<uint32_t>(__builtin_popcount(c.m_inp_in_driver.load()));
  }
  static uint32_t merge_state(omx_vdec& c) { return c.m_first_buffer_state; }
  // Internal headers on the free ring, oldest first (the message thread must be idle).
  static std::vector<OMX_BUFFERHEADERTYPE*> free_headers(omx_vdec& c) {
    std::vector<OMX_BUFFERHEADERTYPE*> out;
    const uint32_t n = c.m_input_free_q.size();
    uintptr_t p1 = 0, p2 = 0, id = 0;
    for (uint32_t i = 0; i < n && c.m_input_free_q.pop_entry(&p1, &p2, &id); ++i) {
      out.push_back(reinterpret_cast<OMX_BUFFERHEADERTYPE*>(p1));
      (void)c.m_input_free_q.insert_entry(p1, p2, id);
    }
    return out;
  }
  static bool framer_pair_empty(omx_vdec& c) {
    return c.m_arb_src_buffer == nullptr && c.m_arb_dst_buffer == nullptr;
  }
  // One pan-scan record in use: the timestamp it was keyed with and its rectangle count.
  struct panscan_view {
    int64_t start_ts;
    uint32_t count;
    int32_t left0;
  };
  static std::vector<panscan_view> panscan_records(omx_vdec& c) {
    std::vector<panscan_view> out;
    if (c.m_h264_parser == nullptr || c.m_h264_parser->panscan() == nullptr) return out;
    for (const panscan_record* r = c.m_h264_parser->panscan()->populated_head(); r != nullptr;
         r = r->next) {
      out.push_back({r->start_ts, r->rect_id == PANSCAN_RECT_NONE ? 0 : r->count, r->left[0]});
    }
    return out;
  }
};

namespace harlow::test {

class InputFixture : public StateMachineFixture {
 protected:
  // Built, frame mode or arbitrary bytes, output port disabled; still Loaded.
  void open(const char* name, bool arbitrary = false, bool with_output = false) {
    start(name);
    with_output_ = with_output;
    OMX_CALLBACKTYPE cb = {on_event, on_empty_done, on_fill_done};
    ASSERT_EQ(component_->set_callbacks(nullptr, &cb, this), OMX_ErrorNone);
    OMX_VEXA_PARAM_FRAMEPACKINGTYPE packing{};
    packing.nSize = sizeof(packing);
    packing.nVersion.nVersion = 0x101;
    packing.nPortIndex = 0;
    packing.nFramePackingFormat =
        arbitrary ? OMX_VEXA_FramePacking_Arbitrary : OMX_VEXA_FramePacking_OnlyOneCompleteFrame;
    ASSERT_EQ(component_->set_parameter(nullptr, OMX_VexaIndexParamFramePackingFormat, &packing),
              OMX_ErrorNone);
    if (!with_output) step(OMX_CommandPortDisable, 1, done(OMX_CommandPortDisable, 1));
    n_ = omx_vdec_test_peer::drv(*component_).ip_buf.actual_count;
    s_ = omx_vdec_test_peer::drv(*component_).ip_buf.buffer_size;
    base_maps_ = map_count();
  }

  // Every input buffer allocated (or registered from client memory) and Idle reached.
  void populate(bool use) {
    const size_t before = events().size();
    ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    headers_.assign(n_, nullptr);
    client_memory_.assign(n_, std::vector<OMX_U8>(s_ + 64));
    for (uint32_t i = 0; i < n_; ++i) {
      const OMX_ERRORTYPE r =
          use ? component_->use_buffer(nullptr, &headers_[i], 0, this,
                                       static_cast<OMX_U32>(client_memory_[i].size()),
                                       client_memory_[i].data())
              : component_->allocate_buffer(nullptr, &headers_[i], 0, this, 100);
      ASSERT_EQ(r, OMX_ErrorNone) << "slot " << i;
    }
    outputs_.clear();
    if (with_output_) {
      const uint32_t count = omx_vdec_test_peer::drv(*component_).op_buf.actual_count;
      const uint32_t size = omx_vdec_test_peer::drv(*component_).op_buf.buffer_size;
      outputs_.assign(count, nullptr);
      for (OMX_BUFFERHEADERTYPE*& h : outputs_) {
        ASSERT_EQ(component_->allocate_buffer(nullptr, &h, 1, this, size), OMX_ErrorNone);
      }
    }
    ASSERT_TRUE(wait_event(state_done(OMX_StateIdle), before));
  }

  void to_executing(bool use) {
    populate(use);
    step(OMX_CommandStateSet, OMX_StateExecuting, state_done(OMX_StateExecuting));
    harlow::emu::clear_requests();
    for (OMX_BUFFERHEADERTYPE* h : outputs_) {
      ASSERT_EQ(component_->fill_this_buffer(nullptr, h), OMX_ErrorNone);
    }
  }

  // Executing back to Loaded, every buffer freed.
  void to_loaded() {
    if (state() == OMX_StateExecuting || state() == OMX_StatePause) {
      step(OMX_CommandStateSet, OMX_StateIdle, state_done(OMX_StateIdle));
    }
    const size_t before = events().size();
    ASSERT_EQ(command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    for (OMX_BUFFERHEADERTYPE* h : headers_) {
      ASSERT_EQ(component_->free_buffer(nullptr, 0, h), OMX_ErrorNone);
    }
    headers_.clear();
    for (OMX_BUFFERHEADERTYPE* h : outputs_) {
      ASSERT_EQ(component_->free_buffer(nullptr, 1, h), OMX_ErrorNone);
    }
    outputs_.clear();
    ASSERT_TRUE(wait_event(state_done(OMX_StateLoaded), before));
  }

  // A component left running goes back to Loaded first, so no buffer is released while the
  // driver holds it.
  void TearDown() override {
    if (component_ != nullptr && !headers_.empty()) {
      const OMX_STATETYPE s = state();
      if (s == OMX_StateExecuting || s == OMX_StatePause || s == OMX_StateIdle) to_loaded();
    }
    InputFixture::StateMachineFixture::TearDown();
  }

  static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* hdr) {
    auto* self = static_cast<InputFixture*>(app);
    std::lock_guard<std::mutex> lock(self->events_lock_);
    self->returned_.push_back({hdr, hdr->nFilledLen, hdr->nOffset, hdr->nFlags});
    return OMX_ErrorNone;
  }
  // Pictures stay with the client: the tests decode fewer frames than there are output buffers.
  static OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) {
    return OMX_ErrorNone;
  }
  struct returned_buffer {
    OMX_BUFFERHEADERTYPE* header;
    OMX_U32 filled;
    OMX_U32 offset;
    OMX_U32 flags;
  };
  std::vector<returned_buffer> returned() {
    std::lock_guard<std::mutex> lock(events_lock_);
    return returned_;
  }
  bool wait_returned(size_t n) {
    return eventually([&] { return returned().size() >= n; });
  }

  // Mappings of pmem in the process (the emulator's and the component's).
  static int map_count() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line)) n += line.find("pmem_tarv") != std::string::npos;
    return n;
  }

  uint32_t n_ = 0;  // input buffer count the port asks for
  uint32_t s_ = 0;  // input buffer size, bytes
  int base_maps_ = 0;  // pmem mappings once the component was built
  bool with_output_ = false;  // the output port takes part
  std::vector<OMX_BUFFERHEADERTYPE*> headers_;
  std::vector<OMX_BUFFERHEADERTYPE*> outputs_;  // allocated output buffers
  std::vector<std::vector<OMX_U8>> client_memory_;
  std::vector<returned_buffer> returned_;  // guarded by events_lock_
};

}  // namespace harlow::test

#endif  // HARLOW_TESTS_COMPONENT_INPUT_FIXTURE_H
