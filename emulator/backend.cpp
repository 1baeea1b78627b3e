// Picture geometry rules and the synthetic decode backend.
#include "emulator/backend.h"

#include <cstring>

#include "driver/vdec_driver.h"

namespace harlow::emu {

namespace {

// Stride and scan-line alignment per output format: the hardware writes whole macroblock rows
// (NV12) or whole tiles (4x2 tiled).
struct format_alignment {
  uint32_t format;
  uint32_t stride;
  uint32_t scan_lines;
};
constexpr format_alignment k_alignments[] = {
    {VDEC_YUV_FORMAT_NV12, 16, 16},
    {VDEC_YUV_FORMAT_TILE_4x2, 128, 32},
};

// Rounds x up to a multiple of a, so 1080 with 16 gives 1088. The 64-bit arithmetic lets callers
// see a result past UINT32_MAX instead of a wrapped one.
uint64_t raise(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }

// 64-bit FNV-1a: the picture's seed depends on every byte of the frame.
uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

class synthetic_backend final : public decode_backend {
 public:
  void setup(const stream_setup& s) override { setup_ = s; }

  bool decode(const frame_in& frame, std::vector<picture_out>& out) override {
    // An empty frame succeeds but yields no picture.
    if (frame.length == 0) return true;
    picture_out p;
    p.geometry = setup_.geometry;
    p.timestamp = frame.timestamp;
    if (frame.index < setup_.picture_types.size()) {
      p.pic_type = setup_.picture_types[frame.index];
    } else {
      p.pic_type = frame.index == 0 ? PICTURE_TYPE_I : PICTURE_TYPE_P;
    }
    p.data = synthetic_picture(frame.data, frame.length, p.geometry);
    out.push_back(std::move(p));
    return true;
  }

  // Nothing is ever held back.
  void drain(std::vector<picture_out>&) override {}
  // setup_ stays as it is, and no other state is carried between frames.
  void reset() override {}

 private:
  stream_setup setup_;  // last settings given; worker thread only
};

}  // namespace

// A luma plane plus half as much chroma: 1280 x 720 gives 921600 + 460800 = 1382400. Zero means
// the total does not fit in 32 bits.
uint32_t picture_geometry::bytes() const {
  uint64_t luma = uint64_t{stride} * scan_lines;
  uint64_t total = luma + luma / 2;
  return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}

// An unknown format, a zero dimension or a size too large returns a default geometry. Width and
// height stay unrounded: 100 x 50 in NV12 gets stride 112 and 64 scan lines.
picture_geometry geometry_for(uint32_t width, uint32_t height, uint32_t format) {
  picture_geometry g;
  for (const auto& a : k_alignments) {
    if (a.format != format) continue;
    uint64_t stride = raise(width, a.stride);
    uint64_t lines = raise(height, a.scan_lines);
    if (width == 0 || height == 0 || stride > UINT32_MAX || lines > UINT32_MAX) return g;
    g.width = width;
    g.height = height;
    g.stride = static_cast<uint32_t>(stride);
    g.scan_lines = static_cast<uint32_t>(lines);
    g.format = format;
    // bytes() reads the fields just set, so g is already filled here and a fresh object must be
    // returned.
    if (g.bytes() == 0) return picture_geometry{};
    return g;
  }
  return g;
}

// The same frame bytes and geometry give the same picture, so a result can be recomputed.
std::vector<uint8_t> synthetic_picture(const uint8_t* frame, size_t length,
                                       const picture_geometry& geometry) {
  std::vector<uint8_t> pic(geometry.bytes());
  uint64_t s = fnv1a(frame, length) | 1;  // xorshift needs a non-zero state
  size_t i = 0;
  for (; i + 8 <= pic.size(); i += 8) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    std::memcpy(&pic[i], &s, 8);
  }
  // Fewer than 8 bytes remain, taken from s lowest byte first. Sizes from geometry_for are
  // multiples of 384 and never get here.
  for (; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(s >> (8 * (i % 8)));
  return pic;
}

std::unique_ptr<decode_backend> make_synthetic_backend() {
  return std::make_unique<synthetic_backend>();
}

namespace {

// Accepts every frame and never produces a picture.
class instant_backend : public decode_backend {
 public:
  void setup(const stream_setup&) override {}
  bool decode(const frame_in&, std::vector<picture_out>&) override { return true; }
  void drain(std::vector<picture_out>&) override {}
  void reset() override {}
};

}  // namespace

std::unique_ptr<decode_backend> make_instant_backend() {
  return std::make_unique<instant_backend>();
}

// The factory ignores its argument and builds a new backend on each call.
backend_factory instant_backend_factory() {
  return [](uint32_t) { return make_instant_backend(); };
}

}  // namespace harlow::emu
