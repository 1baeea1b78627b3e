#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harlow::log::log_to_stderr(false);
    harlow::log::clear_capture();
  }
  void TearDown() override {
    harlow::log::log_to_stderr(false);
    harlow::log::clear_capture();
  }
};

TEST_F(LogTest, CapturesFormattedLinesInOrder) {
  __android_log_print(ANDROID_LOG_ERROR, "OMX-VDEC", "\n Name of the device is %s", "Olvek");
  __android_log_print(ANDROID_LOG_DEBUG, nullptr, "%d/%x", 7, 255u);
  std::vector<harlow::log::entry> lines = harlow::log::captured();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
  EXPECT_EQ(lines[0].tag, "OMX-VDEC");
  EXPECT_EQ(lines[0].text, "\n Name of the device is Olvek");
  EXPECT_EQ(lines[1].tag, "");
  EXPECT_EQ(lines[1].text, "7/ff");
  EXPECT_TRUE(harlow::log::captured_contains("device is Olv"));
  EXPECT_FALSE(harlow::log::captured_contains("absent"));
  harlow::log::clear_capture();
  EXPECT_TRUE(harlow::log::captured().empty());
  EXPECT_FALSE(harlow::log::captured_contains("device"));
}

TEST_F(LogTest, KeepsLongLinesWhole) {
  std::string big(5000, 'a');
  big += "end";
  __android_log_print(ANDROID_LOG_INFO, "t", "[%s]", big.c_str());
  std::vector<harlow::log::entry> lines = harlow::log::captured();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "[" + big + "]");
}

// A long run logs without end: the capture keeps only the newest lines, in order.
TEST_F(LogTest, CaptureKeepsOnlyTheNewestLines) {
  const size_t limit = harlow::log::kCaptureLimit;
  const size_t extra = 10;
  for (size_t i = 0; i < limit + extra; ++i) {
    __android_log_print(ANDROID_LOG_INFO, "t", "line %zu;", i);
  }
  std::vector<harlow::log::entry> lines = harlow::log::captured();
  ASSERT_EQ(lines.size(), limit);
  EXPECT_EQ(lines.front().text, "line " + std::to_string(extra) + ";");
  EXPECT_EQ(lines.back().text, "line " + std::to_string(limit + extra - 1) + ";");
  EXPECT_FALSE(harlow::log::captured_contains("line 9;"));
  EXPECT_TRUE(harlow::log::captured_contains("line 10;"));
  harlow::log::clear_capture();
  __android_log_print(ANDROID_LOG_INFO, "t", "after");
  EXPECT_EQ(harlow::log::captured().size(), 1u);
}

TEST_F(LogTest, SilentOnStandardErrorUnlessAsked) {
  ::testing::internal::CaptureStderr();
  __android_log_print(ANDROID_LOG_ERROR, "t", "quiet line");
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("quiet line"), std::string::npos);

  harlow::log::log_to_stderr(true);
  ::testing::internal::CaptureStderr();
  __android_log_print(ANDROID_LOG_ERROR, "t", "loud line %d", 3);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("loud line 3"), std::string::npos);
  EXPECT_TRUE(harlow::log::captured_contains("quiet line"));
  EXPECT_TRUE(harlow::log::captured_contains("loud line 3"));
}

TEST_F(LogTest, CaptureIsThreadSafe) {
  constexpr int k_threads = 6;
  constexpr int k_lines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < k_lines; ++i) {
        __android_log_print(ANDROID_LOG_INFO, "t", "thread %d line %d", t, i);
        if (i % 50 == 0) harlow::log::captured_contains("thread");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<harlow::log::entry> lines = harlow::log::captured();
  EXPECT_EQ(lines.size(), static_cast<size_t>(k_threads * k_lines));
  // Lines of one thread keep their order.
  std::vector<int> next(k_threads, 0);
  for (const harlow::log::entry& e : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(e.text.c_str(), "thread %d line %d", &t, &i), 2);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, k_threads);
    EXPECT_EQ(i, next[t]);
    next[t] = i + 1;
  }
}

}  // namespace
