// Construction, component_init, component_deinit and destruction.
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <new>

#include "bitstream/h264_stream_parser.h"
#include "bitstream/h264_utils.h"
#include "bitstream/missing_timestamp.h"
#include "component/component_names.h"
#include "component/omx_vdec.h"
#include "component/vdec_log.h"
#include "platform/properties.h"
#include "platform/syscalls.h"

namespace {

// The picture size every instance starts with.
constexpr vdec_picsize k_initial_picsize = {1280, 720, 1280, 720};

// Picture order asked of the driver for the names with timestamp reordering.
constexpr uint32_t k_decode_order = VDEC_ORDER_DECODE;

// How long one wait for the driver-event thread lasts before the stop request is repeated.
constexpr long k_stop_retry_ns = 500 * 1000 * 1000;

// How long teardown waits for the driver to answer its stop (and so give its buffers back).
constexpr std::chrono::seconds k_release_stop_wait(2);

int set_request(int fd, unsigned long code, const void* value) {
  vdec_ioctl_args args = {const_cast<void*>(value), nullptr};
  return harlow::sys::ioctl(fd, code, &args);
}

}  // namespace

omx_vdec::omx_vdec()
    : drv_ctx(),
      msg_thread_id(),
      async_thread_id(),
      m_msg_thread_started(false),
      m_async_thread_started(false),
      m_async_stop_requested(false),
      m_error_reported(0),
      m_coding_type(static_cast<OMX_VIDEO_CODINGTYPE>(0)),
      m_state(OMX_StateInvalid),
      m_app_data(nullptr),
      m_platform_file(false),
      m_debug_timestamp(0),
      m_ts_reorder(0),
      m_flags(0),
      m_inp_enabled(1),
      m_out_enabled(1),
      input_flush_progress(0),
      output_flush_progress(0),
      m_inp_mem_ptr(nullptr),
      m_inp_use_buffer(0),
      m_inp_alloc_mask(0),
      m_inp_populated(0),
      m_inp_use_count(0),
      m_inp_heap_ptr(nullptr),
      m_inp_pmem_hdr(nullptr),
      m_heap_alloc_mask(0),
      m_first_buffer_state(0),
      m_first_buffer_len(0),
      m_vc1_profile(0),
      m_out_mem_ptr(nullptr),
      m_out_copy_to_client(0),
      m_use_egl_image(0),
      m_out_alloc_mask(0),
      m_out_populated(0),
      m_out_pmem_private{nullptr, nullptr, nullptr},
      m_arbitrary_bytes(1),
      m_arb_src_buffer(nullptr),
      m_arb_dst_buffer(nullptr),
      m_frame_parse_codec(0),
      m_frame_count(0),
      m_nal_count(0),
      m_nal_length(0),
      m_look_ahead_nal(0),
      m_last_au_ts(k_missing_ts),
      m_last_au_flags(0),
      m_prev_ts(k_missing_ts),
      m_first_ts_pending(1),
      frm_int(0),
      fint_top(0),
      fint_bot(0),
      m_reorder_held_buffer(nullptr),
      m_reorder_held_status(0),
      m_in_reconfig(0),
      m_extradata_flags(0),
      m_native_window(nullptr),
      m_codec_config() {
  std::memset(&h264_scratch, 0, sizeof(h264_scratch));
  std::memset(m_role, 0, sizeof(m_role));
  std::memset(m_platform_name, 0, sizeof(m_platform_name));
  std::memset(&m_new_out_buf_req, 0, sizeof(m_new_out_buf_req));
  std::memset(&m_priority_mgm, 0, sizeof(m_priority_mgm));
  std::memset(&m_buffer_supplier, 0, sizeof(m_buffer_supplier));
  VDEC_LOG("In OMX vdec Constructor");

  sem_init(&m_cmd_lock, 0, 0);

  char value[PROPERTY_VALUE_MAX] = {0};
  property_get("zorc.dec.debug.ts", value, "0");
  m_debug_timestamp = std::strtol(value, nullptr, 10) != 0 ? 1 : 0;
  VDEC_LOG("zorc.dec.debug.ts value is %d", m_debug_timestamp);
}

