// The decode command, run as a program on the shipped sample: its Y4M output, read back with
// libavformat's Y4M demuxer, holds libavcodec's own pictures of the sample; its NV12 output
// the same pictures in NV12; its Y4M header names the chroma siting the stream declares, as
// ffmpeg's own Y4M of the stream does; --help lists the options on standard output; and a
// failure is one line on standard error with a non-zero exit.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/reference_decode.h"
#include "tools/decode/y4m_header.h"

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

// The first line of a file.
std::string first_line(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string line;
  std::getline(f, line);
  return line;
}

// The colour-space word ("C...") of a Y4M header line; empty when there is none.
std::string chroma_tag(const std::string& header) {
  size_t at = header.find(" C");
  if (at == std::string::npos) return "";
  size_t end = header.find(' ', at + 1);
  return header.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The chroma tag libavformat's own Y4M writer gives 4:2:0 pictures sited at `location`.
std::string libavformat_chroma_tag(AVChromaLocation location) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "yuv4mpegpipe", nullptr) < 0) return "";
  std::string header;
  AVStream* st = avformat_new_stream(out, nullptr);
  if (st != nullptr && avio_open_dyn_buf(&out->pb) >= 0) {
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_WRAPPED_AVFRAME;
    st->codecpar->format = AV_PIX_FMT_YUV420P;
    st->codecpar->width = 16;
    st->codecpar->height = 16;
    st->codecpar->chroma_location = location;
    st->time_base = AVRational{1, 25};
    bool written = avformat_write_header(out, nullptr) >= 0;
    uint8_t* bytes = nullptr;
    int size = avio_close_dyn_buf(out->pb, &bytes);
    out->pb = nullptr;
    if (written && size > 0) header.assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
    av_free(bytes);
  }
  avformat_free_context(out);
  return chroma_tag(header.substr(0, header.find('\n')));
}

// Every siting libavutil names: the tag the decode command writes is the one ffmpeg's Y4M
// writer gives (left: MPEG-2 siting, top left: PAL DV siting, all others and none: JPEG, the
// Y4M default, which places chroma between the luma samples).
TEST(Y4mHeader, ChromaTagIsTheOneLibavformatsY4mWriterGives) {
  struct siting_case {
    AVChromaLocation location;
    const char* tag;
  };
  const siting_case cases[] = {
      {AVCHROMA_LOC_UNSPECIFIED, "C420jpeg"}, {AVCHROMA_LOC_LEFT, "C420mpeg2"},
      {AVCHROMA_LOC_CENTER, "C420jpeg"},      {AVCHROMA_LOC_TOPLEFT, "C420paldv"},
      {AVCHROMA_LOC_TOP, "C420jpeg"},         {AVCHROMA_LOC_BOTTOMLEFT, "C420jpeg"},
      {AVCHROMA_LOC_BOTTOM, "C420jpeg"},
  };
  static_assert(sizeof cases / sizeof cases[0] == AVCHROMA_LOC_NB, "one case per siting");
  for (const auto& c : cases) {
    SCOPED_TRACE(av_chroma_location_name(c.location));
    EXPECT_STREQ(tools::y4m_chroma_tag(c.location), c.tag);
    EXPECT_EQ(libavformat_chroma_tag(c.location), c.tag);
  }
  EXPECT_EQ(tools::y4m_header(320, 240, 30000, 1001, AVCHROMA_LOC_LEFT),
            "YUV4MPEG2 W320 H240 F30000:1001 Ip A1:1 C420mpeg2\n");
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

// Streams that declare three different sitings: the header says what the stream declares,
// and ffmpeg's own Y4M of the same stream carries the same tag.
TEST_F(DecodeCommandTest, Y4mHeaderNamesTheSitingTheStreamDeclares) {
  struct stream_case {
    std::string path;
    const char* declares;  // ffprobe's chroma_location of the stream
    const char* tag;
  };
  const stream_case cases[] = {
      {kSample, "left", "C420mpeg2"},
      {kData + "/streams/mpeg4_bframes.m4v", "left", "C420mpeg2"},
      {kData + "/streams/h263.263", "center", "C420jpeg"},
      {kData + "/streams/h264_chromaloc_topleft.264", "topleft", "C420paldv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " (" + c.declares + ")");
    const std::string ours = dir_ + "/ours.y4m", theirs = dir_ + "/ffmpeg.y4m";
    run_result r = run_tool("'" + c.path + "' -o '" + ours + "'", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header = first_line(ours);
    EXPECT_EQ(header.rfind("YUV4MPEG2 ", 0), 0u) << header;
    EXPECT_EQ(chroma_tag(header), c.tag) << header;

    std::string ffmpeg = "ffmpeg -nostdin -v error -y -i '" + c.path +
                         "' -frames:v 1 -f yuv4mpegpipe '" + theirs + "'";
    ASSERT_EQ(std::system(ffmpeg.c_str()), 0) << ffmpeg;
    EXPECT_EQ(chroma_tag(first_line(theirs)), chroma_tag(header)) << first_line(theirs);
  }
}

// -h and --help, alone or after other arguments: the synopsis and one line per option on standard output,
// nothing on standard error, exit 0, and nothing decoded or written.
TEST_F(DecodeCommandTest, HelpListsEveryOptionOnStandardOutput) {
  const std::string never = dir_ + "/never.y4m";
  const std::string args[] = {"--help", "-h", "'" + kSample + "' -o '" + never + "' --help",
                              "-o '" + never + "' -h"};
  const char* const options[] = {"INPUT", "-o OUTPUT", "--nv12", "-h, --help"};
  for (const auto& a : args) {
    SCOPED_TRACE(a);
    run_result r = run_tool(a, dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.out.rfind("usage: harlow-decode INPUT -o OUTPUT", 0), 0u) << r.out;
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.out.size();) {
      size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      lines.push_back(r.out.substr(at, end - at));
      at = end + 1;
    }
    for (const char* option : options) {
      int found = 0;
      for (const auto& line : lines) {
        size_t text = line.find_first_not_of(' ');
        if (text > 0 && text != std::string::npos && line.compare(text, std::strlen(option), option) == 0)
          ++found;
      }
      EXPECT_EQ(found, 1) << "one line for " << option << " in:\n" << r.out;
    }
    EXPECT_NE(access(never.c_str(), F_OK), 0) << "--help wrote the output file";
  }
}

// A wrong command line: the usage on standard error, nothing on standard output.
TEST_F(DecodeCommandTest, WrongArgumentsGiveTheUsageOnStandardError) {
  const std::string args[] = {"", "'" + kSample + "'", "'" + kSample + "' -o",
                              "'" + kSample + "' -o '" + dir_ + "/x.y4m' --bogus",
                              "'" + kSample + "' '" + kSample + "' -o '" + dir_ + "/x.y4m'"};
  for (const auto& a : args) {
    SCOPED_TRACE(a);
    run_result r = run_tool(a, dir_);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err.rfind("usage: harlow-decode", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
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
