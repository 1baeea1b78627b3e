// The decode command, run as a program on the shipped sample: its Y4M output, read back with
// libavformat's Y4M demuxer, holds libavcodec's own pictures of the sample; its NV12 output
// the same pictures in NV12; and a failure is one line on standard error with a non-zero exit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/reference_decode.h"

namespace {

using namespace harlow;

const std::string kTool = HARLOW_DECODE_TOOL;
const std::string kSample = std::string(HARLOW_SAMPLE_DIR) + "/testsrc-320x240.mp4";

struct run_result {
  int status = -1;  // exit code, -1 when it did not exit normally
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs the tool with its output streams into files.
run_result run_tool(const std::string& args, const std::string& dir) {
  std::string out = dir + "/stdout", err = dir + "/stderr";
  std::string cmd = "'" + kTool + "' " + args + " >'" + out + "' 2>'" + err + "'";
  int raw = std::system(cmd.c_str());
  run_result r;
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

class DecodeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/harlow-decode-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};

TEST_F(DecodeCommandTest, Y4mOutputReadsBackAsLibavcodecsPictures) {
  auto ref = e2e::reference_decode(kSample);
  ASSERT_EQ(ref.size(), 50u);
  const std::string y4m = dir_ + "/sample.y4m";
  run_result r = run_tool("'" + kSample + "' -o '" + y4m + "'", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_NE(r.out.find("OMX.vexa.video.decoder.avc"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("h264"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("50 frames, 50 pictures, 320x240"), std::string::npos) << r.out;

  // libavformat's Y4M reader decodes it as a player would.
  auto back = e2e::reference_decode(y4m);
  ASSERT_EQ(back.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(back[i].width, 320u);
    EXPECT_EQ(back[i].height, 240u);
    EXPECT_TRUE(back[i].planar == ref[i].planar);
  }
}

TEST_F(DecodeCommandTest, Nv12OutputHoldsThePicturesInterleaved) {
  auto ref = e2e::reference_decode(kSample);
  ASSERT_FALSE(ref.empty());
  const std::string nv12 = dir_ + "/sample.nv12";
  run_result r = run_tool("'" + kSample + "' -o '" + nv12 + "' --nv12", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = slurp(nv12);
  const size_t luma = 320 * 240, chroma = 160 * 120;
  ASSERT_EQ(bytes.size(), ref.size() * (luma + 2 * chroma));
  for (size_t i = 0; i < ref.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + i * (luma + 2 * chroma);
    std::vector<uint8_t> planar(p, p + luma);
    for (int plane = 0; plane < 2; ++plane)
      for (size_t k = 0; k < chroma; ++k) planar.push_back(p[luma + 2 * k + static_cast<size_t>(plane)]);
    EXPECT_TRUE(planar == ref[i].planar);
  }
}

TEST_F(DecodeCommandTest, FailuresAreOneLineAndANonZeroExit) {
  struct failure_case {
    std::string args;
    const char* says;  // part of the message
  };
  const failure_case cases[] = {
      {"'" + dir_ + "/missing.mp4' -o '" + dir_ + "/x.y4m'", "cannot open"},
      {"'" + kSample + "' -o '" + dir_ + "/no/such/dir/x.y4m'", "cannot create"},
      {"'" + kSample + "'", "usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run_tool(c.args, dir_);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

// Every road into the component gives the same pictures: the default input with container
// packets or a bare stream in buffers of any size (one byte included), and one frame per buffer.
TEST_F(DecodeCommandTest, EveryInputRoadWritesTheSameY4m) {
  struct road {
    const char* args;
    const char* summary;  // what the summary line says about the road
  };
  struct input {
    std::string path;
    bool container;
  };
  const std::string data = HARLOW_TEST_DATA_DIR;
  const input inputs[] = {
      {kSample, true},
      {data + "/streams/h264_bframes.264", false},
      {data + "/streams/mpeg4_bframes.m4v", false},
      {data + "/streams/h263.263", false},
  };
  for (const input& in : inputs) {
    SCOPED_TRACE(in.path);
    const std::vector<road> roads = {
        {"", in.container ? "input: container packets as they come"
                          : "input: byte stream in 65536-byte buffers"},
        {"--chunk 1", in.container ? "input: container packets as they come"
                                   : "input: byte stream in 1-byte buffers"},
        {"--chunk 188", in.container ? "input: container packets as they come"
                                     : "input: byte stream in 188-byte buffers"},
        {"--frame-mode", "input: one frame per buffer"},
    };
    std::string first;
    for (const road& rd : roads) {
      SCOPED_TRACE(rd.args);
      const std::string y4m = dir_ + "/out.y4m";
      run_result r = run_tool("'" + in.path + "' -o '" + y4m + "' " + rd.args, dir_);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(rd.summary), std::string::npos) << r.out;
      const std::string bytes = slurp(y4m);
      ASSERT_FALSE(bytes.empty());
      if (first.empty()) {
        first = bytes;
        // The default road's pictures are libavcodec's.
        auto ref = e2e::reference_decode(in.path);
        auto back = e2e::reference_decode(y4m);
        ASSERT_EQ(back.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) EXPECT_TRUE(back[i].planar == ref[i].planar) << i;
      } else {
        EXPECT_TRUE(bytes == first) << "Y4M differs from the default road's";
      }
    }
  }
  run_result bad = run_tool("'" + kSample + "' -o '" + dir_ + "/x.y4m' --chunk 0", dir_);
  EXPECT_EQ(bad.status, 2);
}

}  // namespace