OMX_ERRORTYPE omx_vdec::component_init(OMX_STRING name) {
  // A live instance cannot be initialised again: its threads and descriptors would be lost.
  if (drv_ctx.video_driver_fd.valid()) {
    VDEC_LOG("\n omx_vdec::component_init(): already initialised");
    return OMX_ErrorIncorrectStateOperation;
  }
  OMX_ERRORTYPE result = OMX_ErrorNone;
  const bool reference_platform = probe_reference_platform();
  {
    // A new life after component_deinit handles events again.
    harlow::MutexLock guard(m_dispatch_lock);
    m_closing = false;
  }

  VDEC_LOG("\n omx_vdec::component_init(): Start of New Playback");
  int driver_fd = harlow::sys::open(VDEC_DEVICE_PATH, O_RDWR | O_NONBLOCK);
  VDEC_LOG("\n omx_vdec::component_init(): Open returned fd %d", driver_fd);
  if (driver_fd == 0) {
    // 0 means "unset" throughout; the first descriptor stays open so it is not handed out again.
    driver_fd = harlow::sys::open(VDEC_DEVICE_PATH, O_RDWR | O_NONBLOCK);
  }
  drv_ctx.video_driver_fd.reset(driver_fd);
  if (!drv_ctx.video_driver_fd.valid()) {
    VDEC_LOG("Omx_vdec::Comp Init Returning failure\n");
    return OMX_ErrorInsufficientResources;
  }

  drv_ctx.frame_rate.fps_denominator = 1;
  drv_ctx.frame_rate.fps_numerator = 30;
  // At most 128 bytes of the name, the rest zero-filled (a name that long is never one of ours).
  std::memset(drv_ctx.kind, 0, sizeof(drv_ctx.kind));
  if (name != nullptr) {
    std::memcpy(drv_ctx.kind, name, strnlen(name, sizeof(drv_ctx.kind)));
  }

  const component_name_row* row = name != nullptr ? find_component_name(drv_ctx.kind) : nullptr;
  if (row == nullptr) {
    VDEC_LOG("\nERROR:Unknown Component\n");
    return init_failure_path(OMX_ErrorInvalidComponentName);
  }
  std::memset(m_role, 0, sizeof(m_role));
  std::memcpy(m_role, row->role, strnlen(row->role, sizeof(m_role) - 1));
  drv_ctx.decoder_format = row->decoder_format;
  m_coding_type = row->coding;
  m_frame_parse_codec = row->framer;
  m_frame_parser.init_start_codes(row->framer);
  if (row->extra == name_extra::ts_reorder) m_ts_reorder.store(1);

  drv_ctx.output_format = VDEC_YUV_FORMAT_NV12;
  if (reference_platform) drv_ctx.output_format = read_overlay_marker();

  drv_ctx.video_resolution = k_initial_picsize;
  const bool configured = configure_driver();
  drv_ctx.video_resolution = k_initial_picsize;
  drv_ctx.ip_buf.buffer_type = VDEC_BUFFER_TYPE_INPUT;
  drv_ctx.op_buf.buffer_type = VDEC_BUFFER_TYPE_OUTPUT;
  drv_ctx.interlace = VDEC_InterlaceFrameProgressive;
  drv_ctx.extradata = 0;
  drv_ctx.picture_order = VDEC_ORDER_DISPLAY;
  if (!configured) {
    result = OMX_ErrorInsufficientResources;
  } else {
    result = get_buffer_req(&drv_ctx.ip_buf);
    if (result == OMX_ErrorNone) result = get_buffer_req(&drv_ctx.op_buf);
  }

  m_state.store(OMX_StateLoaded);

  if (drv_ctx.decoder_format == VDEC_CODECTYPE_H264 && !create_h264_objects(&result)) {
    return OMX_ErrorInsufficientResources;
  }

  switch (create_event_pipe()) {
    case pipe_outcome::ready:
      break;
    case pipe_outcome::failed:
      return init_failure_path(OMX_ErrorInsufficientResources);
    case pipe_outcome::abandon:
      return OMX_ErrorInsufficientResources;
  }

  if (!start_threads()) return init_failure_path(OMX_ErrorInsufficientResources);
  if (result != OMX_ErrorNone) return init_failure_path(result);

  if (m_ts_reorder.load() == 1 &&
      set_request(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_PICTURE_ORDER,
                  &k_decode_order) < 0) {
    VDEC_LOG("\n Set picture order failed");
    m_ts_reorder.store(0);
    return init_failure_path(OMX_ErrorUnsupportedSetting);
  }

  VDEC_LOG("\n omx_vdec::component_init() success");
  return OMX_ErrorNone;
}

