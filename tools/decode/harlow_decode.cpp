// harlow-decode INPUT -o OUTPUT [--nv12] [--chunk N] [--frame-mode]: decodes a video file
// through the IL core with a Harlow decoder component and writes the pictures as Y4M (planar
// 4:2:0) or raw NV12.
//
// The component's default input takes any slice of the stream per buffer: a bare elementary
// stream goes in buffers of N bytes (65536 unless --chunk says otherwise), a container's
// packets go as they come (H.264 samples with their length prefixes, behind the avcC record
// given through the codec configuration index). --frame-mode sends one frame per buffer
// instead, as WMV (simple and main profile VC-1) always needs.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/decode/omx_decoder.h"
#include "tools/decode/picture_crop.h"
#include "tools/decode/raw_stream_slicer.h"
#include "tools/decode/stream_reader.h"
#include "tools/decode/y4m_header.h"

namespace {

using namespace harlow::tools;

struct options {
  std::string input;
  std::string output;
  bool nv12 = false;
  bool help = false;  // -h or --help: print the usage and do nothing else
  bool frame_mode = false;
  size_t chunk = 65536;  // bytes per buffer of a bare elementary stream
};

const char kSynopsis[] =
    "usage: harlow-decode INPUT -o OUTPUT [--nv12] [--chunk N] [--frame-mode]";

// What --help prints under the synopsis, one line per option.
const char* const kOptionLines[] = {
    "  INPUT        MP4, MKV or AVI file, or a raw H.264, MPEG-4 Part 2, H.263, VC-1 or WMV stream",
    "  -o OUTPUT    file the pictures go to, Y4M (planar 4:2:0) unless --nv12",
    "  --nv12       write raw NV12 pictures instead of Y4M",
    "  --chunk N    bytes per input buffer of a raw stream in the default input (65536)",
    "  --frame-mode one frame per input buffer instead of the default input",
    "  -h, --help   print this help and exit",
};

// --help: the synopsis and every option on standard output.
int help() {
  std::printf("%s\n", kSynopsis);
  for (const char* line : kOptionLines) std::printf("%s\n", line);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// A wrong command line: the synopsis alone on standard error, so a failure stays one line.
int usage() {
  std::fprintf(stderr, "%s (--help lists the options)\n", kSynopsis);
  return 2;
}

int error_line(const std::string& text) {
  std::fprintf(stderr, "harlow-decode: %s\n", text.c_str());
  return 1;
}

bool parse(int argc, char** argv, options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      o->help = true;
      return true;
    }
    if (a == "-o" && i + 1 < argc) {
      o->output = argv[++i];
    } else if (a == "--nv12") {
      o->nv12 = true;
    } else if (a == "--frame-mode") {
      o->frame_mode = true;
    } else if (a == "--chunk" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n == 0 || n > (1u << 30)) return false;
      o->chunk = static_cast<size_t>(n);
    } else if (!a.empty() && a[0] != '-' && o->input.empty()) {
      o->input = a;
    } else {
      return false;
    }
  }
  return !o->input.empty() && !o->output.empty();
}

// Writes pictures as they come; remembers the first failure.
class picture_file {
 public:
  picture_file(FILE* f, bool nv12, const stream_info& info)
      : file_(f), nv12_(nv12), fps_num_(info.fps_num), fps_den_(info.fps_den),
        chroma_location_(info.chroma_location) {}

  void write(const decoded_picture& p) {
    if (!error_.empty() || p.length == 0) return;
    if (pictures_ == 0) {
      first_ = p.format;
      if (!nv12_ && std::fputs(y4m_header(first_.width, first_.height, fps_num_, fps_den_,
                                          chroma_location_).c_str(),
                               file_) < 0) {
        error_ = "cannot write the output file";
        return;
      }
    } else if (!nv12_ && (p.format.width != first_.width || p.format.height != first_.height)) {
      error_ = "picture size changed from " + size_text(first_) + " to " + size_text(p.format) +
               " in the stream; Y4M holds one size (use --nv12)";
      return;
    }
    bool ok = nv12_ ? crop_to_nv12(p, &plane_) : crop_to_planar(p, &plane_);
    if (!ok) {
      error_ = "output buffer of " + std::to_string(p.length) + " bytes is too short for " +
               size_text(p.format);
      return;
    }
    if ((!nv12_ && std::fputs("FRAME\n", file_) < 0) ||
        std::fwrite(plane_.data(), 1, plane_.size(), file_) != plane_.size()) {
      error_ = "cannot write the output file";
      return;
    }
    ++pictures_;
  }

