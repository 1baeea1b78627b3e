// A client of the OpenMAX IL core that decodes one frame per input buffer with a Harlow
// decoder component: it takes the component to Executing, feeds frames, hands every decoded
// picture to a sink on the caller's thread, runs the output port reconfiguration when the
// stream's settings change, and takes the component back to Loaded.
//
// All operations run on the one thread that owns the object; the component's callbacks only
// queue what they receive, so the sink and every OpenMAX call stay on that thread. Each
// operation that waits for the component gives up after the object's timeout and reports it.
#ifndef HARLOW_TOOLS_DECODE_OMX_DECODER_H
#define HARLOW_TOOLS_DECODE_OMX_DECODER_H

#include <OMX_Component.h>
#include <OMX_Core.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace harlow::tools {

// Layout of the pictures in output buffers, from the output port definition.
struct picture_format {
  uint32_t width = 0;         // visible pixels per line
  uint32_t height = 0;        // visible lines
  uint32_t stride = 0;        // bytes from one luma line to the next
  uint32_t slice_height = 0;  // luma lines before the chroma plane starts
};

// One output buffer as the component gave it back. Borrowed: valid during the sink call only.
struct decoded_picture {
  const uint8_t* data = nullptr;  // the picture's first byte (pBuffer + nOffset)
  size_t length = 0;              // nFilledLen
  int64_t timestamp = 0;          // microseconds
  uint32_t flags = 0;             // OpenMAX buffer flags
  picture_format format;          // layout of the port when the buffer came back
};

// One event the component sent through EventHandler.
struct component_event {
  OMX_EVENTTYPE type = OMX_EventMax;
  uint32_t data1 = 0;
  uint32_t data2 = 0;
};

// Owns OMX_Init for its lifetime; OMX_Deinit on destruction.
class il_core {
 public:
  il_core();
  ~il_core();
  il_core(const il_core&) = delete;
  il_core& operator=(const il_core&) = delete;
  // The result of OMX_Init.
  OMX_ERRORTYPE status() const { return status_; }

 private:
  OMX_ERRORTYPE status_;  // OMX_Init's answer; OMX_Deinit runs only after a success
};

class omx_decoder {
 public:
  using picture_sink = std::function<void(const decoded_picture&)>;

