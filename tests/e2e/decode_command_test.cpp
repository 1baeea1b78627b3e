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
const std::string kData = HARLOW_TEST_DATA_DIR;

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
      // Beyond the 720p hardware: the size and the limit.
      {"'" + kData + "/backend/h264_1920x1080.264' -o '" + dir_ + "/big.y4m'",
       "1920x1080 pictures are beyond the decoder, which takes at most 1280x720"},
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

}  // namespace
