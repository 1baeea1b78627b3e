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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/decode/omx_decoder.h"
#include "tools/decode/picture_crop.h"
#include "tools/decode/stream_reader.h"

namespace {

using namespace harlow::tools;

struct options {
  std::string input;
  std::string output;
  bool nv12 = false;
  bool frame_mode = false;
  size_t chunk = 65536;  // bytes per buffer of a bare elementary stream
};

int usage() {
  std::fprintf(stderr, "usage: harlow-decode INPUT -o OUTPUT [--nv12] [--chunk N] [--frame-mode]\n");
  return 2;
}

int error_line(const std::string& text) {
  std::fprintf(stderr, "harlow-decode: %s\n", text.c_str());
  return 1;
}

bool parse(int argc, char** argv, options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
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
  picture_file(FILE* f, bool nv12, int fps_num, int fps_den)
      : file_(f), nv12_(nv12), fps_num_(fps_num), fps_den_(fps_den) {}

  void write(const decoded_picture& p) {
    if (!error_.empty() || p.length == 0) return;
    if (pictures_ == 0) {
      first_ = p.format;
      if (!nv12_ && std::fprintf(file_, "YUV4MPEG2 W%u H%u F%d:%d Ip A1:1 C420jpeg\n", first_.width,
                                 first_.height, fps_num_, fps_den_) < 0) {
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
  int pictures_ = 0;
  picture_format first_;
  std::vector<uint8_t> plane_;  // one cropped picture, reused
  std::string error_;
};

// The whole file, for a bare elementary stream.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t block[65536];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out->insert(out->end(), block, block + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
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
  picture_file pictures(out.get(), opt.nv12, info.fps_num, info.fps_den);
  bool progress = ::isatty(STDOUT_FILENO) != 0;

  // Simple and main profile VC-1 can only be framed by the client.
  const bool frame_mode = opt.frame_mode || std::strcmp(info.component, "OMX.vexa.video.decoder.wmv") == 0;
  const bool elementary = !frame_mode && reader.elementary();
  if (!frame_mode) reader.keep_samples(true);
  std::vector<uint8_t> file_bytes;
  if (elementary && !read_file(opt.input, &file_bytes)) {
    return error_line("cannot read " + opt.input + ": " + std::strerror(errno));
  }

  il_core core;
  if (core.status() != OMX_ErrorNone) return error_line("the OpenMAX IL core did not initialise");
  omx_decoder decoder([&](const decoded_picture& p) { pictures.write(p); });
  if (!decoder.open(info.component, frame_mode)) return error_line(decoder.error());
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
  stream_frame frame;
  long frames = 0;
  bool config_sent = false;
  // A bare stream: where each packet starts and its timestamp, so that each buffer carries the
  // timestamp of the frame its last byte belongs to.
  std::vector<std::pair<int64_t, int64_t>> starts;
  while (reader.next(&frame)) {
    ++frames;
    if (elementary) {
      starts.emplace_back(frame.position, frame.timestamp);
      continue;
    }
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
  if (elementary) {
    size_t packet = 0;
    for (size_t at = 0; at < file_bytes.size(); at += opt.chunk) {
      const size_t n = std::min(opt.chunk, file_bytes.size() - at);
      const int64_t last = static_cast<int64_t>(at + n - 1);
      while (packet + 1 < starts.size() && starts[packet + 1].first >= 0 &&
             starts[packet + 1].first <= last) {
        ++packet;
      }
      const int64_t ts = starts.empty() ? 0 : starts[packet].second;
      if (!decoder.send_bytes(file_bytes.data() + at, n, opt.chunk, ts, 0))
        return error_line(decoder.error());
      if (!pictures.error().empty()) return error_line(pictures.error());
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