  // `sink` receives every output buffer that carries a picture, and the end-of-stream buffer.
  explicit omx_decoder(picture_sink sink,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Frees whatever is still held (buffers, handle), without waiting for state changes.
  ~omx_decoder();
  omx_decoder(const omx_decoder&) = delete;
  omx_decoder& operator=(const omx_decoder&) = delete;

  // Gets a handle on `component` through the IL core (which must be initialised); with
  // `frame_mode` it selects one frame per input buffer, otherwise the component keeps its
  // default input, any slice of the byte stream per buffer. False with `error()` set when the
  // core or the component refuses.
  bool open(const std::string& component, bool frame_mode = true);
  // Gives the component the stream's codec configuration through its vendor configuration
  // index (for avc an avcC record). Between open() and start().
  bool set_codec_config(const uint8_t* data, size_t length);
  // Loaded to Idle to Executing with every buffer the ports ask for, all output buffers given
  // to the component.
  bool start();
  // Copies one frame into a free input buffer and sends it; waits for a free buffer while
  // pictures and events keep being handled. False for a frame larger than the input buffers.
  bool send(const uint8_t* data, size_t length, int64_t timestamp, uint32_t flags);
  // Default input: sends `length` bytes in buffers of at most `chunk` bytes (and at most the
  // input buffer size), all with `timestamp`, `flags` on the last one.
  bool send_bytes(const uint8_t* data, size_t length, size_t chunk, int64_t timestamp,
                  uint32_t flags);
  // Sends an empty buffer stamped `timestamp` that ends the stream and waits until the
  // end-of-stream output buffer and its OMX_EventBufferFlag have come.
  bool finish(int64_t timestamp = 0);
  // Flushes both ports; returns when both flushes completed, every input buffer is back and
  // every output buffer was given to the component again.
  bool flush();
  // Executing to Pause, and Pause back to Executing.
  bool pause();
  bool resume();
  // Executing (or Pause) to Idle, every buffer back with the client, then to Loaded with every
  // buffer freed.
  bool stop();
  // Frees the handle (after stop()).
  bool close();

  // What went wrong last, one line.
  const std::string& error() const { return error_; }
  // The input buffer size frames must fit into.
  size_t input_buffer_size() const { return in_size_; }
  // Current output picture layout.
  const picture_format& format() const { return format_; }
  // Output port reconfigurations run so far.
  int reconfigurations() const { return reconfigurations_; }
  // OMX_EventBufferFlag events with OMX_BUFFERFLAG_EOS on port 1 so far.
  int eos_events() const { return eos_events_; }
  // Output buffers with OMX_BUFFERFLAG_EOS so far.
  int eos_buffers() const { return eos_buffers_; }
  // Input buffers held by the component now.
  size_t inputs_with_component() const { return in_all_.size() - in_free_.size(); }
  // Output buffers held by the component now.
  size_t outputs_with_component() const;
  // Number of input and output buffers of the current populations.
  size_t input_count() const { return in_all_.size(); }
  size_t output_count() const { return out_all_.size(); }
  // The component handle (null before open()).
  OMX_HANDLETYPE handle() const { return handle_; }

 private:
  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                OMX_PTR);
  static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*);
  static OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*);

  bool fail(const std::string& what);
  bool check(OMX_ERRORTYPE err, const char* what);
  OMX_COMPONENTTYPE* comp() const { return static_cast<OMX_COMPONENTTYPE*>(handle_); }
  bool read_port(uint32_t port, OMX_PARAM_PORTDEFINITIONTYPE* def);
  bool allocate_outputs();
  bool give_outputs();
  bool free_outputs();
  // Handles queued callbacks until `done` holds (checked with lock_ held) or the timeout.
  bool pump_until(const std::function<bool()>& done, const char* what);
  // Takes the first queued event matching (type, data1, data2); with lock_ held.
  bool take_event(OMX_EVENTTYPE type, uint32_t data1, uint32_t data2);
  bool wait_command(OMX_COMMANDTYPE cmd, uint32_t data, const char* what);
  bool set_state(OMX_STATETYPE state, const std::function<bool()>& between, const char* what);
  bool reconfigure();
  // One filled output buffer: sink, then back to the component unless outputs are held.
  bool deliver(OMX_BUFFERHEADERTYPE* hdr);

  picture_sink sink_;                  // receives pictures; called on the owner's thread
  std::chrono::milliseconds timeout_;  // longest wait for one answer of the component
  OMX_CALLBACKTYPE callbacks_;         // handed to OMX_GetHandle
  OMX_HANDLETYPE handle_ = nullptr;    // the component, null when closed
  std::string error_;                  // last failure

  // Filled by the callbacks (message thread), taken by the owner's thread; guarded by lock_.
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<component_event> events_;         // events not yet taken
  std::deque<OMX_BUFFERHEADERTYPE*> emptied_;  // input buffers given back
  std::deque<OMX_BUFFERHEADERTYPE*> filled_;   // output buffers given back

  // Owner's thread only.
  std::vector<OMX_BUFFERHEADERTYPE*> in_all_;    // input population
  std::deque<OMX_BUFFERHEADERTYPE*> in_free_;    // input buffers with the client
  std::vector<OMX_BUFFERHEADERTYPE*> out_all_;   // output population
  std::vector<OMX_BUFFERHEADERTYPE*> out_held_;  // output buffers with the client
  size_t in_size_ = 0;                           // input nBufferSize
  picture_format format_;                        // output layout
  bool hold_outputs_ = false;  // keep returned output buffers (flush, disable, stop)
  bool settings_changed_ = false;  // an OMX_EventPortSettingsChanged waits for its handling
  int reconfigurations_ = 0;
  int eos_events_ = 0;
  int eos_buffers_ = 0;
};

}  // namespace harlow::tools

#endif  // HARLOW_TOOLS_DECODE_OMX_DECODER_H
