// A component on the emulator, with the platform files in a temporary folder and the process's
// descriptors and threads counted before anything is made.
#ifndef HARLOW_TESTS_COMPONENT_COMPONENT_FIXTURE_H
#define HARLOW_TESTS_COMPONENT_COMPONENT_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "harlow_factory.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/syscalls.h"
#include "tests/component/process_counts.h"
#include "tests/component/vdec_test_peer.h"

namespace harlow::test {

// The six names in the order the component tries them.
inline const char* const k_all_names[] = {
    "OMX.vexa.video.decoder.mpeg4", "OMX.vexa.video.decoder.h263", "OMX.vexa.video.decoder.divx",
    "OMX.vexa.video.decoder.avc",   "OMX.vexa.video.decoder.vc1",  "OMX.vexa.video.decoder.wmv",
};

class ComponentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    harlow::emu::install();
    harlow::emu::reset();
    harlow::sys::clear_faults();
    harlow::log::clear_capture();
    char dir[] = "/tmp/harlow-component-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp_ = dir;
    std::filesystem::create_directory(tmp_ + "/marker");
    // Not the reference platform unless a test writes the file.
    harlow::settings::set_hw_platform_path(tmp_ + "/hw_platform");
    harlow::settings::set_marker_dir(tmp_ + "/marker");
    // A sanitizer's runtime starts a helper thread with the first thread of the process.
    std::thread([] {}).join();
    base_fds_ = fd_count();
    base_threads_ = thread_count();
  }

  void TearDown() override {
    component_.reset();
    harlow::sys::clear_faults();
    EXPECT_TRUE(harlow::emu::violations().empty()) << first_violation();
    harlow::emu::reset();
    harlow::settings::set_hw_platform_path("");
    harlow::settings::set_marker_dir("");
    std::filesystem::remove_all(tmp_);
  }

  std::string first_violation() {
    auto v = harlow::emu::violations();
    return v.empty() ? std::string() : v[0].what;
  }

  // A new component from the library's factory.
  omx_vdec& make() {
    vx_omx_component* c = get_omx_component_factory_fn();
    component_.reset(dynamic_cast<omx_vdec*>(c));
    return *component_;
  }

  OMX_ERRORTYPE init(const char* name) {
    return component_->component_init(const_cast<OMX_STRING>(name));
  }

  OMX_STATETYPE state() {
    OMX_STATETYPE s = OMX_StateMax;
    EXPECT_EQ(component_->get_state(nullptr, &s), OMX_ErrorNone);
    return s;
  }

  void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  // Everything given back: no descriptor, no thread and no emulated instance left open.
  void expect_nothing_left() {
    EXPECT_TRUE(eventually([&] { return fd_count() == base_fds_; }))
        << fd_count() << " descriptors, " << base_fds_ << " before";
    // At most as many as before: a thread of the runtime that was still winding down when the
    // fixture counted (seen under qemu-arm) may have gone since; one left by the component would
    // show as one more.
    EXPECT_TRUE(eventually([&] { return thread_count() <= base_threads_; }))
        << thread_count() << " threads, " << base_threads_ << " before";
    EXPECT_EQ(harlow::emu::open_decoder_fds(), 0u);
  }

  // Events the client received, recorded from the message thread.
  struct seen_event {
    OMX_EVENTTYPE event;
    OMX_U32 data1;
    OMX_U32 data2;
  };
  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 data1,
                                OMX_U32 data2, OMX_PTR) {
    ComponentFixture* self = static_cast<ComponentFixture*>(app);
    std::lock_guard<std::mutex> lock(self->events_lock_);
    self->events_.push_back({event, data1, data2});
    return OMX_ErrorNone;
  }
  void install_callbacks() {
    OMX_CALLBACKTYPE cb = {on_event, nullptr, nullptr};
    ASSERT_EQ(component_->set_callbacks(nullptr, &cb, this), OMX_ErrorNone);
  }
  size_t hardware_errors() {
    std::lock_guard<std::mutex> lock(events_lock_);
    size_t n = 0;
    for (const seen_event& e : events_) {
      n += e.event == OMX_EventError && e.data1 == static_cast<OMX_U32>(OMX_ErrorHardware);
    }
    return n;
  }

  std::unique_ptr<omx_vdec> component_;
  std::string tmp_;
  int base_fds_ = 0;
  int base_threads_ = 0;
  std::mutex events_lock_;
  std::vector<seen_event> events_;  // guarded by events_lock_
};

}  // namespace harlow::test

#endif  // HARLOW_TESTS_COMPONENT_COMPONENT_FIXTURE_H