  static std::string size_text(const picture_format& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height);
  }
  const std::string& error() const { return error_; }
  int pictures() const { return pictures_; }
  const picture_format& first_format() const { return first_; }

 private:
  FILE* file_;
  bool nv12_;
  int fps_num_, fps_den_;
  int chroma_location_;  // siting the stream declares, for the Y4M chroma tag
  int pictures_ = 0;
  picture_format first_;
  std::vector<uint8_t> plane_;  // one cropped picture, reused
  std::string error_;
};

// The largest picture the decoder hardware takes, as the one-line refusal tells it.
constexpr const char* k_decoder_limit = "1280x720 (3600 macroblocks, no side above 1280)";

// Tells the component the stream's picture size on its input port, as a client does before it
// asks for buffers: a picture beyond the hardware is refused here with
// OMX_ErrorUnsupportedSetting, before anything is decoded.
OMX_ERRORTYPE set_picture_size(OMX_HANDLETYPE handle, uint32_t width, uint32_t height) {
  OMX_PARAM_PORTDEFINITIONTYPE def;
  std::memset(&def, 0, sizeof def);
  def.nSize = sizeof def;
  def.nVersion.s.nVersionMajor = 1;
  def.nVersion.s.nVersionMinor = 1;
  def.nPortIndex = 0;
  OMX_ERRORTYPE err = OMX_GetParameter(handle, OMX_IndexParamPortDefinition, &def);
  if (err != OMX_ErrorNone) return err;
  def.format.video.nFrameWidth = width;
  def.format.video.nFrameHeight = height;
  return OMX_SetParameter(handle, OMX_IndexParamPortDefinition, &def);
}

