// The thread-affinity checks: a member bound to the message thread or to the driver-event
// thread aborts when a client thread calls it while that thread runs.
#include <gtest/gtest.h>

#include <cstring>

#include "component/omx_vdec.h"
#include "tests/component/component_fixture.h"

struct omx_vdec_thread_checks_peer {
  static void report_error(omx_vdec& c) { c.omx_report_error(); }
  static void send_command_proxy(omx_vdec& c) {
    c.send_command_proxy(c.handle(), OMX_CommandStateSet, OMX_StateIdle, nullptr);
  }
  static int driver_message(omx_vdec& c) {
    vdec_msginfo message;
    std::memset(&message, 0, sizeof(message));
    return omx_vdec::async_message_process(&c, &message);
  }
  static void note_stop_reply(omx_vdec& c) { c.note_stop_reply(); }
};

namespace {

using harlow::test::ComponentFixture;
using peer = omx_vdec_thread_checks_peer;

class ThreadChecks : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    if (!HARLOW_THREAD_CHECKS) GTEST_SKIP() << "built without HARLOW_THREAD_CHECKS";
    // The component and its threads are made inside the dying child, after the fork, so the
    // fork-only style is sound; it also runs under qemu-arm, which cannot re-execute the test.
    GTEST_FLAG_SET(death_test_style, "fast");
  }

  // A component of `name` on its threads, then `call` from this (client) thread must abort
  // with `message`.
  void expect_abort(const char* name, void (*call)(omx_vdec&), const char* message) {
    EXPECT_DEATH(
        {
          omx_vdec& c = make();
          if (init(name) != OMX_ErrorNone) return;
          call(c);
        },
        message)
        << name;
  }
};

TEST_F(ThreadChecks, MessageThreadMembersAbortOnAClientThread) {
  expect_abort("OMX.vexa.video.decoder.avc", peer::report_error,
               "omx_report_error is bound to the message thread");
  expect_abort("OMX.vexa.video.decoder.mpeg4", peer::send_command_proxy,
               "send_command_proxy is bound to the message thread");
}

TEST_F(ThreadChecks, DriverEventThreadMembersAbortOnAClientThread) {
  expect_abort("OMX.vexa.video.decoder.avc", [](omx_vdec& c) { (void)peer::driver_message(c); },
               "async_message_process is bound to the driver-event thread");
  expect_abort("OMX.vexa.video.decoder.vc1", peer::note_stop_reply,
               "note_stop_reply is bound to the driver-event thread");
}

}  // namespace
