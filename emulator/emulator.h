// The test-facing side of the decoder driver and pmem emulator: configuration of new instances,
// access to open instances, the request log, fault injection, the violations list and waiting
// helpers. The emulator is reached by the component only through the system-call seam once
// harlow::emu::install() has run; everything here is for tests and tools.
//
// All functions are thread-safe. Timeouts are generous upper bounds; a wait returns as soon as
// its condition holds.
#ifndef HARLOW_EMULATOR_EMULATOR_H
#define HARLOW_EMULATOR_EMULATOR_H

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/pmem.h"
#include "driver/vdec_driver.h"
#include "emulator/backend.h"
#include "emulator/install.h"

namespace harlow::emu {

using timeout = std::chrono::milliseconds;
// Default for every wait helper: long enough for a loaded machine under a sanitizer or qemu.
inline constexpr timeout kDefaultTimeout{20000};

// Result of GET_NEXT_MSG once STOP_NEXT_MSG has been issued on the instance: negative, and
// neither the restart code nor -EINTR, so a reader that retries those still ends.
inline constexpr int kStoppedResult = -EPIPE;
// Result of GET_NEXT_MSG in non-blocking mode when no message is visible.
inline constexpr int kNoMessageResult = -EAGAIN;
// Entries the request log and each instance's message logs keep: older ones are dropped, so a
// long decode does not grow without end. Counts and waits still see every entry.
inline constexpr size_t kLogLimit = 16384;

// Buffer requirements of one port as the emulator reports them.
struct port_config {
  uint32_t min_count = 2;     // fewest buffers; SET_BUFFER_REQ refuses an actual_count below it
  uint32_t actual_count = 8;  // count GET_BUFFER_REQ reports
  uint32_t alignment = 4096;  // power of two; buffer sizes are multiples of it
  uint32_t size = 0;          // bytes per buffer; 0 derives it from the picture geometry
};

// Settings of instances opened from now on (set_defaults). An open instance keeps the copy it
// was opened with, apart from what its own handle changes.
struct config {
  // Input: derived size is half a raw NV12 picture of max_macroblocks, raised to the
  // alignment; it does not follow the picture size or format.
  port_config input{2, 8, 2048, 0};
  // Output: derived size is one picture, plus the macroblock-map records while the driver
  // extradata asks for them, raised to the alignment.
  port_config output{4, 8, 8192, 0};
  uint32_t max_count = 32;  // largest actual_count SET_BUFFER_REQ accepts (also per-port
                            // registration limit)
  // The core's picture limits, those of a 720p decoder: SET_PICRES refuses a bigger picture
  // with -EINVAL, and a stream whose headers announce one gets DRV_MSG_HARDWARE_ERROR and none
  // of its pictures.
  uint32_t max_macroblocks = 3600;  // 16 x 16 macroblocks of 1280 x 720
  uint32_t max_side = 1280;         // pixels or lines, either way round
  uint32_t interlace = VDEC_InterlaceFrameProgressive;  // GET_INTERLACE_FORMAT answer
  uint32_t vendor_config = 0x56455841;  // the u32 GET_VENDOR_CONFIG writes (the only bytes it writes)
  std::vector<uint32_t> picture_types;  // type of decoded frame i; past the end I then P
  uint8_t mb_map_fill = 0;  // every byte of the macroblock map written with driver extradata 0x8
  bool gate = false;        // the instance starts in gate mode (see decoder::set_gate)
  bool nonblocking_get_msg = false;  // GET_NEXT_MSG answers kNoMessageResult at once when empty
  backend_factory backend;  // null: the synthetic backend
};

// The backend HARLOW_EMULATOR_BACKEND names: "synthetic" gives null (the synthetic backend);
// "libav", or no setting, gives the libavcodec backend where the emulator was built with it
// (and null where it was not). The process starts with it in its defaults.
backend_factory backend_from_environment();

// Replaces the settings of instances opened from now on.
void set_defaults(const config& c);
config defaults();
// Back to a clean slate for the next test: default settings with the synthetic backend (a test
// that wants real decoding sets it), no faults, empty request log and violations list. Open
// instances stay open.
void reset();

// One request as the emulator saw it. Only the fields of the request's argument are set: the
// record given in `in` as read, or for a query the record written to `out`.
struct request_record {
  uint64_t seq = 0;          // 1 for the first request since the last clear_requests
  int fd = -1;               // descriptor the request was issued on
  uint64_t instance = 0;     // decoder instance id; 0 for pmem descriptors
  unsigned long code = 0;    // request code
  std::thread::id thread;    // thread that issued it
  int result = 0;            // what the request returned
  bool has_in = false;       // vdec_ioctl_args::in was set
  bool has_out = false;      // vdec_ioctl_args::out was set
  uint32_t value = 0;        // u32 argument or answer: codec, output format, extradata, picture
                             // order, flush direction, interlace format, vendor answer
  vdec_picsize picsize{};    // SET_PICRES / GET_PICRES
  vdec_allocatorproperty req{};  // SET_BUFFER_REQ / GET_BUFFER_REQ
  vdec_bufferreg_cmd reg{};      // SET_BUFFER / FREE_BUFFER
  vdec_fillbuffer_cmd fill{};    // FILL_OUTPUT_BUFFER
  vdec_frameinfo frame{};        // DECODE_FRAME (bytes 36..39 left zero)
  vdec_framerate rate{};         // SET_FRAME_RATE
  vdec_msginfo msg{};            // GET_NEXT_MSG answer
  pmem_aligned_allocation pmem{};  // PMEM_IOCTL_ALIGNED_ALLOCATION
};

// The last kLogLimit requests since the last clear_requests, in order.
std::vector<request_record> requests();
// Only the requests of one code among those, in order.
std::vector<request_record> requests(unsigned long code);
// Requests of the code since the last clear_requests (dropped ones included).
size_t request_count(unsigned long code);
void clear_requests();
// Waits until at least n requests of the code were logged since the last clear_requests.
bool wait_requests(unsigned long code, size_t n, timeout t = kDefaultTimeout);

// A request the component should never have made: on a closed descriptor, of an unknown code,
// with a malformed argument, naming an unregistered buffer, an offset or length outside the
// registered range, a buffer the driver already holds, or freeing a held buffer. Refusals of
// values (a codec not in the set, a count above the limit) are answered with -EINVAL but are
// not violations: a client may cause those legitimately.
struct violation {
  int fd = -1;             // descriptor
  unsigned long code = 0;  // request code (0 for close-time findings)
  std::string what;        // human-readable description
};
std::vector<violation> violations();
void clear_violations();

// Fault injection for requests, checked before the request is validated and carried out.
// Faults are matched in the order they were injected; the first that matches fires.
struct request_fault {
  unsigned long code = 0;  // request code; 0 matches every code
  int fd = -1;             // descriptor; -1 matches every descriptor
  int skip = 0;            // matching requests let through first
  int count = 1;           // times it fires; then it is gone
  int result = -EIO;       // what the request returns: a negative errno, or a positive value
                           // (GET_PICRES and GET_INTERLACE_FORMAT count any non-zero as failure)
  bool perform = false;    // carry the request out anyway (fill its out record, start, ...) and
                           // then return result; otherwise it has no effect
};
void inject(const request_fault& f);
// Shorthand: the next n requests of code fail with -error and have no effect.
void refuse(unsigned long code, int error = EIO, int n = 1);
void clear_faults();
// Injected request faults that fired since the last clear_faults.
int faults_fired();

// A status other than VDEC_STATUS_OK on chosen messages the emulator produces (raw injected
// messages keep theirs).
struct status_fault {
  uint32_t msgcode = 0;  // message code; 0 matches every code
  uint32_t status = 0x40000001u;  // status to put in
  int skip = 0;          // matching messages left alone first
  int count = 1;         // messages changed; then it is gone
};
void inject_status(const status_fault& f);

// One emulated decoder instance: opened with "/dev/kel_zorc_dec", alive while any descriptor of
// it is open (dup included) and while a test holds its handle. After the last close every
// request on its descriptors is a violation and the handle only reports.
class decoder {
 public:
  struct state;  // the instance's internals (emulator-private)
  explicit decoder(std::unique_ptr<state> s);
  ~decoder();
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;