struct file_close {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

int main(int argc, char** argv) {
  options opt;
  if (!parse(argc, argv, &opt)) return usage();
  if (opt.help) return help();

  silence_library_logs();
  stream_reader reader;
  if (!reader.open(opt.input)) return error_line(reader.error());
  const stream_info& info = reader.info();
  std::printf("stream: %s, %s, %ux%u, %d/%d fps\n", info.container.c_str(), info.codec.c_str(),
              info.width, info.height, info.fps_num, info.fps_den);
  std::printf("component: %s\n", info.component);
  std::fflush(stdout);

  std::unique_ptr<FILE, file_close> out(std::fopen(opt.output.c_str(), "wb"));
  if (!out) return error_line("cannot create " + opt.output + ": " + std::strerror(errno));
  picture_file pictures(out.get(), opt.nv12, info);
  bool progress = ::isatty(STDOUT_FILENO) != 0;

  // Simple and main profile VC-1 can only be framed by the client.
  const bool frame_mode =
      opt.frame_mode || std::strcmp(info.component, "OMX.vexa.video.decoder.wmv") == 0;
  const bool elementary = !frame_mode && reader.elementary();
  if (!frame_mode) reader.keep_samples(true);
  stream_frame frame;
  long frames = 0;
  // A bare stream goes out as it is read, each buffer with the timestamp of the frame its last
  // byte belongs to; the demuxer, reading the same file on its own, tells where frames start.
  raw_stream_slicer slicer(opt.chunk, [&](int64_t* position, int64_t* timestamp) {
    if (!reader.next(&frame)) return false;
    ++frames;
    *position = frame.position;
    *timestamp = frame.timestamp;
    return true;
  });
  if (elementary && !slicer.open(opt.input)) return error_line(slicer.error());

  il_core core;
  if (core.status() != OMX_ErrorNone) return error_line("the OpenMAX IL core did not initialise");
  omx_decoder decoder([&](const decoded_picture& p) { pictures.write(p); });
  if (!decoder.open(info.component, frame_mode)) return error_line(decoder.error());
  if (info.width > 0 && info.height > 0) {
    OMX_ERRORTYPE err = set_picture_size(decoder.handle(), info.width, info.height);
    if (err == OMX_ErrorUnsupportedSetting)
      return error_line("the stream's " + std::to_string(info.width) + "x" +
                        std::to_string(info.height) +
                        " pictures are beyond the decoder, which takes at most " +
                        k_decoder_limit);
    if (err != OMX_ErrorNone) return error_line("the component refused the stream's picture size");
  }
  // A container's configuration record goes through the configuration index; Annex B
  // parameter sets (no avcC) are stream bytes like any other.
  const std::vector<uint8_t>& container_config = reader.container_config();
  const bool annexb_config = !container_config.empty() && container_config[0] != 1 &&
                             std::strcmp(info.component, "OMX.vexa.video.decoder.avc") == 0;
  if (!frame_mode && !elementary && !container_config.empty() && !annexb_config &&
      !decoder.set_codec_config(container_config.data(), container_config.size())) {
    return error_line(decoder.error());
  }
  if (!decoder.start()) return error_line(decoder.error());

  auto begin = std::chrono::steady_clock::now();
  bool config_sent = false;
  if (elementary) {
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    int64_t ts = 0;
    while (slicer.next(&bytes, &n, &ts)) {
      if (!reader.error().empty()) return error_line(reader.error());
      if (!decoder.send_bytes(bytes, n, opt.chunk, ts, 0)) return error_line(decoder.error());
      if (!pictures.error().empty()) return error_line(pictures.error());
    }
    if (!slicer.error().empty()) return error_line(slicer.error());
  }
  // For a bare stream only the frames after its last byte are left, counted for the summary.
  while (reader.next(&frame)) {
    ++frames;
    if (elementary) continue;
    if (!config_sent) {
      const auto& config = frame_mode ? reader.codec_config() : container_config;
      const bool as_buffer = frame_mode || annexb_config;
      if (as_buffer && !config.empty() &&
          !decoder.send(config.data(), config.size(), frame.timestamp, OMX_BUFFERFLAG_CODECCONFIG))
        return error_line(decoder.error());
      config_sent = true;
    }
    uint32_t flags = OMX_BUFFERFLAG_ENDOFFRAME | (frame.key ? OMX_BUFFERFLAG_SYNCFRAME : 0);
    const bool sent = frame_mode ? decoder.send(frame.data.data(), frame.data.size(), frame.timestamp, flags)
                                 : decoder.send_bytes(frame.data.data(), frame.data.size(),
                                                      decoder.input_buffer_size(), frame.timestamp, flags);
    if (!sent) return error_line(decoder.error());
    if (!pictures.error().empty()) return error_line(pictures.error());
    if (progress && frames % 10 == 0) {
      std::printf("\rframes %ld, pictures %d", frames, pictures.pictures());
      std::fflush(stdout);
    }
  }
  if (!reader.error().empty()) return error_line(reader.error());
  if (frames == 0) return error_line(opt.input + " holds no frames");
  if (!decoder.finish()) return error_line(decoder.error());
  if (!pictures.error().empty()) return error_line(pictures.error());
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (!decoder.stop() || !decoder.close()) return error_line(decoder.error());
  if (std::fflush(out.get()) != 0 || std::fclose(out.release()) != 0)
    return error_line("cannot write " + opt.output);
  if (progress) std::printf("\r");
  const std::string road = frame_mode   ? "one frame per buffer"
                           : elementary ? "byte stream in " + std::to_string(opt.chunk) + "-byte buffers"
                                        : "container packets as they come";
  std::printf("decoded: %ld frames, %d pictures, %s, %.2f s, %.1f frames/s -> %s (%s), input: %s\n",
              frames, pictures.pictures(),
              picture_file::size_text(pictures.first_format()).c_str(), seconds,
              seconds > 0 ? frames / seconds : 0.0, opt.output.c_str(), opt.nv12 ? "NV12" : "Y4M",
              road.c_str());
  return 0;
}
