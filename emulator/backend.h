// What the emulated decoder hardware does with compressed frames: a decode backend turns each
// frame into zero or more pictures. The emulator owns buffers, messages and ordering; a backend
// only sees bytes in and pictures out, on the instance's worker thread.
#ifndef HARLOW_EMULATOR_BACKEND_H
#define HARLOW_EMULATOR_BACKEND_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace harlow::emu {

// Shape of a decoded picture in memory. NV12: a luma plane of stride x scan_lines bytes followed
// by an interleaved chroma plane of stride x scan_lines / 2 bytes (the tiled format has the same
// byte count with its own alignment).
struct picture_geometry {
  uint32_t width = 0;       // pixels
  uint32_t height = 0;      // lines
  uint32_t stride = 0;      // bytes per luma line, >= width
  uint32_t scan_lines = 0;  // luma lines per plane, >= height
  uint32_t format = 1;      // vdec_output_format

  // Bytes of one picture (luma plus chroma); 0 when the product does not fit 32 bits.
  uint32_t bytes() const;
  bool operator==(const picture_geometry& o) const {
    return width == o.width && height == o.height && stride == o.stride &&
           scan_lines == o.scan_lines && format == o.format;
  }
  bool operator!=(const picture_geometry& o) const { return !(*this == o); }
};

// Geometry the emulator reports for a picture size and output format: stride and scan lines
// raised to the format's alignment (NV12 16 x 16, tiled 128 x 32). Zero geometry when the
// size is out of range.
picture_geometry geometry_for(uint32_t width, uint32_t height, uint32_t format);

// One compressed frame handed to a backend, read from the input buffer through the
// emulator's own mapping of its pmem allocation.
struct frame_in {
  const uint8_t* data = nullptr;  // data_length bytes, valid only during the call
  size_t length = 0;              // bytes
  int64_t timestamp = 0;          // microseconds, as given with the frame
  uint32_t flags = 0;             // vdec_frameinfo flags (VDEC_FRAME_FLAG_EOS)
  uint64_t index = 0;             // 0 for the first frame of the instance (counts across flushes)
};

// One decoded picture. A backend may emit it while decoding a later frame (reordered
// B pictures): timestamp and type travel with the picture, not with the frame that freed it.
struct picture_out {
  picture_geometry geometry;   // a geometry other than the instance's current one is a
                               // settings change: the picture waits until the output side
                               // has been flushed and new buffers registered
  int64_t timestamp = 0;       // microseconds
  uint32_t pic_type = 0;       // vdec_picture_type
  uint32_t flags = 0;          // OpenMAX buffer flags to report (the emulator adds EOS itself)
  uint32_t interlace = 0;      // vdec_interlace_format the picture was coded with; 0 keeps the
                               // instance's; another value than the instance's is a settings
                               // change, as a new geometry is
  std::vector<uint8_t> data;   // geometry.bytes() bytes, or empty for an empty picture
};

// Stream settings the backend decodes with; given at every (re)start of decoding.
struct stream_setup {
  uint32_t codec = 0;              // vdec_codec
  picture_geometry geometry;       // current picture geometry
  uint32_t picture_order = 0;      // vdec_picture_order; 0 (never set) is display order
  std::vector<uint32_t> picture_types;  // synthetic only: type per frame index, past the end
                                        // I for frame 0 then P
};

// The decoding engine behind an emulated instance. Called only on the instance's worker
// thread, never concurrently.
class decode_backend {
 public:
  virtual ~decode_backend() = default;
  // Settings for the frames that follow (also after a settings change).
  virtual void setup(const stream_setup& setup) = 0;
  // Decodes one frame; appends any pictures that are now ready to out, in display order.
  // Returns false when the frame cannot be decoded (the emulator then reports a hardware
  // error); pictures already appended are still delivered.
  virtual bool decode(const frame_in& frame, std::vector<picture_out>& out) = 0;
  // End of stream: appends every picture still held back, in display order.
  virtual void drain(std::vector<picture_out>& out) = 0;
  // The picture size the stream's headers announced up to the last frame decoded, so that a
  // picture the core cannot decode is refused with the frame that announces it, before any
  // is out. Width and height 0 when the backend cannot tell; the pictures then tell.
  virtual void announced_size(uint32_t* width, uint32_t* height) const {
    *width = 0;
    *height = 0;
  }
  // Input flush or stop: forgets every held picture and reference.
  virtual void reset() = 0;
};

using backend_factory = std::function<std::unique_ptr<decode_backend>(uint32_t codec)>;

// The synthetic backend: each frame yields at once one picture of the stream's geometry whose
// bytes are synthetic_picture() of the frame's bytes, with the frame's timestamp and the type
// from the setup's picture_types. An empty frame yields nothing.
std::unique_ptr<decode_backend> make_synthetic_backend();

// The instant backend: takes each frame at once and yields no picture, as a core that only
// consumes its input would; for measuring and exercising the input side alone.
std::unique_ptr<decode_backend> make_instant_backend();
// A factory for it.
backend_factory instant_backend_factory();

// The synthetic backend's picture bytes for a frame: a deterministic function of the frame's
// bytes, geometry.bytes() long.
std::vector<uint8_t> synthetic_picture(const uint8_t* frame, size_t length,
                                       const picture_geometry& geometry);

}  // namespace harlow::emu

#endif  // HARLOW_EMULATOR_BACKEND_H
