// Compressed video frames out of a file, read with libavformat (MP4, MKV, AVI and the raw
// elementary streams it knows), in the form a Harlow component takes one per buffer: H.264 in
// Annex B byte-stream form, the other codecs as their packets stand.
#ifndef HARLOW_TOOLS_DECODE_STREAM_READER_H
#define HARLOW_TOOLS_DECODE_STREAM_READER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace harlow::tools {

// The component that decodes a libavcodec codec id, with the stream's fourcc (MPEG-4 tagged
// DivX goes to the divx component); null for a codec no component decodes.
const char* component_for(int codec_id, uint32_t codec_tag);

// Keeps libav's own log lines (the demuxer's, and the emulator decoder's in this process) off
// standard error: failures reach the user as the tool's one error line.
void silence_library_logs();

// H.264 avcC decoder configuration to Annex B (start code, then each SPS and PPS). Returns
// the NAL length size (1 to 4), or 0 when the record is malformed (out is then untouched).
int avcc_to_annexb(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

// One length-prefixed H.264 sample to Annex B. False when a length runs past the sample.
bool sample_to_annexb(const uint8_t* data, size_t size, int length_size, std::vector<uint8_t>* out);

// What the stream is.
struct stream_info {
  std::string container;  // demuxer name
  std::string codec;      // libavcodec's codec name
  const char* component = nullptr;  // component name
  uint32_t width = 0, height = 0;   // coded size the container declares
  int fps_num = 25, fps_den = 1;    // frame rate (25 when the container declares none)
  int chroma_location = 0;          // chroma siting as an AVChromaLocation (0: unspecified)
};

// One frame for one input buffer.
struct stream_frame {
  std::vector<uint8_t> data;  // bytes to send
  int64_t timestamp = 0;      // microseconds
  bool key = false;           // the container marks it as a key frame
  int64_t position = -1;      // byte offset of the packet in the file, -1 when unknown
};

class stream_reader {
 public:
  stream_reader();
  ~stream_reader();
  stream_reader(const stream_reader&) = delete;
  stream_reader& operator=(const stream_reader&) = delete;

  // Packets as the container holds them (H.264 samples keep their length prefixes) instead of
  // Annex B, from the next frame on.
  void keep_samples(bool on) { keep_samples_ = on; }
  // Opens the file and picks its best video stream. False with error() set when the file
  // cannot be read or no component decodes its codec.
  bool open(const std::string& path);
  // The container's codec configuration as it stands (avcC for H.264 in MP4 or MKV); empty
  // when it has none.
  const std::vector<uint8_t>& container_config() const { return container_config_; }
  // The file is a bare elementary stream (no container): its bytes are the stream.
  bool elementary() const;
  const stream_info& info() const { return info_; }
  // Codec configuration to send in front of the first frame (OMX_BUFFERFLAG_CODECCONFIG);
  // empty when the stream needs none. For MPEG-4 without a configuration record it is the
  // header part of the first frame, so that the headers reach the decoder on their own: it is
  // complete once the first frame has been read.
  const std::vector<uint8_t>& codec_config() const { return config_; }
  // The next frame, in stream order. False at the end of the file, or on a read error (then
  // error() is set).
  bool next(stream_frame* frame);
  const std::string& error() const { return error_; }

 private:
  struct format_close {
    void operator()(AVFormatContext* f) const;
  };
  struct packet_free {
    void operator()(AVPacket* p) const;
  };
  bool fail(const std::string& what);

  std::unique_ptr<AVFormatContext, format_close> format_;  // the open file
  std::unique_ptr<AVPacket, packet_free> packet_;          // reused for every read
  int stream_ = -1;             // index of the video stream
  int length_size_ = 0;         // H.264 NAL length size; 0 for Annex B input
  int64_t frames_ = 0;          // frames read so far
  int64_t frame_interval_ = 40000;  // microseconds, for frames without a timestamp
  bool first_ = true;           // the next frame is the first
  bool keep_samples_ = false;   // hand packets over unchanged
  std::vector<uint8_t> container_config_;  // the container's configuration bytes
  stream_info info_;
  std::vector<uint8_t> config_;
  std::string error_;
};

}  // namespace harlow::tools

#endif  // HARLOW_TOOLS_DECODE_STREAM_READER_H