  uint64_t id() const;           // 1 for the first instance of the process
  bool closed() const;           // the last descriptor was closed
  std::vector<int> fds() const;  // open descriptors of the instance

  // What the client has set (0 when never set).
  uint32_t codec() const;
  uint32_t output_format() const;  // VDEC_YUV_FORMAT_NV12 until set
  uint32_t extradata() const;      // driver extradata flags
  uint32_t picture_order() const;
  vdec_framerate frame_rate() const;
  // The port's requirement as GET_BUFFER_REQ reports it now (port 0 input, 1 output).
  vdec_allocatorproperty requirement(uint32_t port) const;
  // The last record SET_BUFFER_REQ accepted for the port (zeros when none).
  vdec_allocatorproperty accepted(uint32_t port) const;
  // The current picture geometry (GET_PICRES) and interlace format.
  picture_geometry geometry() const;
  uint32_t interlace() const;
  bool started() const;
  bool paused() const;
  // Output waits for a flush of the output side (unless it held no buffer) and new output
  // buffers after a settings change.
  bool stalled() const;
  bool messages_stopped() const;  // STOP_NEXT_MSG was issued
  size_t registered(uint32_t port) const;  // buffers registered on the port
  size_t held(uint32_t port) const;        // buffers the driver holds (queued or in decoding)
  uint64_t frames_decoded() const;         // frames handed to the backend

