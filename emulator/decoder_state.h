// Internals of one emulated decoder instance. Requests run on the caller's thread and only
// validate and queue; the instance's worker thread (the "hardware") carries queued work out and
// produces every message. One mutex guards all of it; the worker holds it while it decodes,
// which keeps the model simple at the price of requests waiting for one picture's work.
#ifndef HARLOW_EMULATOR_DECODER_STATE_H
#define HARLOW_EMULATOR_DECODER_STATE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/pmem_file.h"
#include "platform/bounded_log.h"

namespace harlow::emu {

// A buffer registered with SET_BUFFER, named by its allocation and offset (any descriptor of
// the allocation names it).
struct registered_buffer {
  uint32_t type = 0;                             // vdec_buffer_type
  std::shared_ptr<pmem_allocation> alloc;        // keeps the memory for the hardware
  uint32_t offset = 0;                           // bytes into the allocation
  uint32_t length = 0;                           // registered usable bytes
  bool held = false;                             // given to the driver and not yet returned
};

// Work queued by a request (or a test hook) for the worker, in request order.
struct command {
  enum kind { decode, fill_buffer, start, stop, pause, resume, flush, settings, hw_error, raw };
  kind what = raw;
  uint64_t buffer = 0;            // decode, fill: registered buffer id
  vdec_frameinfo frame{};         // decode
  vdec_fillbuffer_cmd fill{};     // fill
  uint32_t value = 0;             // flush direction; hw_error status; settings interlace
  picture_geometry geometry;      // settings
  vdec_msginfo msg{};             // raw
};

// A decoded picture waiting for an output buffer.
struct ready_picture {
  picture_out pic;                // the backend's picture
  void* input_client_data = nullptr;  // client data of the frame that completed it
  uint64_t frame_index = 0;       // index of that frame
};

struct decoder::state {
  state(uint64_t id, const config& cfg);

  // Requests (caller threads). Results are the kernel's: >= 0, or a negative errno.
  int ioctl(int fd, unsigned long code, void* arg);
  void add_fd(int fd);
  // Forgets fd; the last one closes the instance (stops the worker, drops registrations).
  void close_fd(int fd);
  // Starts the worker; called once after construction.
  void start_worker();

  // Worker side.
  void worker_main();
  void handle(command& c);
  bool can_step() const;
  bool step();
  void deliver(ready_picture& r);
  void decode_next();
  // The shape of a picture as it is decoded (interlace 0 keeps the instance's). A new shape
  // within the core's limits is a settings change at once; one beyond them, or any picture
  // while the stream is oversized, is not shown (the first gets a hardware error). Returns
  // whether the picture may be shown.
  bool stream_shape(const picture_geometry& g, uint32_t picture_interlace);
  // A settings change: output (and decoding) wait for the reconfiguration.
  void stall_for_new_buffers();
  // A stream beyond the core's limits: one hardware error, and its pictures are not shown.
  void refuse_oversized_stream();
  // The picture can be shown by the core: its size is within the limits.
  bool within_limits(uint32_t width, uint32_t height) const;
  // A picture of a shape the stream has left since it was decoded: it still goes into the
  // buffers of its time while the new shape waits for the reconfiguration.
  bool earlier_shape(const ready_picture& r) const;
  void flush(uint32_t dir);
  void return_inputs();
  void return_outputs();
  void produce(vdec_msginfo m, bool apply_status = true);
  void produce_simple(uint32_t code, uint32_t status = VDEC_STATUS_OK);
  decode_backend& backend();
  stream_setup setup() const;

  // Requirements.
  vdec_allocatorproperty requirement(uint32_t port) const;
  uint32_t mb_map_room() const;

  // Buffers. The registration of a type at an offset of an allocation; buffers.end() when none
  // (or when alloc is null).
  std::map<uint64_t, registered_buffer>::iterator find_buffer(
      uint32_t type, const std::shared_ptr<pmem_allocation>& alloc, uint32_t offset);
  size_t registered_on(uint32_t port) const;  // buffers registered on the port
  // Drops the decoded pictures of a geometry other than the current one: they can never be
  // shown any more.
  void drop_pictures_of_other_geometry();

  // Queues a command and wakes the worker. Caller holds lock.
  void queue(command c);

  const uint64_t id;                 // instance id, immutable
  mutable std::mutex lock;           // guards every member below
  std::condition_variable work;      // worker: a command was queued or a state changed
  mutable std::condition_variable changed;  // waiters: messages, idle, blocked readers
  config cfg;                        // settings (copied at open, changed by handle calls)

  std::vector<int> fds;              // open descriptors of the instance
  bool closed = false;               // the last descriptor was closed
  bool shutdown = false;             // the worker is to end
  std::thread worker;                // the hardware; joined by close_fd or the destructor

  // Client settings.
  uint32_t codec = 0;
  uint32_t output_format = VDEC_YUV_FORMAT_NV12;
  uint32_t extradata = 0;
  // Driver records written behind every picture in place of the emulator's own while any
  // driver extradata is asked for (set_driver_records); null: the emulator's own.
  std::shared_ptr<const std::vector<uint8_t>> driver_records;
  uint32_t picture_order = 0;
  vdec_framerate frame_rate{};
  uint32_t width = 1280, height = 720;  // picture size last set or changed
  picture_geometry geometry;         // current geometry (from size and format)
  uint32_t interlace = VDEC_InterlaceFrameProgressive;
  vdec_allocatorproperty accepted[2]{};  // last SET_BUFFER_REQ accepted per port

  // Buffers.
  std::map<uint64_t, registered_buffer> buffers;  // registered, by id
  uint64_t next_buffer = 1;          // id of the next registration

  // Hardware state (worker writes; requests read for validation).
  std::deque<command> commands;      // queued work, in request order
  bool busy = false;                 // the worker is carrying out a command or a step
  bool started = false;
  bool paused = false;
  bool stalled = false;              // output waits after a settings change
  bool stall_flushed = false;        // the output side was flushed since the change, or held
                                     // no buffer when it came
  bool oversized = false;            // the stream announced a picture beyond the limits; no
                                     // picture is shown until an input flush or a stop
  std::deque<command> inputs;        // decode commands waiting for the backend
  std::deque<command> outputs;       // fill commands waiting for a picture
  std::deque<ready_picture> ready;   // pictures waiting for an output buffer
  std::unique_ptr<decode_backend> engine;  // created at first use
  bool engine_setup = false;         // engine has the current setup
  uint64_t frames = 0;               // frames handed to the backend

  // Messages.
  std::deque<vdec_msginfo> held;     // produced, behind the gate
  std::deque<vdec_msginfo> visible;  // produced and released
  bounded_log<vdec_msginfo, kLogLimit> produced_log;   // the newest produced
  bounded_log<vdec_msginfo, kLogLimit> delivered_log;  // the newest handed out
  bool gate = false;
  bool nonblocking = false;
  bool stopped = false;              // STOP_NEXT_MSG issued
  size_t readers = 0;                // threads blocked in GET_NEXT_MSG
  uint64_t interrupt_gen = 0;        // bumped by interrupt_waiters
  int interrupt_result = VDEC_ERESTARTSYS;  // what interrupted readers return
};

}  // namespace harlow::emu

#endif  // HARLOW_EMULATOR_DECODER_STATE_H
