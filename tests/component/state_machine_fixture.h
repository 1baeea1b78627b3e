// A component on the emulator driven through send_command, with helpers that walk it into a
// named state (ports disabled, since no buffer is needed then) and read back what happened.
#ifndef HARLOW_TESTS_COMPONENT_STATE_MACHINE_FIXTURE_H
#define HARLOW_TESTS_COMPONENT_STATE_MACHINE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/component/component_fixture.h"

namespace harlow::test {

// One client event, comparable.
using client_event = std::tuple<OMX_EVENTTYPE, OMX_U32, OMX_U32>;

inline client_event done(OMX_COMMANDTYPE cmd, OMX_U32 data) {
  return client_event{OMX_EventCmdComplete, static_cast<OMX_U32>(cmd), data};
}
inline client_event state_done(OMX_STATETYPE s) {
  return done(OMX_CommandStateSet, static_cast<OMX_U32>(s));
}
inline client_event error(OMX_ERRORTYPE e) {
  return client_event{OMX_EventError, static_cast<OMX_U32>(e), 0};
}

// One state request (or flush, with its direction) as the driver saw it.
using driver_request = std::pair<unsigned long, uint32_t>;

class StateMachineFixture : public ComponentFixture {
 protected:
  void start(const char* name = "OMX.vexa.video.decoder.avc") {
    make();
    ASSERT_EQ(init(name), OMX_ErrorNone);
    install_callbacks();
    decoder_ = harlow::emu::latest_decoder();
    ASSERT_NE(decoder_, nullptr);
  }

  void TearDown() override {
    decoder_.reset();
    ComponentFixture::TearDown();
  }

  OMX_ERRORTYPE command(OMX_COMMANDTYPE cmd, OMX_U32 param1) {
    return component_->send_command(nullptr, cmd, param1, nullptr);
  }

  std::vector<client_event> events() {
    std::lock_guard<std::mutex> lock(events_lock_);
    std::vector<client_event> out;
    for (const seen_event& e : events_) out.emplace_back(e.event, e.data1, e.data2);
    return out;
  }
  void clear_events() {
    std::lock_guard<std::mutex> lock(events_lock_);
    events_.clear();
  }
  bool wait_events(size_t n) {
    return eventually([&] { return events().size() >= n; });
  }
  // Waits for `e` among the events from position `from` on.
  bool wait_event(const client_event& e, size_t from = 0) {
    return eventually([&] {
      auto seen = events();
      for (size_t i = from; i < seen.size(); ++i)
        if (seen[i] == e) return true;
      return false;
    });
  }

  // Every event the command path posted before now has reached the client: a same-state
  // request goes through the same rings behind them. The fence's own event is taken out.
  void fence() {
    const OMX_STATETYPE s = state();
    ASSERT_NE(s, OMX_StateInvalid);
    const size_t before = events().size();
    ASSERT_EQ(command(OMX_CommandStateSet, s), OMX_ErrorNone);
    ASSERT_TRUE(eventually([&] {
      auto e = events();
      for (size_t i = before; i < e.size(); ++i)
        if (e[i] == error(OMX_ErrorSameState)) return true;
      return false;
    }));
    std::lock_guard<std::mutex> lock(events_lock_);
    for (auto it = events_.begin() + static_cast<long>(before); it != events_.end(); ++it) {
      if (it->event == OMX_EventError && it->data1 == static_cast<OMX_U32>(OMX_ErrorSameState)) {
        events_.erase(it);
        break;
      }
    }
  }

  // Sends the command and waits for `e`.
  void step(OMX_COMMANDTYPE cmd, OMX_U32 param1, const client_event& e) {
    const size_t before = events().size();
    ASSERT_EQ(command(cmd, param1), OMX_ErrorNone);
    ASSERT_TRUE(wait_event(e, before)) << "cmd " << cmd << " param " << param1;
  }

  // From Loaded: both ports disabled, then the usual road to `target`. Events and the request
  // log are cleared afterwards.
  void go_to(OMX_STATETYPE target) {
    ASSERT_EQ(state(), OMX_StateLoaded);
    step(OMX_CommandPortDisable, OMX_ALL, done(OMX_CommandPortDisable, 1));
    switch (target) {
      case OMX_StateInvalid:
        step(OMX_CommandStateSet, OMX_StateInvalid, error(OMX_ErrorInvalidState));
        break;
      case OMX_StateWaitForResources:
        step(OMX_CommandStateSet, target, state_done(target));
        break;
      case OMX_StatePause:
      case OMX_StateExecuting:
        step(OMX_CommandStateSet, OMX_StateIdle, state_done(OMX_StateIdle));
        step(OMX_CommandStateSet, OMX_StateExecuting, state_done(OMX_StateExecuting));
        if (target == OMX_StatePause) {
          step(OMX_CommandStateSet, OMX_StatePause, state_done(OMX_StatePause));
        }
        break;
      case OMX_StateIdle:
        step(OMX_CommandStateSet, OMX_StateIdle, state_done(OMX_StateIdle));
        break;
      default:
        break;
    }
    ASSERT_TRUE(eventually([&] { return state() == target; }));
    if (target != OMX_StateInvalid) fence();
    clear_events();
    harlow::emu::clear_requests();
  }

  // The state and flush requests since the log was last cleared, in order.
  static std::vector<driver_request> driver_requests() {
    static const unsigned long k_codes[] = {VDEC_IOCTL_CMD_START, VDEC_IOCTL_CMD_STOP,
                                            VDEC_IOCTL_CMD_PAUSE, VDEC_IOCTL_CMD_RESUME,
                                            VDEC_IOCTL_CMD_FLUSH};
    std::vector<driver_request> out;
    for (const auto& r : harlow::emu::requests()) {
      for (unsigned long code : k_codes) {
        if (r.code == code) out.emplace_back(code, code == VDEC_IOCTL_CMD_FLUSH ? r.value : 0u);
      }
    }
    return out;
  }

  uint32_t flags() { return omx_vdec_test_peer::flags(*component_); }

  std::shared_ptr<harlow::emu::decoder> decoder_;
};

inline driver_request start_req() { return {VDEC_IOCTL_CMD_START, 0}; }
inline driver_request stop_req() { return {VDEC_IOCTL_CMD_STOP, 0}; }
inline driver_request pause_req() { return {VDEC_IOCTL_CMD_PAUSE, 0}; }
inline driver_request resume_req() { return {VDEC_IOCTL_CMD_RESUME, 0}; }
inline driver_request flush_req(uint32_t dir) { return {VDEC_IOCTL_CMD_FLUSH, dir}; }

}  // namespace harlow::test

#endif  // HARLOW_TESTS_COMPONENT_STATE_MACHINE_FIXTURE_H