  // The last kLogLimit messages in production order, as produced (before any gate), with the
  // status they carry.
  std::vector<vdec_msginfo> produced() const;
  // The last kLogLimit messages handed out by GET_NEXT_MSG, in order.
  std::vector<vdec_msginfo> delivered() const;

  // Gate mode: produced messages stay invisible to GET_NEXT_MSG until released, so a test can
  // look at them and decide the order in which the component sees events. Turning the gate off
  // releases everything held.
  void set_gate(bool on);
  std::vector<vdec_msginfo> held_messages() const;
  // Makes the next n held messages visible; returns how many were released.
  size_t release(size_t n = 1);
  size_t release_all();
  // Makes the held message at position `index` (0 the oldest) visible ahead of the others, as a
  // driver that finishes its buffers out of order would; false when there is no such message.
  bool release_nth(size_t index);
  // Waits until at least n messages are held behind the gate.
  bool wait_held(size_t n, timeout t = kDefaultTimeout) const;

  // Queues a message behind everything the instance produced so far, exactly as given (any
  // code, status and payload, foreign client_data included). Produced by the worker thread.
  void inject_message(const vdec_msginfo& m);
  // The stream changes to a new picture size and interlace format (within the core's limits;
  // the hook does not check them): the worker sends
  // DRV_MSG_SETTINGS_CHANGED and output stalls until the output side is flushed (when it held
  // buffers) and a new output buffer is registered; GET_PICRES and GET_BUFFER_REQ report the
  // new values at once.
  void change_settings(uint32_t width, uint32_t height, uint32_t interlace);
  // The worker sends DRV_MSG_HARDWARE_ERROR with the given status.
  void hardware_error(uint32_t status = VDEC_STATUS_OK);
  // Wakes every thread blocked in GET_NEXT_MSG; each returns result (VDEC_ERESTARTSYS or
  // -EINTR, as a signal would cause). Returns how many were woken.
  size_t interrupt_waiters(int result = VDEC_ERESTARTSYS);
  // GET_NEXT_MSG answers kNoMessageResult at once when no message is visible.
  void set_nonblocking_get_msg(bool on);
  // Picture type of decoded frame i from now on (past the end: I for frame 0, then P).
  void set_picture_types(std::vector<uint32_t> types);
  // From now on, while any driver extradata is asked for, every picture carries `records` as
  // its driver extradata in place of the emulator's own list: the bytes as given (any list,
  // broken ones included), from the picture's end raised to 4 bytes, cut at the buffer's end,
  // with OMX_BUFFERFLAG_EXTRADATA set. clear_driver_records goes back to the emulator's own.
  void set_driver_records(std::vector<uint8_t> records);
  void clear_driver_records();

  // Waiting helpers.
  bool wait_get_msg_blocked(timeout t = kDefaultTimeout) const;  // a thread waits in GET_NEXT_MSG
  // n messages handed out, or produced, since the instance was opened (dropped ones included).
  bool wait_delivered(size_t n, timeout t = kDefaultTimeout) const;
  bool wait_produced(size_t n, timeout t = kDefaultTimeout) const;
  // The worker has nothing left to do: no queued command, and decoding cannot go on.
  bool wait_idle(timeout t = kDefaultTimeout) const;

  state& internals() { return *s_; }  // for the emulator itself

 private:
  std::unique_ptr<state> s_;  // never null
};

// The instance behind a decoder descriptor (any of its descriptors); null when fd is none.
std::shared_ptr<decoder> decoder_for(int fd);
// The instance opened last in the process, open or closed; null before the first open.
std::shared_ptr<decoder> latest_decoder();
// Waits until an instance with an id above after_id exists and returns it (null on timeout).
std::shared_ptr<decoder> wait_decoder(uint64_t after_id = 0, timeout t = kDefaultTimeout);
// Emulated descriptors currently open (for leak checks after teardown).
size_t open_decoder_fds();
size_t open_pmem_fds();
// Size of the allocation behind a pmem descriptor: 0 before allocation, -1 when fd is none.
long long pmem_size(int fd);

}  // namespace harlow::emu

#endif  // HARLOW_EMULATOR_EMULATOR_H