bool omx_vdec::configure_driver() {
  struct setup_request {
    unsigned long code;
    const void* value;
    const char* refusal;
  };
  const setup_request requests[] = {
      {VDEC_IOCTL_SET_CODEC, &drv_ctx.decoder_format, "\n Set codec type failed"},
      {VDEC_IOCTL_SET_OUTPUT_FORMAT, &drv_ctx.output_format, "\n Set output format failed"},
      {VDEC_IOCTL_SET_PICRES, &drv_ctx.video_resolution, "\n Set Resolution failed"},
  };
  for (const setup_request& r : requests) {
    if (set_request(drv_ctx.video_driver_fd.get(), r.code, r.value) < 0) {
      VDEC_LOG("%s", r.refusal);
      return false;
    }
  }
  return true;
}

bool omx_vdec::create_h264_objects(OMX_ERRORTYPE* result) {
  bool utils_ready = true;
  if (m_frame_parser.h264_utils == nullptr) {
    m_frame_parser.h264_utils.reset(new (std::nothrow) H264_Utils());
    if (m_frame_parser.h264_utils == nullptr) {
      VDEC_LOG("\n parser utils Allocation failed ");
      *result = OMX_ErrorInsufficientResources;
      utils_ready = false;
    }
  }
  if (utils_ready) {
    // A second init of the same object replaces the scratch data instead of leaking it.
    m_h264_scratch_bytes.reset();
    h264_scratch.nAllocLen = drv_ctx.ip_buf.buffer_size;
    const uint32_t block = drv_ctx.ip_buf.buffer_size != 0 ? drv_ctx.ip_buf.buffer_size : 1;
    m_h264_scratch_bytes.reset(new (std::nothrow) OMX_U8[block]);
    h264_scratch.pBuffer = m_h264_scratch_bytes.get();
    h264_scratch.nFilledLen = 0;
    h264_scratch.nOffset = 0;
    if (h264_scratch.pBuffer == nullptr) {
      h264_scratch.nAllocLen = 0;
      VDEC_LOG("\n h264_scratch.pBuffer Allocation failed ");
      return false;
    }
    m_frame_parser.h264_utils->initialize_frame_checking_environment();
    // A detector without its buffer could judge no unit: it goes, and the framer makes it
    // again, buffer and all, before its first unit (or reports that it cannot).
    if (!m_frame_parser.h264_utils->allocate_rbsp_buffer(drv_ctx.ip_buf.buffer_size)) {
      m_frame_parser.h264_utils.reset();
    }
  }
  m_h264_parser.reset(new (std::nothrow) h264_stream_parser());
  if (m_h264_parser == nullptr) {
    VDEC_LOG("ERROR: H264 parser allocation failed!");
    *result = OMX_ErrorInsufficientResources;
  }
  return true;
}

