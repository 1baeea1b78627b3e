// A component in Loaded on the emulator with callbacks installed, and the helpers the
// requirement, reconfiguration and parameter tests share: OpenMAX records, waiting for events,
// and the requirement requests the emulator logged.
#ifndef HARLOW_TESTS_COMPONENT_PARAMS_FIXTURE_H
#define HARLOW_TESTS_COMPONENT_PARAMS_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "component/extradata_flags.h"
#include "tests/component/component_fixture.h"
#include "tests/component/params_peer.h"
#include "vexa_extensions.h"

namespace harlow::test {

using peer = omx_vdec_params_peer;

// A zeroed record with its own size and version 1.1.
template <typename T>
T omx_record() {
  T r;
  std::memset(&r, 0, sizeof(r));
  r.nSize = sizeof(T);
  r.nVersion.nVersion = 0x00000101;
  return r;
}

// `size` raised to a multiple of `alignment`.
constexpr uint64_t align_up(uint64_t size, uint64_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

// One requirement-related request as the emulator logged it.
struct logged_request {
  unsigned long code;
  uint32_t value;  // SET_EXTRADATA value, or the buffer size of a requirement request
  bool operator==(const logged_request& o) const { return code == o.code && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const logged_request& r) {
  return os << std::hex << "{0x" << r.code << ", 0x" << r.value << "}" << std::dec;
}

class ParamsFixture : public ComponentFixture {
 protected:
  // A component of `name` in Loaded with callbacks installed, or a test failure.
  omx_vdec& loaded(const char* name = "OMX.vexa.video.decoder.avc") {
    omx_vdec& c = make();
    install_callbacks();
    EXPECT_EQ(init(name), OMX_ErrorNone);
    dec_ = harlow::emu::latest_decoder();
    EXPECT_NE(dec_, nullptr);
    return c;
  }

  void TearDown() override {
    dec_.reset();
    ComponentFixture::TearDown();
  }

  // Requests of the codes the requirement logic issues, in order, since the last clear.
  static std::vector<logged_request> requirement_log() {
    std::vector<logged_request> out;
    for (const harlow::emu::request_record& r : harlow::emu::requests()) {
      switch (r.code) {
        case VDEC_IOCTL_SET_EXTRADATA:
        case VDEC_IOCTL_SET_OUTPUT_FORMAT:
        case VDEC_IOCTL_SET_PICRES:
        case VDEC_IOCTL_GET_PICRES:
        case VDEC_IOCTL_GET_INTERLACE_FORMAT:
        case VDEC_IOCTL_SET_PICTURE_ORDER:
        case VDEC_IOCTL_SET_FRAME_RATE:
          out.push_back({r.code, r.value});
          break;
        case VDEC_IOCTL_GET_BUFFER_REQ:
        case VDEC_IOCTL_SET_BUFFER_REQ:
          out.push_back({r.code, r.req.buffer_size});
          break;
        default:
          break;
      }
    }
    return out;
  }

  std::vector<seen_event> events() {
    std::lock_guard<std::mutex> lock(events_lock_);
    return events_;
  }

  // Waits (generously) until at least `n` events were received.
  bool wait_events(size_t n) {
    return eventually([&] { return events().size() >= n; });
  }

  OMX_ERRORTYPE set_switch(OMX_INDEXTYPE index, bool on) {
    OMX_VEXA_PARAM_EXTRADATA_SWITCH value = {on ? 1u : 0u};
    return component_->set_parameter(nullptr, index, &value);
  }

  OMX_PARAM_PORTDEFINITIONTYPE port_definition(OMX_U32 port) {
    auto def = omx_record<OMX_PARAM_PORTDEFINITIONTYPE>();
    def.nPortIndex = port;
    EXPECT_EQ(component_->get_parameter(nullptr, OMX_IndexParamPortDefinition, &def),
              OMX_ErrorNone);
    return def;
  }

  std::shared_ptr<harlow::emu::decoder> dec_;
};

}  // namespace harlow::test

#endif  // HARLOW_TESTS_COMPONENT_PARAMS_FIXTURE_H