omx_vdec::pipe_outcome omx_vdec::create_event_pipe() {
  // No poster runs yet, but the write end is set under the lock its readers take.
  harlow::WriterLock pipe(m_pipe_lock);
  // A second init of the same object keeps the pipe and message thread it already has.
  if (m_pipe_in.valid() && m_pipe_out.valid()) return pipe_outcome::ready;
  int fds[2] = {-1, -1};
  if (harlow::sys::pipe(fds) < 0) {
    VDEC_LOG("pipe creation failed\n");
    return pipe_outcome::failed;
  }
  if (fds[0] == 0 || fds[1] == 0) {
    int again[2] = {-1, -1};
    const bool second = harlow::sys::pipe(again) == 0;
    // Descriptor 0 stays taken so it is not handed out again; the other end is of no use,
    // whether or not the second pipe came.
    for (int fd : fds) {
      if (fd > 0) harlow::sys::close(fd);
    }
    if (!second) {
      VDEC_LOG("pipe creation failed\n");
      return pipe_outcome::abandon;
    }
    fds[0] = again[0];
    fds[1] = again[1];
  }
  m_pipe_in.reset(fds[0]);
  m_pipe_out.reset(fds[1]);
  // A full pipe must refuse a poster's byte rather than block the poster.
  int flags = fcntl(m_pipe_out.get(), F_GETFL);
  if (flags < 0 || fcntl(m_pipe_out.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    VDEC_LOG("pipe creation failed\n");
    return pipe_outcome::failed;
  }
  return pipe_outcome::ready;
}

bool omx_vdec::start_threads() {
  if (!m_msg_thread_started) {
    if (pthread_create(&msg_thread_id, nullptr, message_thread, this) != 0) {
      VDEC_LOG("\n component_init(): message_thread creation failed");
      return false;
    }
    m_msg_thread_started = true;
  }
  m_async_stop_requested.store(false);
  if (pthread_create(&async_thread_id, nullptr, async_message_thread, this) != 0) {
    VDEC_LOG("\n component_init(): async_message_thread creation failed");
    return false;
  }
  m_async_thread_started = true;
  return true;
}

OMX_ERRORTYPE omx_vdec::init_failure_path(OMX_ERRORTYPE result) {
  VDEC_LOG("\n Component Init Failed");
  VDEC_LOG("\n Calling VDEC_IOCTL_STOP_NEXT_MSG");
  stop_driver_event_thread();
  VDEC_LOG("\n Calling close() on Video Driver");
  close_driver();
  return result;
}

void omx_vdec::stop_driver_event_thread() {
  m_async_stop_requested.store(true);
  // A refused stop is not waited on: the join below asks again until the thread has ended.
  if (drv_ctx.video_driver_fd.valid()) {
    (void)harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_STOP_NEXT_MSG, nullptr);
  }
  if (!m_async_thread_started) return;
  // The thread must be gone before the driver descriptor closes (and may be reused). A driver
  // that lost the stop request is asked again rather than waited on forever.
  for (;;) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += k_stop_retry_ns;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    if (pthread_timedjoin_np(async_thread_id, nullptr, &deadline) == 0) break;
    (void)harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_STOP_NEXT_MSG, nullptr);
  }
  m_async_thread_started = false;
}

void omx_vdec::close_driver() { drv_ctx.video_driver_fd.reset(); }

uint32_t omx_vdec::request_driver_stop() {
  harlow::MutexLock guard(m_stop_lock);
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_CMD_STOP, nullptr) < 0) return 0;
  return ++m_stop_requests;
}

void omx_vdec::note_stop_reply() {
  HARLOW_DCHECK_ON_DRIVER_EVENT_THREAD(this);
  {
    harlow::MutexLock guard(m_stop_lock);
    ++m_stop_replies;
  }
  m_stop_replied.notify_all();
}

void omx_vdec::stop_driver_for_release() {
  // Nothing can be with the driver in Loaded unless it was handed over and not yet back.
  const OMX_STATETYPE state = m_state.load();
  if (state == OMX_StateLoaded && m_inp_in_driver.load() == 0 && m_out_in_driver.load() == 0) {
    return;
  }
  if (!drv_ctx.video_driver_fd.valid() || !m_async_thread_started) return;
  const uint32_t ticket = request_driver_stop();
  if (ticket == 0) {
    VDEC_LOG("\n component_deinit(): VDEC_IOCTL_CMD_STOP failed");
    return;
  }
  harlow::MutexLock guard(m_stop_lock);
  // Replies come in request order: the one numbered `ticket` answers this stop.
  const auto deadline = std::chrono::steady_clock::now() + k_release_stop_wait;
  while (static_cast<int32_t>(m_stop_replies - ticket) < 0) {
    if (!m_stop_replied.wait_until(m_stop_lock, deadline) &&
        static_cast<int32_t>(m_stop_replies - ticket) < 0) {
      VDEC_LOG("\n component_deinit(): no stop reply from the driver");
      break;
    }
  }
}

void omx_vdec::release_resources() {
  // From here on no client callback runs, and none is running.
  close_dispatch();
  // The driver gives back what it holds before anything is unregistered.
  stop_driver_for_release();
  // Nothing below may go while the driver-event thread can still read it.
  stop_driver_event_thread();

  // Teardown goes on whatever a release answers: each slot named is the population's own.
  {
    harlow::MutexLock guard(m_out_buf_lock);
    if (m_out_mem_ptr != nullptr) {
      for (uint32_t i = 0; i < m_out_count; ++i) (void)free_output_buffer(&m_out_mem_ptr[i]);
    }
  }
  if (m_inp_mem_ptr != nullptr || m_inp_heap_ptr != nullptr) {
    // The population's own count: the requirement may have changed since the arrays were
    // made. Read afresh each time, since the last release takes the arrays with it.
    harlow::MutexLock framer(m_framer_lock);
    for (uint32_t i = 0; i < m_inp_count.load(); ++i) {
      OMX_BUFFERHEADERTYPE* headers = m_inp_mem_ptr.load();
      (void)free_input_buffer(i, headers != nullptr ? &headers[i] : nullptr);
    }
  }
  free_input_buffer_header();
  {
    harlow::MutexLock guard(m_out_buf_lock);
    free_output_buffer_header();
  }
  release_memory();

  {
    harlow::MutexLock guard(m_lock);
    // A sender whose command is dropped here still returns from send_command.
    uintptr_t p1 = 0, p2 = 0, id = 0;
    while (m_cmd_q.pop_entry(&p1, &p2, &id)) {
      if (id == OMX_COMPONENT_GENERATE_COMMAND) sem_post(&m_cmd_lock);
    }
    m_ftb_q.clear();
    m_cmd_q.clear();
    m_etb_q.clear();
  }

  if (m_debug_timestamp) m_ts_list.reset_ts_list();

  VDEC_LOG("\n Close the driver instance");
  {
    harlow::MutexLock guard(m_out_buf_lock);
    m_out_heap.clear();
  }
  close_driver();
}

void omx_vdec::release_memory() {
  if (m_h264_scratch_bytes != nullptr) {
    m_h264_scratch_bytes.reset();
    h264_scratch.pBuffer = nullptr;
    h264_scratch.nAllocLen = 0;
  }
  m_h264_parser.reset();
  {
    harlow::MutexLock guard(m_out_buf_lock);
    if (m_out_pmem_private.list != nullptr) {
      std::free(m_out_pmem_private.list);
      m_out_pmem_private = out_pmem_private{nullptr, nullptr, nullptr};
    }
  }
  {
    harlow::MutexLock hold(m_codec_config_lock);
    m_codec_config = codec_config{};
  }
  release_first_buffer();
}

OMX_ERRORTYPE omx_vdec::component_deinit(OMX_HANDLETYPE) {
  // From inside a client callback (or from the driver-event thread) teardown would wait for the
  // calling thread itself, and the caller would destroy the object and unload its code under
  // it: refused with nothing changed, so the client can free the handle once the callback has
  // returned.
  if (on_message_thread() || on_driver_event_thread()) {
    VDEC_LOG("\n component_deinit(): ERROR called on the component's own thread");
    return OMX_ErrorIncorrectStateOperation;
  }
  OMX_STATETYPE state = m_state.load();
  if (state == OMX_StateLoaded) {
    VDEC_LOG("\n Playback Ended - PASSED");
  } else {
    VDEC_LOG("WARNING:Rxd DeInit,OMX not in LOADED state %d\n", static_cast<int>(state));
    VDEC_LOG("\nPlayback Ended - FAILED");
  }
  release_resources();
  VDEC_LOG("\n omx_vdec::component_deinit() complete");
  return OMX_ErrorNone;
}

omx_vdec::~omx_vdec() {
  VDEC_LOG("In OMX vdec Destructor");
  // Destroyed without component_deinit, or after an init that returned at once: stop the
  // driver-event thread and give everything back before the pipe goes.
  if (drv_ctx.video_driver_fd.valid()) {
    release_resources();
  } else {
    // A failed init leaves its H.264 objects for whoever comes next; nobody else frees them.
    release_memory();
  }

  if (m_pipe_in.valid() || m_pipe_out.valid()) {
    {
      harlow::WriterLock pipe(m_pipe_lock);
      m_pipe_out.reset();
    }
    if (m_msg_thread_started) {
      VDEC_LOG("Waiting on OMX Msg Thread exit");
      pthread_join(msg_thread_id, nullptr);
      m_msg_thread_started = false;
    }
    m_pipe_in.reset();
  }
  if (m_async_thread_started) {
    VDEC_LOG("Waiting on OMX Async Thread exit");
    stop_driver_event_thread();
  }

  sem_destroy(&m_cmd_lock);
  VDEC_LOG("Exit OMX vdec Destructor");
}
