// The decoder component: one object per decoder instance, driven by an OpenMAX IL core through
// the operations of vx_omx_component.
//
// Threads: client threads call the entry points; the message thread (message_thread) runs every
// client callback and all deferred work, one event at a time; the driver-event thread
// (async_message_thread) turns the driver's messages into events. Events cross threads through
// the three event rings, guarded by m_lock, and one wake-up byte each through the event pipe.
// A member documented as message-thread or driver-event-thread only starts with a thread check
// (thread_checks.h) that aborts a test build when another thread calls it while that thread
// runs. Which lock guards a field is written beside it, as GUARDED_BY where the clang build can
// check it (annotated_mutex.h; a function that needs a lock held says REQUIRES, one that takes
// it EXCLUDES); the lock order, the teardown order and each port's buffer cycle are written
// once, beside m_lock and the buffer fields.
// Ownership is in the types: what the object owns is held by a std::unique_ptr (the stream
// parser, the H.264 scratch block, the first-buffer and codec-configuration bytes; the
// access-unit detector is owned by m_frame_parser) or, for a descriptor, by a
// harlow::sys::unique_fd that closes through the system-call seam (the driver, both pipe ends).
// Raw pointer members own nothing, except the OpenMAX header arrays with their side arrays and
// the heap blocks of arbitrary-bytes input headers, which are made and freed with their port's
// population; pmem descriptors stay plain ints inside the driver records, whose layout is the
// driver's.
// Internal helpers that answer with a result are [[nodiscard]]: a caller with no use for one
// writes (void) and the reason. Those whose answer never varies (send_command_proxy,
// execute_omx_flush) are not marked; helpers with nothing to answer return void.
#ifndef HARLOW_COMPONENT_OMX_VDEC_H
#define HARLOW_COMPONENT_OMX_VDEC_H

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <OMX_Video.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/frame_parse.h"
#include "buffers/ts_arr_list.h"
#include "buffers/video_heap.h"
#include "component/annotated_mutex.h"
#include "component/client_callbacks.h"
#include "component/driver_context.h"
#include "component/event_ids.h"
#include "component/omx_cmd_queue.h"
#include "component/pending_flags.h"
#include "component/thread_checks.h"
#include "component/vx_omx_component.h"
#include "driver/vdec_driver.h"
#include "extra_data_handler.h"
#include "platform/memory_heap.h"
#include "platform/unique_fd.h"
#include "vexa_extensions.h"
#include "vexa_records.h"

class h264_stream_parser;
struct pmem_private_list;
struct pmem_private_entry;
struct pmem_private_info;
struct omx_vdec_test_peer;
struct omx_vdec_params_peer;
struct omx_vdec_timing_peer;
struct omx_vdec_output_peer;
struct omx_vdec_extradata_peer;

class omx_vdec;

// Body of the message thread; `component` is the omx_vdec. Returns null when the pipe reaches
// end of file or a read fails with an error other than EINTR.
void* message_thread(void* component);
// Writes the wake-up byte `id` to the event pipe. Called only by omx_vdec::post_event.
void post_message(omx_vdec* component, unsigned char id);
// Body of the driver-event thread; `component` is the omx_vdec. Returns null once the driver
// refuses the get-next-message request for good.
void* async_message_thread(void* component);

class omx_vdec : public vx_omx_component {
 public:
  using omx_cmd_queue = harlow::omx_cmd_queue;
  using ts_arr_list = harlow::ts_arr_list;

  // Output pmem description arrays, one allocation owned through `list`.
  struct out_pmem_private {
    pmem_private_list* list;    // N entries, start of the allocation
    pmem_private_entry* entry;  // N entries inside the same allocation
    pmem_private_info* info;    // N entries inside the same allocation
  };

  // Codec configuration bytes the client gave before the stream; empty when constructed.
  struct codec_config {
    OMX_U32 first_word = 0;              // leading word of the client's record, kept as given
    uint32_t size = 0;                   // bytes in `data`
    std::unique_ptr<uint8_t[]> data;     // owned copy, or null
  };

  // State Invalid, both ports enabled, arbitrary-bytes input, timestamps missing; reads the
  // debug property "zorc.dec.debug.ts".
  omx_vdec();
  // Stops the driver-event thread if the driver is still open, closes the event pipe, joins
  // both threads and closes every descriptor the object still holds.
  ~omx_vdec() override;

  // --- Lifecycle and small entry points ---

  // Opens the driver, configures it for the component `name` (one of the six names), reads the
  // buffer requirements, enters Loaded and starts both threads. Returns the first failure; on
  // failure the driver is closed again and what was created waits for the destructor (which
  // also closes the driver after the two failures that return at once: see
  // create_h264_objects and create_event_pipe). OMX_ErrorIncorrectStateOperation when the
  // driver is open already.
  OMX_ERRORTYPE component_init(OMX_STRING name) override;
  // Ends event handling (waiting for a callback under way), stops the driver outside Loaded
  // (waiting a bounded time for its reply) and the driver-event thread, gives back buffers and
  // memory, empties the event rings and closes the driver. OMX_ErrorNone; a state other
  // than Loaded is only logged. Called on the message thread (from inside a client callback) or
  // the driver-event thread it changes nothing and answers OMX_ErrorIncorrectStateOperation.
  OMX_ERRORTYPE component_deinit(OMX_HANDLETYPE hComp) override;
  // Writes the current state; OMX_ErrorNone in every state, OMX_ErrorBadParameter for a null
  // `state`.
  OMX_ERRORTYPE get_state(OMX_HANDLETYPE hComp, OMX_STATETYPE* state) override;
  // Installs the client's callbacks and appData, in any state; OMX_ErrorBadParameter for null
  // `callbacks`.
  OMX_ERRORTYPE set_callbacks(OMX_HANDLETYPE hComp, OMX_CALLBACKTYPE* callbacks,
                              OMX_PTR appData) override;
  // Writes version 1.1.0.0 into specVersion; the other outputs are left as given.
  // OMX_ErrorInvalidState in Invalid, OMX_ErrorBadParameter when any output is null.
  OMX_ERRORTYPE get_component_version(OMX_HANDLETYPE hComp, OMX_STRING componentName,
                                      OMX_VERSIONTYPE* componentVersion,
                                      OMX_VERSIONTYPE* specVersion,
                                      OMX_UUIDTYPE* componentUUID) override;
  // No extensions: OMX_ErrorNotImplemented, or OMX_ErrorInvalidState in Invalid.
  OMX_ERRORTYPE get_extension_index(OMX_HANDLETYPE hComp, OMX_STRING paramName,
                                    OMX_INDEXTYPE* indexType) override;
  // No tunnelling: OMX_ErrorNotImplemented in every state.
  OMX_ERRORTYPE component_tunnel_request(OMX_HANDLETYPE hComp, OMX_U32 port,
                                         OMX_HANDLETYPE peerComponent, OMX_U32 peerPort,
                                         OMX_TUNNELSETUPTYPE* tunnelSetup) override;

  // --- Entry points of the command, buffer and parameter work. Client threads. Each answers
  //     OMX_ErrorInvalidState in Invalid unless its lines say otherwise; none but send_command
  //     and free_buffer waits for another thread's work (the rest hold locks for short steps
  //     and may make a driver request) ---

  // Checks the command here (OMX_ErrorBadPortIndex for a flush or port command to no port,
  // OMX_ErrorBadParameter for a target that is no state or an unknown command,
  // OMX_ErrorNotImplemented for a buffer mark), queues it and waits until the message thread
  // has carried it out or teardown drops it; its outcome comes through EventHandler.
  // OMX_ErrorIncorrectStateOperation from inside a callback, which would wait for itself;
  // OMX_ErrorInsufficientResources when the command ring is full.
  OMX_ERRORTYPE send_command(OMX_HANDLETYPE hComp, OMX_COMMANDTYPE cmd, OMX_U32 param1,
                             OMX_PTR cmdData) override;
  // Fills the record of the index (both ports' definitions, port formats, role, port counts,
  // profile levels); OMX_ErrorBadParameter for a null record or one whose nSize is too small,
  // OMX_ErrorUnsupportedIndex for an index it does not know. The output port definition asks
  // the driver for the picture size.
  OMX_ERRORTYPE get_parameter(OMX_HANDLETYPE hComp, OMX_INDEXTYPE paramIndex,
                              OMX_PTR paramData) override;
  // Stores or sends to the driver what the record of the index sets; each index has its own
  // state rule (OMX_ErrorIncorrectStateOperation where it is broken). Null or short records as
  // for get_parameter.
  OMX_ERRORTYPE set_parameter(OMX_HANDLETYPE hComp, OMX_INDEXTYPE paramIndex,
                              OMX_PTR paramData) override;
  // Interlace kinds, the driver's vendor answer (a driver request) and the last frame-packing
  // arrangement; OMX_ErrorBadParameter for a null record or any other index.
  OMX_ERRORTYPE get_config(OMX_HANDLETYPE hComp, OMX_INDEXTYPE configIndex,
                           OMX_PTR configData) override;
  // In Executing OMX_ErrorNone, and nothing is stored. Else the codec configuration (kept by
  // the avc, mpeg4 and vc1 names, taken and dropped by the others) and the NAL size;
  // OMX_ErrorBadParameter for a null record, OMX_ErrorNotImplemented for any other index. Also
  // from inside a callback: m_codec_config_lock is held for a short step only.
  OMX_ERRORTYPE set_config(OMX_HANDLETYPE hComp, OMX_INDEXTYPE configIndex,
                           OMX_PTR configData) override;
  // Registers the client's memory as a buffer of the port and posts the Idle or enable
  // completion it finishes. OMX_ErrorBadParameter for null arguments or 0 bytes,
  // OMX_ErrorIncorrectStateOperation while the port holds buffers of another road,
  // OMX_ErrorBadPortIndex for a port above 1. No state test beyond Invalid.
  OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr, OMX_U32 port,
                           OMX_PTR appData, OMX_U32 bytes, OMX_U8* buffer) override;
  // As use_buffer, with a buffer of the component's own; OMX_ErrorBadParameter for more bytes
  // than the port's buffers hold.
  OMX_ERRORTYPE allocate_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                OMX_U32 port, OMX_PTR appData, OMX_U32 bytes) override;
  // In any state, also from inside a callback. OMX_ErrorBadParameter for a header that is not a
  // live buffer of the port, OMX_ErrorIncorrectStateOperation while it is with the component or
  // its port is enabled in Executing or Pause; an enabled port loses it in Loaded or in Idle
  // outside the move to Loaded, telling OMX_ErrorPortUnpopulated. Waits while the buffer's done
  // callback runs on another thread and, during a disable or the move to Loaded, for a bounded
  // time for an internal input buffer still with the driver.
  OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE hComp, OMX_U32 port,
                            OMX_BUFFERHEADERTYPE* buffer) override;
  // Each takes a buffer of its enabled port that the client holds and queues it for the message
  // thread: OMX_ErrorNone means queued, not yet sent. OMX_ErrorIncorrectStateOperation for a
  // disabled port, while a move to Loaded is under way, for a buffer already handed in or
  // (input) one of a population made in the other input mode; OMX_ErrorBadParameter for a
  // header that is not the port's (or, input, bytes outside the buffer), OMX_ErrorBadPortIndex
  // for a header naming another port, OMX_ErrorInsufficientResources when the ring is full (the
  // client keeps it).
  OMX_ERRORTYPE empty_this_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) override;
  OMX_ERRORTYPE fill_this_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) override;
  // use_buffer for port 1 over a pmem EGL image; OMX_ErrorBadParameter for another port,
  // OMX_ErrorInsufficientResources for an image without pmem and for every other failure but a
  // road of another kind.
  OMX_ERRORTYPE use_EGL_image(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                              OMX_U32 port, OMX_PTR appData, void* eglImage) override;
  // The name's one role at index 0, OMX_ErrorNoMore after it; in every state.
  OMX_ERRORTYPE component_role_enum(OMX_HANDLETYPE hComp, OMX_U8* role, OMX_U32 index) override;

  // --- Events ---

  // Queues one event on the ring its id belongs to and writes its wake-up byte. Returns false
  // when that ring was full and the event was dropped (the byte is still written); the loss is
  // then reported to the client as an OMX_EventError with OMX_ErrorInsufficientResources
  // before the message thread's next event. Any thread that does not hold m_lock; never
  // blocks on the pipe.
  bool post_event(uintptr_t param1, uintptr_t param2, uintptr_t id) EXCLUDES(m_lock, m_pipe_lock);
  // As post_event, for a client call that answers a dropped event itself (it refuses the call
  // and keeps nothing): the loss is not reported again.
  [[nodiscard]] bool post_client_request(uintptr_t param1, uintptr_t param2, uintptr_t id)
      EXCLUDES(m_lock, m_pipe_lock);
  // Drains the three event rings, command ring first, then output, then input (only commands
  // while in Pause), handing each event to its handler. `ctx` is the omx_vdec; `id` is the
  // wake-up byte and is not used. Message thread only.
  static void process_event_cb(void* ctx, unsigned char id);
  // Tells the client of a hardware error, at most once in the object's life and only while an
  // EventHandler is installed. Message thread only.
  void omx_report_error();
  // Tells the client that the driver refused a request of a state command (start, pause,
  // resume, stop), every time and without touching the once-only latch: the client waits for
  // that command's outcome. Only while an EventHandler is installed. Message thread only.
  void report_refused_state_request();

  // Turns one driver message into an event (for an output buffer after copying the picture's
  // description into its header). -1 for a null argument, 1 otherwise. Driver-event thread only.
  static int async_message_process(void* context, void* message);

 private:
  friend void* message_thread(void* component);
  friend void post_message(omx_vdec* component, unsigned char id);
  friend void* async_message_thread(void* component);
  friend struct omx_vdec_test_peer;
  friend struct omx_vdec_params_peer;
  friend struct omx_vdec_timing_peer;
  friend struct omx_vdec_input_peer;
  friend struct omx_vdec_output_peer;
  friend struct omx_vdec_extradata_peer;
  friend struct omx_vdec_thread_checks_peer;

  // The two posts above; `report_loss` counts a dropped event in m_lost_events.
  bool queue_event(uintptr_t param1, uintptr_t param2, uintptr_t id, bool report_loss)
      EXCLUDES(m_lock, m_pipe_lock);
  // Tells the client, once for all the events lost since the last report, that events were
  // dropped by a full ring. Message thread, inside begin_dispatch.
  void report_lost_events();

  // Handler of one event id on the message thread.
  typedef void (omx_vdec::*event_handler)(uintptr_t param1, uintptr_t param2);
  // Handlers by event id; null for ids that are taken off their ring and ignored.
  static const event_handler k_event_handlers[k_last_event_id + 1];

  // The handlers of the buffer events and of HARDWARE_ERROR, which report a failed step to
  // the client (event_dispatch.cpp). Every other id's handler is named in the table directly.
  // Each reads its words through payload_of (event_ids.h).
  void dispatch_ftb(uintptr_t param1, uintptr_t param2);
  void dispatch_etb(uintptr_t param1, uintptr_t param2);
  void dispatch_ebd(uintptr_t param1, uintptr_t param2);
  void dispatch_fbd(uintptr_t param1, uintptr_t param2);
  void dispatch_hardware_error(uintptr_t param1, uintptr_t param2);
  void dispatch_etb_arbitrary(uintptr_t param1, uintptr_t param2);
  // Takes one entry (command ring first; the buffer rings only outside Pause). False when none
  // could be taken. Holds m_lock for the ring operation only.
  [[nodiscard]] bool take_next_event(uintptr_t* param1, uintptr_t* param2, uintptr_t* id)
      EXCLUDES(m_lock);
  // Events that a drain pass can still take. Holds m_lock while counting.
  [[nodiscard]] uint32_t events_left() EXCLUDES(m_lock);
  // Marks the message thread busy with one event; false once teardown has begun (the event is
  // then dropped). Message thread only; end_dispatch follows every true answer.
  [[nodiscard]] bool begin_dispatch() EXCLUDES(m_dispatch_lock);
  void end_dispatch() EXCLUDES(m_dispatch_lock);
  // Whether the calling thread is the message thread (so it is inside a client callback or a
  // handler of its own).
  [[nodiscard]] bool on_message_thread() const;
  // Whether the calling thread is this object's driver-event thread.
  [[nodiscard]] bool on_driver_event_thread() const;
  // What the thread checks (thread_checks.h) test: the calling thread is the message thread
  // (driver-event thread), or that thread is not running.
  bool bound_to_message_thread() const {
    return on_message_thread() || !m_msg_thread_started || message_thread_stood_in();
  }
  // While one lives, the thread that made it counts as the message thread of `component` for
  // the thread checks: tests that drive message-thread members directly, while the message
  // thread is idle, make one. Nothing else does.
  class message_thread_stand_in {
   public:
    explicit message_thread_stand_in(const omx_vdec& component);
    ~message_thread_stand_in();
    message_thread_stand_in(const message_thread_stand_in&) = delete;
    message_thread_stand_in& operator=(const message_thread_stand_in&) = delete;

   private:
    const omx_vdec* m_previous;
  };
  [[nodiscard]] bool message_thread_stood_in() const;
  bool bound_to_driver_event_thread() const {
    return on_driver_event_thread() || !m_async_thread_started;
  }
  // Teardown's first step: no event is handled from now on, and the one being handled (with
  // any client callback inside it) has ended when this returns. Client threads waiting in
  // send_command are let go.
  void close_dispatch() EXCLUDES(m_dispatch_lock);

  // --- Command ordering (send_command.cpp) ---

  // Whether an accepted command must wait: a state change, flush or stop of an earlier command
  // is still waiting for the driver's reply. Message thread.
  [[nodiscard]] bool command_must_wait() const;
  // COMMAND taken off the ring: carried out now, or kept behind earlier ones that wait for the
  // driver. The client's send_command returns once it is carried out. Message thread.
  void take_command(uintptr_t param1, uintptr_t param2);
  // Carries out the kept commands, oldest first, as long as nothing waits for the driver.
  // Message thread, after every event.
  void run_waiting_commands();

  // --- Start-up and teardown steps (component_lifecycle.cpp, platform_probe.cpp) ---

  // Whether this is the reference platform, reading the hardware-platform file once per object.
  [[nodiscard]] bool probe_reference_platform();
  // The output format the reference platform's marker file asks for (NV12 unless it says '1').
  [[nodiscard]] uint32_t read_overlay_marker();
  // Sends codec, output format and picture size; the first refusal skips the rest. True when
  // the driver took all three.
  [[nodiscard]] bool configure_driver();
  // Creates the H.264 framing and parsing objects. Returns false when init must return at once
  // (scratch data could not be allocated); `result` takes any other failure.
  [[nodiscard]] bool create_h264_objects(OMX_ERRORTYPE* result);
  // How creating the event pipe ended: usable, failed (init takes the failure path), or failed
  // in a way that makes init return at once (the second pipe after a descriptor 0).
  enum class pipe_outcome { ready, failed, abandon };
  // Creates the event pipe, its write end non-blocking; keeps one that already exists.
  [[nodiscard]] pipe_outcome create_event_pipe() EXCLUDES(m_pipe_lock);
  // Starts the message thread and then the driver-event thread; false on the first failure.
  [[nodiscard]] bool start_threads();
  // Tells the driver to stop delivering messages, closes it and returns `result`.
  [[nodiscard]] OMX_ERRORTYPE init_failure_path(OMX_ERRORTYPE result);
  // Teardown outside Loaded: asks the driver to stop and waits, for a bounded time, for its
  // reply, by which it has given back every buffer it held. Client threads.
  void stop_driver_for_release() EXCLUDES(m_stop_lock);
  // Issues VDEC_IOCTL_CMD_STOP and counts it; returns its ticket (0 when refused). The driver
  // answers stops in order, so the reply numbered `ticket` is the one for this request.
  [[nodiscard]] uint32_t request_driver_stop() EXCLUDES(m_stop_lock);
  // Driver-event thread: the driver answered one stop.
  void note_stop_reply() EXCLUDES(m_stop_lock);
  // Stops message delivery and joins the driver-event thread (if it runs), so nothing issues a
  // request on the driver descriptor afterwards.
  void stop_driver_event_thread();
  // Gives back buffers, scratch data, the parser, the codec bytes and the heap reference,
  // empties the event rings and closes the driver. The driver-event thread is stopped first.
  void release_resources() EXCLUDES(m_lock, m_out_buf_lock);
  // Frees the scratch data, the stream parser, the output pmem description block, the codec
  // bytes and the first-buffer bytes, each only when held.
  void release_memory() EXCLUDES(m_out_buf_lock, m_codec_config_lock);
  // Closes the driver descriptor if open (drv_ctx.video_driver_fd.reset()); it reads -1 after.
  void close_driver();

  // --- Driver-event thread helpers (driver/async_message_thread.cpp) ---

  // Whether `hdr` is an element of m_inp_mem_ptr below the input count.
  [[nodiscard]] bool is_own_input_header(const void* hdr) const;
  // Whether `hdr` is an element of m_out_mem_ptr below the output count whose picture record
  // is an element of m_out_frame_records below the output count.
  [[nodiscard]] bool is_usable_output_header(const void* hdr) const;
  // Output-done message (DRV_MSG_OUTPUT_DONE and DRV_MSG_OUTPUT_RETURNED).
  void process_output_done(vdec_msginfo* message);

  // --- Command and state machine (send_command.cpp, completion_checks.cpp,
  //     driver_replies.cpp) ---

  // Carries out one command taken off the command ring: a state change by the transition
  // table, a flush, a port disable or enable. Posts m_cmd_lock exactly once, before any flush
  // request it issues. Always OMX_ErrorNone. Message thread only.
  OMX_ERRORTYPE send_command_proxy(OMX_HANDLETYPE hComp, OMX_COMMANDTYPE cmd, OMX_U32 param1,
                                   OMX_PTR cmdData);
  // The state-set part of send_command_proxy; posts m_cmd_lock itself.
  void execute_state_set(OMX_U32 target);
  // Queues the report of a refused driver state request (k_event_state_request_refused), so
  // the client hears it after send_command has returned.
  void post_refused_state_request();
  // The port disable and enable parts of send_command_proxy; each posts m_cmd_lock itself.
  void execute_port_disable(OMX_U32 port);
  void execute_port_enable(OMX_U32 port);
  // Whether every input (output) buffer is allocated; false while the header array is absent.
  // When true, also marks an enabled port populated. Any thread.
  [[nodiscard]] bool allocate_input_done();
  [[nodiscard]] bool allocate_output_done();
  // Both of the above, always both evaluated.
  [[nodiscard]] bool allocate_done();
  // Whether every enabled port holds all its buffers (a disabled port needs none), refreshing
  // the populated flags as allocate_done does. Decides Loaded to Idle.
  [[nodiscard]] bool enabled_ports_allocated();
  // Whether the port (both ports) holds no buffer. Any thread.
  [[nodiscard]] bool release_input_done();
  [[nodiscard]] bool release_output_done();
  [[nodiscard]] bool release_done();
  // Bytes each buffer of port 0 or 1 holds: the population's own size, or the requirement when
  // the port has no buffers. Client threads.
  [[nodiscard]] uint32_t buffer_size_of(OMX_U32 port) EXCLUDES(m_out_buf_lock);
  // Completion checks of allocate_buffer and use_buffer, after a buffer was added to `port` (0
  // or 1): posts the Idle completion and the port's enable completion whose bits it clears.
  // Each bit is cleared by one atomic test-and-clear, so two threads finishing at once post one
  // completion. Client threads.
  void allocation_completion_checks(OMX_U32 port);
  // The state rule of free_buffer, before anything is released. OMX_ErrorNone: the release goes
  // ahead (after posting OMX_ErrorPortUnpopulated where the port loses buffers it needs).
  // OMX_ErrorIncorrectStateOperation: an enabled port in Executing or Pause keeps its buffer
  // (nothing posted). Client threads.
  [[nodiscard]] OMX_ERRORTYPE free_buffer_state_check(OMX_U32 port);
  // Whether the input port has buffers that only a flush brings back: handed in by the client,
  // or internal ones given to the decode step.
  bool input_buffers_away() const;
  // The input part of free_buffer for `buffer` in `slot`: the state rule, then the release of
  // the slot and its internal header under m_framer_lock, so the framer never meets a
  // half-released slot, and the arrays with the last slot. An internal header still away is
  // never released: while a disable of the port or the move to Loaded brings it back, this
  // waits (bounded) for it, otherwise OMX_ErrorIncorrectStateOperation and nothing changes.
  // Client threads, or the message thread from inside a callback (which never waits).
  [[nodiscard]] OMX_ERRORTYPE release_input_slot(uint32_t slot, OMX_BUFFERHEADERTYPE* buffer)
      EXCLUDES(m_framer_lock);
  // The release step itself: the slot's masks, heap block and internal header.
  void release_input_slot_memory(uint32_t slot, OMX_BUFFERHEADERTYPE* buffer)
      REQUIRES(m_framer_lock);
  // Waits until the internal header of `bit` is home or `deadline` passed; true when home.
  [[nodiscard]] bool wait_internal_input_home(uint32_t bit,
                                              std::chrono::steady_clock::time_point deadline)
      EXCLUDES(m_return_lock);
  // The output part of free_buffer: the state rule, then the slot's release.
  [[nodiscard]] OMX_ERRORTYPE release_output_slot(OMX_BUFFERHEADERTYPE* buffer);
  // Clears `bit` of m_inp_away (in the default mode under m_framer_lock, held by the caller)
  // and wakes a release_input_slot waiting for it.
  void note_internal_input_home(uint32_t bit);
  // Completion checks of free_buffer after the release step of `port`; `released` is false when
  // that step refused the buffer. Posts the disable and Loaded completions whose bits it
  // clears. Client threads.
  void release_completion_checks(OMX_U32 port, bool released);
  // use_buffer for a plain client buffer (`egl` null) and for use_EGL_image, whose image `egl`
  // describes: the argument and state tests, the port's road, then the completion checks.
  [[nodiscard]]
  OMX_ERRORTYPE use_client_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                  OMX_U32 port, OMX_PTR appData, OMX_U32 bytes, OMX_U8* buffer,
                                  const pmem_private_list* egl);
  // Clears `bit` of m_flags; true when this call is the one that cleared it.
  [[nodiscard]] bool take_flag(uint32_t bit);
  // Writes the new state, then tells the client. Message thread only.
  void complete_state(OMX_STATETYPE state);
  // Handlers of the command-ring events (payloads in event_ids.h). Message thread only.
  void handle_event(uintptr_t param1, uintptr_t param2);
  void handle_start_done(uintptr_t param1, uintptr_t param2);
  void handle_pause_done(uintptr_t param1, uintptr_t param2);
  void handle_resume_done(uintptr_t param1, uintptr_t param2);
  void handle_stop_done(uintptr_t param1, uintptr_t param2);
  void handle_eos_done(uintptr_t param1, uintptr_t param2);

  // --- Flush and pending buffer delivery (flush.cpp) ---

  // Marks the port (0, 1, else both) as flushing and asks the driver to flush it. A refused
  // request clears that progress and the flush bits again, reports the hardware error and, on
  // the way to Idle, goes on with the stop. Always OMX_ErrorNone. Message thread only.
  OMX_ERRORTYPE execute_omx_flush(unsigned long port);
  // Hand every queued buffer of the port back and reset the port's stream state.
  void execute_input_flush();
  void execute_output_flush();
  // Delivers every buffer-done event still queued (output first), leaving buffer requests
  // queued in their order. Message thread only.
  void complete_pending_buffer_done_cbs();
  // Flush-done handlers. Message thread only.
  void handle_input_flush(uintptr_t param1, uintptr_t param2);
  void handle_output_flush(uintptr_t param1, uintptr_t param2);
  // Whether a move from Executing or Pause to Idle is under way: from the command until its
  // stop-done. Buffers handed in meanwhile go straight back to the client. Any thread.
  [[nodiscard]] bool in_stop_sequence() const;
  // Whether a move from Idle to Loaded waits for the client to free its buffers: from the
  // command until the last buffer is freed. The buffer entry points refuse buffers meanwhile.
  // Any thread.
  [[nodiscard]] bool in_unload_sequence() const;
  // Whether a buffer that reaches the message thread now must go straight back instead of to
  // the driver: a stop or an unload is under way (a buffer handed in as the command was taken).
  [[nodiscard]] bool refusing_new_buffers() const;
  // Issues the driver's stop once both directions of a move to Idle are flushed. A refusal is
  // reported and abandons the move (IDLE_PENDING cleared). Message thread only.
  void issue_stop();

  // --- Input buffers (buffers/input_buffers.cpp) and input flow (buffers/input_flow.cpp) ---

  // One internal input buffer in the lowest free slot: pmem opened, allocated, mapped and
  // registered; the out pointer names the internal header. OMX_ErrorBadParameter for a null out
  // pointer, OMX_ErrorInsufficientResources for any other failure, with everything undone.
  [[nodiscard]]
  OMX_ERRORTYPE allocate_input_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                      OMX_U32 port, OMX_PTR appData, OMX_U32 bytes);
  // Arbitrary-bytes allocation: a client-visible header over a heap block of S bytes and its
  // internal twin in the same slot, queued on m_input_free_q. A failure gives the slot back.
  [[nodiscard]]
  OMX_ERRORTYPE allocate_input_heap_buffer(OMX_HANDLETYPE hComp,
                                           OMX_BUFFERHEADERTYPE** bufferHdr, OMX_U32 port,
                                           OMX_PTR appData, OMX_U32 bytes);
  // Client memory in either mode: a client-visible header over `buffer` and its internal twin in
  // slot m_inp_use_count; the twin is queued only in arbitrary-bytes mode.
  [[nodiscard]]
  OMX_ERRORTYPE use_input_heap_buffers(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                       OMX_U32 port, OMX_PTR appData, OMX_U32 bytes,
                                       OMX_U8* buffer);
  // Releases one internal header's pmem (unregister, unmap, close; pmem_fd back to -1) and
  // takes it out of the framer. A slot holding nothing is left alone. OMX_ErrorBadParameter for a
  // null header or no header array. Under m_framer_lock, held by the caller (as for the next).
  [[nodiscard]] OMX_ERRORTYPE free_input_buffer(OMX_BUFFERHEADERTYPE* bufferHdr)
      REQUIRES(m_framer_lock);
  // Releases client-visible slot `bufferindex` (its heap block in an arbitrary-bytes allocation)
  // and then `pmem_bufferHdr` when not null. Indices outside the population are ignored.
  [[nodiscard]]
  OMX_ERRORTYPE free_input_buffer(unsigned int bufferindex, OMX_BUFFERHEADERTYPE* pmem_bufferHdr)
      REQUIRES(m_framer_lock);
  // Releases every slot still held and the input arrays, empties m_input_free_q and the framer's
  // current pair, and resets the population to empty. Takes m_framer_lock itself. Client threads
  // (free_buffer, also from inside a callback) or component_deinit.
  void free_input_buffer_header();
  // The pmem aligned allocation of `buffer_size` bytes at the driver's `alignment`; true when
  // the allocator accepted it.
  [[nodiscard]] bool align_pmem_buffers(int pmem_fd, uint32_t buffer_size, uint32_t alignment);
  [[nodiscard]]
  OMX_ERRORTYPE empty_this_buffer_proxy(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer);
  [[nodiscard]] OMX_ERRORTYPE empty_buffer_done(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer)
      EXCLUDES(m_framer_lock);
  // Hands a client-visible input header back to the client through EmptyBufferDone (nothing
  // when no callback is installed). Every input buffer the client gets back passes here; the
  // buffer is the client's again from here on. Inside a framer step the header waits in
  // m_framer_returns and goes back when the step ends, outside m_framer_lock.
  void return_client_input(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* header);
  // Slot of a client-visible input header of the current population, or -1 (membership only).
  [[nodiscard]] long client_input_slot(const void* header) const;
  // Marks `slot` in `with_component` (m_inp_with_component or m_out_with_component) as with
  // the component; false when it is already.
  [[nodiscard]] static bool take_from_client(std::atomic<uint32_t>& with_component, uint32_t slot);
  // Hands `header` of `slot` back through `done` (nothing when null): the slot leaves the
  // component before the call, so the client may hand it in again from inside, and counts as
  // being returned (`returning`) until the call is over. A slot below 0 is left alone. Message
  // thread.
  using buffer_done_callback = decltype(OMX_CALLBACKTYPE::EmptyBufferDone);
  void hand_back(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* header, buffer_done_callback done,
                 std::atomic<uint32_t>& with_component, std::atomic<uint32_t>& returning,
                 long slot) EXCLUDES(m_return_lock);
  // Waits until no callback is handing `slot` of `returning` to the client, unless the caller
  // is that callback. Client threads (free_buffer).
  void wait_returned(const std::atomic<uint32_t>& returning, uint32_t slot) EXCLUDES(m_return_lock);

  // Creates the internal arrays (N, S from ip_buf) when absent. OMX_ErrorInsufficientResources
  // when they cannot be had or N is outside 1..32.
  [[nodiscard]] OMX_ERRORTYPE create_input_arrays();
  // Creates the client-visible arrays of the current population when absent; false on failure.
  [[nodiscard]] bool create_input_heap_arrays();
  // Whether a new buffer by road `use` (client memory) may join the port: true on an empty port
  // (which then starts a population of that road and the current mode), or when the road and
  // mode match the population the port holds.
  [[nodiscard]] bool input_road_allowed(bool use);
  // Allocates internal slot `slot` (its bit must be clear) with the client's appData.
  [[nodiscard]]
  OMX_ERRORTYPE allocate_input_slot(uint32_t slot, OMX_PTR appData, OMX_BUFFERHEADERTYPE** out);
  // Takes `twin` off m_input_free_q and out of the framer's destination.
  void forget_free_input(const OMX_BUFFERHEADERTYPE* twin) REQUIRES(m_framer_lock);
  // Queues a new slot's internal header on m_input_free_q (under m_framer_lock, which it takes);
  // a full ring releases the header and its slot, OMX_ErrorInsufficientResources.
  [[nodiscard]] OMX_ERRORTYPE offer_to_framer(uint32_t slot, OMX_BUFFERHEADERTYPE* twin);

  // One step of the framer on the message thread (an arbitrary-bytes buffer taken on, an
  // internal buffer back from the driver). Holds m_framer_lock for the step; client buffers the
  // step gives back, and the failure it met, reach the client after the lock is let go, so a
  // client that frees a buffer from inside its callback never waits on the framer. Steps do
  // not nest.
  class SCOPED_CAPABILITY framer_step {
   public:
    explicit framer_step(omx_vdec* component) ACQUIRE(component->m_framer_lock);
    ~framer_step() RELEASE();
    framer_step(const framer_step&) = delete;
    framer_step& operator=(const framer_step&) = delete;

   private:
    omx_vdec* const m_component;
  };
  // Reports a framing failure: at the end of the framer step, or at once outside one.
  void report_framer_failure();
  // When the port holds nothing any more, releases the arrays so the next population starts
  // fresh with the requirements then in force.
  void release_empty_input_population();
  // Index of `hdr` in `array` of the population's count, or -1.
  [[nodiscard]] long input_index(const OMX_BUFFERHEADERTYPE* array, const void* hdr) const;
  // Gives an internal header back to the client without the driver: clears nFilledLen, nOffset
  // and nFlags of it and of the client-visible header it stands for, and posts its EBD.
  void return_unsent_input(OMX_BUFFERHEADERTYPE* internal);
  // The first-buffer merge of MPEG-4 and DivX frame mode. Returns true when the call is over
  // (the buffer was held back or given back), with *result the proxy's result.
  [[nodiscard]]
  bool merge_first_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer,
                          vdec_bufferinfo* record, OMX_ERRORTYPE* result);
  // When `buffer` (at `index`) carried the saved bytes alone in front of a last buffer, sends it
  // once more with that last buffer's bytes and flags and returns true (the client gets it back
  // after that). False when it is no such buffer, or a flush or stop discarded the bytes.
  [[nodiscard]] bool resend_first_buffer_tail(OMX_BUFFERHEADERTYPE* buffer, long index);
  // Frees the first-buffer bytes held for the merge, if any, and sets their length to 0. The
  // merge state is the caller's to set.
  void release_first_buffer();
  // Builds the decode record for `buffer` and issues VDEC_IOCTL_DECODE_FRAME.
  [[nodiscard]]
  OMX_ERRORTYPE send_input_to_driver(OMX_BUFFERHEADERTYPE* buffer, vdec_bufferinfo* record);

  // --- Output buffers (buffers/output_buffers.cpp, buffers/egl_image.cpp) ---

  // How the buffers of the current output population were made; one road per population.
  enum class output_road : uint8_t { none, allocate, use, egl };

  // Hands out the lowest free slot of the shared output region, painted black and registered
  // with the driver; the first call of a population makes the arrays, the region and its heap.
  // OMX_ErrorBadParameter for a null bufferHdr, OMX_ErrorIncorrectStateOperation while the port
  // holds buffers of another road, OMX_ErrorInsufficientResources for every allocation, mapping
  // and registration failure and when no slot is free. A failure hands out nothing and undoes
  // what the call made. Client threads.
  [[nodiscard]]
  OMX_ERRORTYPE allocate_output_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                       OMX_U32 port, OMX_PTR appData, OMX_U32 bytes)
      EXCLUDES(m_out_buf_lock);
  // Registers the client's `buffer` in the lowest free slot: plain use (`egl` null) gives the
  // slot a pmem buffer of the component's own (pictures are copied into `buffer` before
  // FillBufferDone); for use_EGL_image the client's pmem image `egl` describes is itself
  // registered. Failures as above; OMX_ErrorBadParameter for a plain buffer smaller than the
  // output size or an invalid EGL description. Client threads.
  [[nodiscard]]
  OMX_ERRORTYPE use_output_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                  OMX_U32 port, OMX_PTR appData, OMX_U32 bytes, OMX_U8* buffer,
                                  const pmem_private_list* egl) EXCLUDES(m_out_buf_lock);
  // Makes the header and side arrays of a use population for the current op_buf.
  // OMX_ErrorInsufficientResources when they exist already or cannot be allocated.
  [[nodiscard]] OMX_ERRORTYPE allocate_output_headers() REQUIRES(m_out_buf_lock);
  // Unregisters slot `bufferHdr` and gives back its memory (the shared region and heap with the
  // population's last buffer, a plain-use slot's own pmem at once). OMX_ErrorBadParameter for a
  // null header or no arrays; a header that is not the port's is OMX_ErrorNone, nothing done.
  // Each slot is unregistered once, however often it is named. Client threads, deinit.
  [[nodiscard]] OMX_ERRORTYPE free_output_buffer(OMX_BUFFERHEADERTYPE* bufferHdr)
      REQUIRES(m_out_buf_lock);
  // Gives back the arrays, the shared region and heap if still held, and forgets the road.
  void free_output_buffer_header() REQUIRES(m_out_buf_lock);
  // The output branch of free_buffer: refuses a header that is not the port's with
  // OMX_ErrorBadPortIndex; else clears its bit and frees it, releases the arrays with the last
  // one and, once the port is empty, installs a pending reconfiguration. The caller runs the
  // completion checks. Client threads.
  [[nodiscard]] OMX_ERRORTYPE free_output_port_buffer(OMX_BUFFERHEADERTYPE* bufferHdr)
      EXCLUDES(m_out_buf_lock);
  // Slot of `hdr` in the current population, or -1 when it is not one of the port's headers.
  [[nodiscard]] int output_slot(const void* hdr) const;
  // Takes the four arrays for `count` slots and records the population's count and `size`;
  // false (nothing taken, logged) when an array cannot be had.
  [[nodiscard]] bool make_output_arrays(uint32_t count, uint32_t size) REQUIRES(m_out_buf_lock);
  // Sets the links of every slot that hold on every road.
  void link_output_slots() REQUIRES(m_out_buf_lock);
  // Registers slot `slot` with the driver; false (logged) when refused.
  [[nodiscard]] bool register_output_slot(uint32_t slot) REQUIRES(m_out_buf_lock);
  // Gives back the arrays when a failed call leaves the population without a buffer.
  void drop_empty_output_population() REQUIRES(m_out_buf_lock);
  // The region or heap lifetime step of free_output_buffer for one slot.
  void release_output_memory(uint32_t slot) REQUIRES(m_out_buf_lock);
  // Installs a pending output reconfiguration from a client thread once port 1 is empty; a
  // refusal by the driver is reported through the message thread.
  void install_reconfig_after_release();

  // --- Output flow (buffers/output_flow.cpp) ---

  // Carries a fill request to the driver, or hands the buffer straight back while the port is
  // disabled or flushed or a stop or a move to Loaded is under way. Message thread.
  [[nodiscard]]
  OMX_ERRORTYPE fill_this_buffer_proxy(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer);
  // Delivers one output buffer to the client: a flushed buffer empty, end of stream reported,
  // extradata and timestamp completed, a plain-use picture copied into the client's memory.
  // OMX_ErrorBadParameter for a header that is not the port's or no FillBufferDone installed.
  // Message thread, never under m_lock.
  [[nodiscard]] OMX_ERRORTYPE fill_buffer_done(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer);
  // Gives a buffer that never reached the driver back to the client, empty. Message thread.
  void return_unfilled_output(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer);
  // Hands an output header back to the client through FillBufferDone (nothing when no callback
  // is installed). Every output buffer the client gets back passes here; it is the client's
  // again from here on. Message thread.
  void return_client_output(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer);
  // Hands back every buffer request still queued while a stop is under way, so that Idle is
  // reached with every buffer back with the client. Message thread.
  void return_queued_buffers();
  // Hands every event of `events` (taken off the rings) to its handler, oldest first.
  void run_taken_events(omx_cmd_queue& events);

  // --- Output extradata (output_extradata.cpp); message thread ---

  // Retypes or hides the driver's records behind the picture, appends the selected interlace
  // and frame-information records where they end before the buffer does and closes the list
  // with the terminator; sets or clears OMX_BUFFERFLAG_EXTRADATA to match. Reads and writes
  // only the memory of the buffer (see extradata_memory); an EGL image gets no records.
  void handle_extradata(OMX_BUFFERHEADERTYPE* buffer);
  // The memory the picture and the records lie in, with its usable size in `end`: the buffer's
  // mapping, or for plain use the slot's own pmem (copied to the client afterwards). Null for
  // an EGL image or a buffer without memory.
  [[nodiscard]] uint8_t* extradata_memory(OMX_BUFFERHEADERTYPE* buffer, uint64_t* end);
  // Write one record at `extra`, which has room for it.
  void append_interlace_extradata(OMX_OTHER_EXTRADATATYPE* extra);
  // `picture_type` is the driver's pic_type; `timestamp` picks the pan-scan windows (H.264).
  void append_frame_info_extradata(OMX_OTHER_EXTRADATATYPE* extra, OMX_U32 num_conceal_mb,
                                   OMX_U32 picture_type, OMX_S64 timestamp);
  void append_terminator_extradata(OMX_OTHER_EXTRADATATYPE* extra);
  // Percentage of the picture's macroblocks marked in the driver map record at `extra`, reading
  // no more than `available` bytes from the record's start (the rest of the buffer).
  [[nodiscard]] OMX_U32 count_MB_in_extradata(OMX_OTHER_EXTRADATATYPE* extra, OMX_U32 available);

  // --- Arbitrary-bytes input (buffers/arbitrary_input.cpp); message thread only ---

  // A client buffer for the framer: handed back at once during a flush or a stop (and when it
  // is empty without ending the stream), queued while another is being framed (in a flush or a
  // stop too, so it goes back behind the older ones), else framed now. OMX_ErrorBadParameter
  // for a null header or a full queue.
  [[nodiscard]]
  OMX_ERRORTYPE empty_this_buffer_proxy_arbitrary(OMX_HANDLETYPE hComp,
                                                  OMX_BUFFERHEADERTYPE* buffer)
      EXCLUDES(m_framer_lock);
  // The pump: takes a destination and a source where none is current and runs the codec's
  // framing step while both are. A failed step is logged and reported as a hardware error and
  // leaves both current (framing stops until an input flush); its code is returned.
  [[nodiscard]] OMX_ERRORTYPE push_input_buffer(OMX_HANDLETYPE hComp) REQUIRES(m_framer_lock);
  // One framing step each. Each may send the destination and take the next, and give the
  // source back and take the next.
  [[nodiscard]] OMX_ERRORTYPE push_input_sc_codec(OMX_HANDLETYPE hComp) REQUIRES(m_framer_lock);
  [[nodiscard]] OMX_ERRORTYPE push_input_mpeg4(OMX_HANDLETYPE hComp) REQUIRES(m_framer_lock);
  [[nodiscard]] OMX_ERRORTYPE push_input_vc1(OMX_HANDLETYPE hComp) REQUIRES(m_framer_lock);
  [[nodiscard]] OMX_ERRORTYPE push_input_h264(OMX_HANDLETYPE hComp) REQUIRES(m_framer_lock);
  // Outcome of the VC-1 start test.
  enum class vc1_start { framing, waiting, empty_stream };
  // The VC-1 first-buffer test: the configuration's profile, or the first four stream bytes
  // (gathered over as many client buffers as it takes, then framed ahead of the source).
  [[nodiscard]] OMX_ERRORTYPE check_vc1_start(OMX_HANDLETYPE hComp, vc1_start* outcome)
      REQUIRES(m_framer_lock);
  // Records the VC-1 profile the start test found (under m_codec_config_lock).
  void set_vc1_profile(uint32_t profile) EXCLUDES(m_codec_config_lock);
  // H.264: the unit in h264_scratch is parsed, judged by the access-unit detector, timed and
  // placed (into the destination, or held to open the next one after sending the destination).
  [[nodiscard]] OMX_ERRORTYPE place_h264_unit(OMX_HANDLETYPE hComp) REQUIRES(m_framer_lock);
  // H.264: the end of stream on used-up `source`: the last unit placed, the last access unit
  // timed and sent with the source's flags, the source given back.
  [[nodiscard]]
  OMX_ERRORTYPE finish_h264_stream(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* source)
      REQUIRES(m_framer_lock);
  // Appends the scratch unit to the destination and empties the scratch; false when it does
  // not fit (nothing written).
  [[nodiscard]] bool append_scratch_to_destination() REQUIRES(m_framer_lock);
  // Creates the access-unit detector again when it is gone; false when it cannot be had.
  [[nodiscard]] bool ensure_access_unit_detector();
  // Appends the stored codec configuration to the destination (under m_codec_config_lock);
  // false when it does not fit.
  [[nodiscard]] bool append_codec_config() EXCLUDES(m_codec_config_lock) REQUIRES(m_framer_lock);
  // A destination starts empty, at offset 0, without flags or timestamp.
  static void prepare_destination(OMX_BUFFERHEADERTYPE* destination);
  // Takes the oldest free internal header as the destination; false when none is free.
  [[nodiscard]] bool take_destination() REQUIRES(m_framer_lock);
  // Makes the oldest waiting client buffer the source (none when none waits); empty buffers
  // that end nothing go back to the client on the way.
  void take_source(OMX_HANDLETYPE hComp) REQUIRES(m_framer_lock);
  // Gives the used-up source back to the client and takes the next.
  void give_source_back(OMX_HANDLETYPE hComp) REQUIRES(m_framer_lock);
  // Sends the destination through empty_this_buffer_proxy; on success none is current.
  [[nodiscard]] bool send_destination(OMX_HANDLETYPE hComp) REQUIRES(m_framer_lock);
  // Where the next stream bytes come from: the prefix while it holds bytes, else the source.
  [[nodiscard]] OMX_BUFFERHEADERTYPE* framing_source() REQUIRES(m_framer_lock);
  // Puts `n` bytes in the prefix, timed as the current source (which must exist).
  void set_prefix(const uint8_t* bytes, uint32_t n) REQUIRES(m_framer_lock);
  // Starts the framing of a new stream: scratch, counts, held units, timestamps, the VC-1
  // head, the prefix, the access-unit detector and the frame assembler. The pan-scan pool is
  // left alone: the pictures of a stream that ended are still to come out of the driver.
  void reset_stream_framing() REQUIRES(m_codec_config_lock);

  // --- Frame rate and output timestamps (buffers/frame_rate.cpp,
  //     buffers/timestamp_reordering.cpp) ---

  // Measures the interval from the previous timestamp and, when it leaves the tolerance band
  // (with `min_only`: when it is shorter than the known interval), makes it the frame interval
  // and sends the matching rate to the driver. A missing timestamp makes the tracker forget the
  // previous one; a gap of 2^32 us or more only moves the previous timestamp on. Client thread
  // (frame mode) or message thread; the driver request is made outside m_frame_rate_lock.
  void set_frame_rate(long long timestamp, bool min_only) EXCLUDES(m_frame_rate_lock);
  // Output timestamp repair in arbitrary-bytes mode: a missing or repeated timestamp (for DivX
  // one that does not advance) becomes the previous one plus the frame interval; a valid
  // timestamp after a restart, or while no previous one is known, starts a new sequence.
  // Message thread.
  void adjust_timestamp(long long& timestamp) EXCLUDES(m_frame_rate_lock);
  // Forgets the previous timestamp and starts a new output sequence; the frame interval stays.
  // Called by the flushes. Any thread.
  void restart_frame_rate_tracker() EXCLUDES(m_frame_rate_lock);
  // Installs a frame rate the client gave, with its interval and band, as one change. Any
  // thread; no driver request.
  void store_frame_interval(const vdec_framerate& rate, uint32_t interval, uint32_t top,
                            uint32_t bottom) EXCLUDES(m_frame_rate_lock);
  // The frame rate last told to the driver (or given by the client). Any thread.
  [[nodiscard]] vdec_framerate current_frame_rate() EXCLUDES(m_frame_rate_lock);
  // Holds one picture other than a B picture back so that the B pictures that follow pass it
  // with its timestamp; posts the FBD events of the buffers it lets go. `header` and `message`
  // are a DRV_MSG_OUTPUT_DONE, DRV_MSG_OUTPUT_RETURNED or DRV_MSG_OUTPUT_FLUSH_DONE message (the
  // last with the held buffer as `header`). If reordering was switched off meanwhile the buffer
  // goes out unchanged. Driver-event thread.
  void handle_timestamp_reordering(OMX_BUFFERHEADERTYPE* header, vdec_msginfo* message)
      EXCLUDES(m_reorder_lock);
  // Switches timestamp reordering off and posts the held buffer, if any, ahead of every later
  // output buffer. True when a buffer was held and posted. Any thread (set_parameter).
  [[nodiscard]] bool release_held_reorder_buffer() EXCLUDES(m_reorder_lock);
  // Posts the held buffer, if any, as it is, leaving reordering on: no later picture will let
  // it go (the driver has stopped). True when a buffer was held. Any thread.
  [[nodiscard]] bool let_go_held_reorder_buffer() EXCLUDES(m_reorder_lock);
  // The common step of the two above.
  [[nodiscard]] bool emit_held_reorder_buffer() REQUIRES(m_reorder_lock);
  // The buffer reordering holds now, or null. Any thread.
  [[nodiscard]] OMX_BUFFERHEADERTYPE* held_reorder_buffer() EXCLUDES(m_reorder_lock);
  // One tracker step on the fields under m_frame_rate_lock (held by the caller). True when
  // `rate` must be sent to the driver.
  [[nodiscard]] bool track_frame_interval(long long timestamp, bool min_only, vdec_framerate* rate)
      REQUIRES(m_frame_rate_lock);
  // Sends a measured frame rate; called with no lock held.
  void send_frame_rate(const vdec_framerate& rate);
  // Posts the FBD event of one buffer the reordering lets go.
  void emit_reordered(OMX_BUFFERHEADERTYPE* header, uint32_t status) REQUIRES(m_reorder_lock);

  // --- Buffer requirements and output port reconfiguration (buffer_requirements.cpp,
  //     extradata_switch.cpp, port_reconfig.cpp) ---

  // Reads the driver's requirements of the port named by `buffer_prop->buffer_type`, raises the
  // size by the room of the selected extradata and to the alignment, and stores the result in
  // `buffer_prop`; sends it back when the size changed, unless a reconfiguration is under way.
  // OMX_ErrorInsufficientResources when the driver refuses or answers an alignment that is not
  // a power of two, a count above 32 or a size that overflows (then `buffer_prop` is untouched).
  [[nodiscard]] OMX_ERRORTYPE get_buffer_req(vdec_allocatorproperty* buffer_prop);
  // Sends `buffer_prop` to the driver; OMX_ErrorBadParameter for a size that is not a multiple
  // of the alignment (nothing sent), OMX_ErrorInsufficientResources when refused.
  [[nodiscard]] OMX_ERRORTYPE set_buffer_req(vdec_allocatorproperty* buffer_prop);
  // get_buffer_req of op_buf after the driver took a new setting that decides the output size.
  // On failure the driver is sent request `code` with `previous` (the setting in force before)
  // and op_buf is put back, so the refused call has changed nothing but the caller's own record
  // of the setting, which it restores.
  [[nodiscard]] OMX_ERRORTYPE reread_output_req(unsigned long code, const void* previous)
      EXCLUDES(m_req_lock);
  // Reads the stream's picture size into video_resolution; OMX_ErrorHardware when refused.
  [[nodiscard]] OMX_ERRORTYPE update_picture_resolution();
  // The driver's buffer alignment for port 0 (input) or 1 (output), read under m_req_lock.
  [[nodiscard]] uint32_t port_alignment(uint32_t port) const EXCLUDES(m_req_lock);
  // Switches one extradata kind (DRIVER_EXTRADATA_MB_MAP, EXTRADATA_FRAME_INFO,
  // EXTRADATA_INTERLACE or EXTRADATA_STREAM_TIMING) on or off and resizes the output buffers to
  // match. Loaded only (else OMX_ErrorIncorrectStateOperation, no change); a refusal by the
  // driver leaves the selection and the output size as they were.
  [[nodiscard]] OMX_ERRORTYPE enable_extradata(uint32_t requested_extradata, bool enable);
  // Reads the changed stream's picture size, interlace format and output requirements into the
  // shadow and marks the reconfiguration under way. On failure nothing is marked. Message thread.
  [[nodiscard]] OMX_ERRORTYPE start_port_reconfig();
  // PORT_RECONFIG: starts the reconfiguration and tells the client. Message thread.
  void handle_port_reconfig(uintptr_t param1, uintptr_t param2);
  // Port-1 disable-completion step: while a reconfiguration is under way, installs the shadow
  // as op_buf, ends the reconfiguration and sends the new requirements to the driver. A refusal
  // is reported to the client as a hardware error; the caller still completes the disable.
  // Returns false only for that refusal. Message thread; a client thread that empties port 1
  // installs the shadow through install_reconfig_after_release instead.
  [[nodiscard]] bool install_output_reconfig();
  // Whether the port holds no buffer (no allocation bit set).
  [[nodiscard]] bool input_port_empty() const;
  [[nodiscard]] bool output_port_empty() const;

  // --- Parameters (parameters_get.cpp, parameters_set.cpp, port_definition.cpp,
  //     component_roles.cpp, profile_levels.cpp) ---

  // Writes the profile and level of the query's nProfileIndex for this component's name;
  // OMX_ErrorNoMore past the end of the list, OMX_ErrorBadPortIndex for a port other than 0.
  [[nodiscard]]
  OMX_ERRORTYPE get_supported_profile_level_for_720p(OMX_VIDEO_PARAM_PROFILELEVELTYPE* profile);
  // Port definition halves of get_parameter and set_parameter.
  [[nodiscard]] OMX_ERRORTYPE get_port_definition(OMX_PARAM_PORTDEFINITIONTYPE* def);
  [[nodiscard]] OMX_ERRORTYPE set_port_definition(const OMX_PARAM_PORTDEFINITIONTYPE* def);
  [[nodiscard]] OMX_ERRORTYPE set_input_definition(const OMX_PARAM_PORTDEFINITIONTYPE* def);
  // The size and count half of an input definition; on a refusal nothing has changed.
  [[nodiscard]] OMX_ERRORTYPE set_input_size(const OMX_PARAM_PORTDEFINITIONTYPE* def);
  [[nodiscard]] OMX_ERRORTYPE set_output_definition(const OMX_PARAM_PORTDEFINITIONTYPE* def);
  // Output colour format (port 1; the client's eColorFormat word) and picture order of
  // set_parameter.
  [[nodiscard]] OMX_ERRORTYPE set_output_color_format(uint32_t format);
  [[nodiscard]] OMX_ERRORTYPE set_picture_order(OMX_U32 order);
  // Loaded with IDLE_PENDING clear: ports may be redefined freely.
  [[nodiscard]] bool in_loaded_for_setup() const;

  // --- Configuration (configuration.cpp) ---

  // The codec configuration index by the component name: avc converts an avcC record into
  // length-prefixed parameter sets and takes its NAL length-field size, mpeg4 copies the bytes,
  // vc1 copies a sequence layer of a known kind; other names store nothing. On any failure the
  // stored copy, m_nal_length and the framer stay as they were.
  [[nodiscard]] OMX_ERRORTYPE set_codec_config(const OMX_VEXA_VIDEO_CODEC_CONFIG& record);
  // The NAL size index: 0 (start codes), 1, 2 or 4, taken only while the framer is not inside a
  // length field or a NAL unit; otherwise OMX_ErrorBadParameter and nothing changes.
  [[nodiscard]] OMX_ERRORTYPE set_nal_size(OMX_U32 bytes);
  // Interlace kind nIndex of port 1: OMX_ErrorBadPortIndex for another port, OMX_ErrorNoMore
  // from nIndex 3 on.
  [[nodiscard]] OMX_ERRORTYPE get_interlace_kind(OMX_VEXA_CONFIG_INTERLACETYPE* query);
  // The driver's vendor answer into the record: OMX_ErrorBadParameter (nothing asked) when nSize
  // does not cover it, OMX_ErrorHardware when the driver refuses.
  [[nodiscard]] OMX_ERRORTYPE query_driver(OMX_VEXA_CONFIG_DRIVERQUERYTYPE* query);
  // The stream's last frame-packing arrangement; without a stream parser (not avc, or after
  // component_deinit) the record is left as it is. Always OMX_ErrorNone.
  [[nodiscard]] OMX_ERRORTYPE get_frame_packing(OMX_VEXA_FRAME_PACK_ARRANGEMENT* arrangement);

  // The component handle: first argument of every client callback.
  OMX_HANDLETYPE handle() { return &m_cmp; }

  // --- Object core ---

  vdec_driver_context drv_ctx;  // driver context; see its fields
  // Read end of the event pipe, -1 when absent; read by the message thread, closed (reset) by
  // the destructor once that thread is joined.
  harlow::sys::unique_fd m_pipe_in;
  // Write end, non-blocking, -1 when absent; written to by posters (m_pipe_lock shared), set by
  // create_event_pipe and closed (reset) by the destructor (m_pipe_lock alone).
  harlow::sys::unique_fd m_pipe_out GUARDED_BY(m_pipe_lock);
  // Shared by posters while they write their wake-up byte, held alone by the destructor while it
  // closes the write end, so no byte goes to a closed (or reused) descriptor.
  harlow::SharedMutex m_pipe_lock ACQUIRED_AFTER(m_lock);
  pthread_t msg_thread_id;    // the message thread, valid while m_msg_thread_started
  pthread_t async_thread_id;  // the driver-event thread, valid while m_async_thread_started
  bool m_msg_thread_started;  // message thread created and not joined; set by client threads
  bool m_async_thread_started;  // driver-event thread created and not joined; set likewise
  // Set by a client thread just before it tells the driver to stop delivering messages; read by
  // the driver-event thread to tell a requested end from a failure.
  std::atomic<bool> m_async_stop_requested;
  // Lock order. A thread that holds one of these takes only locks further down the list, and
  // none of them is held across a client callback:
  //   1. m_out_buf_lock       the output population (buffer calls, buffer_size_of, deinit);
  //                           takes m_req_lock inside
  //   1a. m_framer_lock       the framer's queues and current pair, and the release of input
  //                           slots; held for a framer step, never across a callback; takes
  //                           m_codec_config_lock, m_return_lock and, when it posts, m_lock
  //                           and m_pipe_lock inside
  //   2. m_codec_config_lock  short steps on the codec bytes and the framer's length state
  //                           (the input flush holds it while it resets the framer)
  //   3. m_reorder_lock       the reordering pair; held while posting (m_lock inside)
  //   4. m_stop_lock          stop counts; held across the driver's stop request
  //   5. m_dispatch_lock      dispatch state; taken alone
  //   6. m_return_lock        clearing of the returning bits and the internal input buffers'
  //                           way home; under m_framer_lock when a framer step brings one
  //                           home, else alone
  //   7. m_req_lock           requirements and picture size; never across a driver request
  //   8. m_frame_rate_lock    the frame-rate tracker; never across a driver request
  //   9. m_lock               the three event rings only
  //  10. m_pipe_lock          the pipe's write end; post_event takes it after m_lock is
  //                           released, the destructor alone
  //  11. m_ts_list's own lock, taken by ts_arr_list inside its calls only.
  // m_cmd_lock is a semaphore, not a lock: it is posted, never held.
  // The locks are annotated (annotated_mutex.h): a field's guard is its GUARDED_BY, each lock
  // names the one above it in this list with ACQUIRED_AFTER, and the clang build checks every
  // access with -Wthread-safety and every nesting with -Wthread-safety-beta. That check
  // compares only locks one function takes itself: a lock held on entry (REQUIRES) or taken
  // inside a callee is not compared, nor is m_ts_list's lock (another object's), nor that
  // post_event lets m_lock go before it takes m_pipe_lock; the semaphore is outside it.
  //
  // Teardown order (component_deinit, then the destructor; release_resources runs steps 1 to 6).
  // Each owner lets go by an explicit reset() at its step, not by member destruction, whose
  // order is not this one; by step 8 every owner but the framer's detector is empty.
  //   1. close_dispatch: no event is handled and no client callback runs from here on; client
  //      threads waiting in send_command are let go.
  //   2. stop_driver_for_release: outside Loaded (or with buffers still with the driver) the
  //      driver is stopped and answers, giving back every buffer it held.
  //   3. stop_driver_event_thread: message delivery stops and the driver-event thread is
  //      joined; nothing posts from the driver side afterwards.
  //   4. Buffers: every output slot, then every input slot, then both ports' arrays.
  //   5. release_memory: scratch data (m_h264_scratch_bytes), stream parser (m_h264_parser),
  //      pmem description block, codec bytes (m_codec_config), first-buffer bytes
  //      (m_first_buffer). With the driver already closed the destructor runs this step alone:
  //      nothing is left after deinit, a failed init's H.264 objects go here.
  //   6. The event rings are emptied (a dropped command still lets its sender return), the
  //      output heap reference goes and the driver descriptor closes (close_driver).
  //   7. Destructor: the pipe's write end closes (m_pipe_out.reset() with m_pipe_lock held
  //      alone), the message thread sees end of file and is joined, the read end closes
  //      (m_pipe_in.reset()); a driver-event thread still running is stopped.
  //   8. Member destruction: m_frame_parser deletes the access-unit detector it still holds.
  // Guards the three event rings (m_ftb_q, m_cmd_q, m_etb_q).
  harlow::Mutex m_lock ACQUIRED_AFTER(m_frame_rate_lock);
  sem_t m_cmd_lock;      // send_command handshake, count 0 after construction
  // Events dropped by a full ring and not yet reported; any poster adds, the message thread
  // takes them.
  std::atomic<uint32_t> m_lost_events{0};
  // Guards m_dispatching and m_closing. Taken alone, and never held across a callback.
  harlow::Mutex m_dispatch_lock ACQUIRED_AFTER(m_stop_lock);
  harlow::CondVar m_dispatch_idle;  // m_dispatching went false
  // The message thread is handling an event.
  bool m_dispatching GUARDED_BY(m_dispatch_lock) = false;
  bool m_closing GUARDED_BY(m_dispatch_lock) = false;  // teardown began: events are dropped
  // Commands taken off the command ring that wait behind earlier ones still waiting for the
  // driver, oldest first. Message thread; emptied by close_dispatch once it is idle.
  omx_cmd_queue m_waiting_cmds;
  // Stops asked of the driver and stops it answered, both counted from the start; under
  // m_stop_lock, which is held across the stop request so a reply cannot pass its count.
  harlow::Mutex m_stop_lock ACQUIRED_AFTER(m_reorder_lock);
  harlow::CondVar m_stop_replied;
  uint32_t m_stop_requests GUARDED_BY(m_stop_lock) = 0;
  uint32_t m_stop_replies GUARDED_BY(m_stop_lock) = 0;
  std::atomic<uint8_t> m_error_reported;  // hardware error already sent; message thread
  OMX_VIDEO_CODINGTYPE m_coding_type;     // coding of the name; set by init before the threads
  // Component state. Written by init and the message thread's handlers, read everywhere.
  std::atomic<OMX_STATETYPE> m_state;
  std::atomic<OMX_PTR> m_app_data;  // client appData from set_callbacks
  vdec_client_callbacks m_cb;       // client callbacks from set_callbacks
  omx_cmd_queue m_ftb_q GUARDED_BY(m_lock);  // output-side events (FTB, FBD)
  omx_cmd_queue m_cmd_q GUARDED_BY(m_lock);  // every other event
  omx_cmd_queue m_etb_q GUARDED_BY(m_lock);  // input-side events (ETB, EBD, ETB_ARBITRARY)
  char m_role[128];           // role of the component name
  char m_platform_name[80];   // first line of the hardware-platform file, newline kept
  bool m_platform_file;       // the hardware-platform file was opened once; stays set
  uint8_t m_debug_timestamp;  // debug check of output timestamps on; set by the constructor
  // Timestamp reordering on (vc1 and wmv). Set by init; read by the driver-event thread;
  // set_parameter switches it off through release_held_reorder_buffer.
  std::atomic<uint32_t> m_ts_reorder;

  // --- Command and state machine ---

  // Pending-transition bits (pending_flags.h). Client threads (buffer calls) and the message
  // thread change it, always one bit at a time by an atomic read-modify-write.
  std::atomic<uint32_t> m_flags;
  std::atomic<uint32_t> m_inp_enabled;  // input port enabled
  std::atomic<uint32_t> m_out_enabled;  // output port enabled

  // --- Flush ---

  std::atomic<uint8_t> input_flush_progress;   // input flush under way; message thread writes
  std::atomic<uint8_t> output_flush_progress;  // output flush under way; read by the driver-event
                                               // thread

  // --- Buffer cycles ---
  //
  // Input, frame mode: the client's header (m_inp_heap_ptr with client memory, else the
  // internal header itself) stands for internal header N (m_inp_mem_ptr[N]).
  //   1. With the client: the slot's bit of m_inp_alloc_mask set, of m_inp_with_component clear.
  //   2. Handed in: empty_this_buffer (client thread) sets the m_inp_with_component bit and
  //      posts ETB; the event sits on m_etb_q.
  //   3. With the driver: the message thread issues the decode request and sets the bit of
  //      m_inp_in_driver; the MPEG-4 first-buffer merge may instead keep the bytes
  //      (m_first_buffer) and hand the buffer back, or keep the buffer for a second send
  //      (m_first_buffer_carrier).
  //   4. Done: the driver-event thread posts EBD; the message thread clears the m_inp_in_driver
  //      bit and hands the buffer back (5). A buffer that never reached the driver (stop,
  //      flush, refusal) goes to 5 from 2 or 3 directly.
  //   5. Returning: hand_back raises the m_inp_returning bit, clears m_inp_with_component and
  //      calls EmptyBufferDone; the returning bit clears after the call. Back to 1.
  // Input, arbitrary bytes: the client's header goes 1, 2 (ETB_ARBITRARY on m_etb_q), waiting
  // on m_input_pending_q, being split (m_arb_src_buffer), given back by its framer step
  // (m_framer_returns, until the step lets m_framer_lock go), 5. Internal headers cycle apart
  // from it: free on m_input_free_q, being filled (m_arb_dst_buffer), away from the decode
  // request until its EBD is handled (m_inp_away; with the driver meanwhile: m_inp_in_driver),
  // back on m_input_free_q or current again (home as soon as that step takes it, so the step
  // sending it out again marks it away again). Message thread, under m_framer_lock. Client
  // threads change m_input_free_q too, under the same lock: a new slot's internal header joins
  // it (offer_to_framer) and a freed slot's leaves it (forget_free_input). A slot is
  // freed (release_input_slot) only with its client header at 1 and its internal header not
  // away, and that check and the release are one step under m_framer_lock.
  //
  // Output: header N is m_out_mem_ptr[N].
  //   1. With the client: the m_out_alloc_mask bit set, the m_out_with_component bit clear.
  //   2. Handed in: fill_this_buffer (client thread) sets the m_out_with_component bit and
  //      posts FTB on m_ftb_q.
  //   3. With the driver: the message thread issues the fill request and sets the bit of
  //      m_out_in_driver (or, disabled, flushing, stopping or unloading, hands it straight
  //      back: 5).
  //   4. Filled: the driver-event thread copies the picture's description into the header and
  //      posts FBD on m_ftb_q, or with timestamp reordering keeps it first in
  //      m_reorder_held_buffer (under m_reorder_lock) until the next picture, an output flush
  //      or the stop reply of a move to Idle lets it go.
  //   5. Returning: fill_buffer_done (message thread) clears the m_out_in_driver bit, completes
  //      the header and hand_back calls FillBufferDone with the m_out_returning bit raised.
  // free_buffer refuses a slot whose with-component bit is set and waits while its returning
  // bit is; the arrays' release clears every bit of the port.

  // --- Input buffers and input flow ---

  // Internal input headers (m_inp_count of them), or null. Written by the buffer calls; read by
  // the driver-event thread to recognise its messages' headers, hence atomic.
  std::atomic<OMX_BUFFERHEADERTYPE*> m_inp_mem_ptr;
  uint8_t m_inp_use_buffer;             // input buffers come from the client
  // One bit per allocated input header; written by the buffer calls, read by the completion
  // checks on client and message threads.
  std::atomic<uint32_t> m_inp_alloc_mask;
  std::atomic<uint32_t> m_inp_populated;  // input port populated; same threads as the mask
  uint32_t m_inp_use_count;             // client-supplied input buffers registered
  OMX_BUFFERHEADERTYPE* m_inp_heap_ptr;   // client-visible input headers, or null
  OMX_BUFFERHEADERTYPE** m_inp_pmem_hdr;  // internal twin of each client-visible header
  uint32_t m_heap_alloc_mask;           // one bit per allocated client-visible header
  uint32_t m_first_buffer_state;        // first-buffer merge state
  // First buffer's bytes held for the merge (a block of the input buffer size S), or null.
  std::unique_ptr<uint8_t[]> m_first_buffer;
  uint32_t m_first_buffer_len;          // bytes in m_first_buffer
  // The buffer that carried the saved bytes alone in front of a last buffer they did not fit
  // with; when the driver hands it back it goes out once more with that last buffer's bytes and
  // flags (m_first_buffer_carrier_flags) instead of returning to the client. Message thread only.
  OMX_BUFFERHEADERTYPE* m_first_buffer_carrier = nullptr;
  OMX_U32 m_first_buffer_carrier_flags = 0;
  // The input population: the count N and size S its arrays were made with (0 while the arrays
  // are absent) and the input mode it was made in. Every index check and release uses these.
  // Written by the buffer calls while the port exchanges no buffers; read by the message thread.
  std::atomic<uint32_t> m_inp_count{0};  // also read by the driver-event thread
  uint32_t m_inp_size = 0;
  uint8_t m_inp_population_arbitrary = 0;
  // One bit per internal input header the driver holds (decode request issued, input-done not
  // yet handled); message thread, read by teardown once the message thread is idle. The flush
  // logs how many are set.
  std::atomic<uint32_t> m_inp_in_driver{0};
  // One bit per internal input header given to the decode step and not yet back through
  // empty_buffer_done (with the driver, or its return event still queued). Set and cleared on
  // the message thread (in the default mode under m_framer_lock); release_input_slot reads it
  // under the same lock, since a slot is never freed while its internal header is away (in the
  // default mode the framer hands client buffers back before that).
  std::atomic<uint32_t> m_inp_away{0};
  uint32_t m_vc1_profile GUARDED_BY(m_codec_config_lock);  // VC-1 profile seen
  // One bit per input slot the client has handed in and not yet got back: set by
  // empty_this_buffer (client threads), cleared by return_client_input (message thread). A
  // slot whose bit is set is neither accepted again nor freed.
  std::atomic<uint32_t> m_inp_with_component{0};
  // One bit per input slot whose EmptyBufferDone call is under way; set and cleared by the
  // message thread around the call, under m_return_lock, waited on by free_buffer.
  std::atomic<uint32_t> m_inp_returning{0};

  // --- Output buffers and output flow ---

  // Output headers (m_out_count of them), or null; threads as m_inp_mem_ptr.
  std::atomic<OMX_BUFFERHEADERTYPE*> m_out_mem_ptr;
  // Pictures are copied into the client's buffer (plain use). Set by use_output_buffer before
  // the first buffer is handed out, read by the message thread, cleared with the arrays.
  uint8_t m_out_copy_to_client;
  uint8_t m_use_egl_image;              // output buffers come from use_EGL_image; client threads
  // One bit per allocated output header; threads as m_inp_alloc_mask.
  std::atomic<uint32_t> m_out_alloc_mask;
  std::atomic<uint32_t> m_out_populated;  // output port populated; same threads as the mask
  // Heap over the shared output region, or null.
  android::sp<VideoHeap> m_out_heap GUARDED_BY(m_out_buf_lock);
  // Output pmem description arrays, or null.
  out_pmem_private m_out_pmem_private GUARDED_BY(m_out_buf_lock);
  // Slots (N) and bytes per buffer (S) the output arrays were made with, 0 without arrays; every
  // index check and release of the population uses them, whatever op_buf says meanwhile.
  // Written by client threads before a buffer is handed out, read by every thread after; the
  // size only by client threads, under m_out_buf_lock.
  std::atomic<uint32_t> m_out_count{0};
  uint32_t m_out_size GUARDED_BY(m_out_buf_lock) = 0;
  // Road of the population; client threads.
  output_road m_out_road GUARDED_BY(m_out_buf_lock) = output_road::none;
  // One bit per slot still registered with the driver, so that each is unregistered once.
  uint32_t m_out_registered GUARDED_BY(m_out_buf_lock) = 0;
  // One bit per output slot the client has handed in and not yet got back; threads as
  // m_inp_with_component (fill_this_buffer sets, return_client_output clears).
  std::atomic<uint32_t> m_out_with_component{0};
  std::atomic<uint32_t> m_out_returning{0};  // as m_inp_returning, for FillBufferDone
  // One bit per output slot the driver holds (fill request issued, its FillBufferDone not yet
  // handed out); message thread, read by teardown once the message thread is idle. The flush
  // logs how many are set.
  std::atomic<uint32_t> m_out_in_driver{0};
  // Guards the clearing of the returning bits (atomic, so not GUARDED_BY) against
  // free_buffer's wait, so no wake-up falls between its test and its sleep; taken under
  // m_framer_lock or alone, and never held across a callback.
  harlow::Mutex m_return_lock ACQUIRED_AFTER(m_dispatch_lock);
  harlow::CondVar m_returned;  // a returning bit was cleared
  // Serialises the output buffer calls of client threads and deinit, and guards the output
  // population's road, registrations, heap and pmem description arrays; never held across a
  // callback or a post.
  harlow::Mutex m_out_buf_lock;

  // --- Framing of arbitrary bytes ---

  frame_parse m_frame_parser;         // start-code and NAL-length framer
  // The framer's buffers: the two queues and its current pair below. Changed by the
  // message thread inside a framer step or the input flush, and by client threads that add or
  // release input slots, always under this lock.
  harlow::Mutex m_framer_lock ACQUIRED_AFTER(m_out_buf_lock);
  // Client buffers waiting to be framed.
  omx_cmd_queue m_input_pending_q GUARDED_BY(m_framer_lock);
  omx_cmd_queue m_input_free_q GUARDED_BY(m_framer_lock);  // free internal input buffers
  // Client buffers a framer step gave back, handed to the client when it ends, and whether it
  // failed. Message thread.
  omx_cmd_queue m_framer_returns;
  bool m_framer_failed = false;
  bool m_in_framer_step = false;
  uint8_t m_arbitrary_bytes;          // input is an arbitrary byte stream
  OMX_BUFFERHEADERTYPE h264_scratch;  // scratch header for H.264 framing, over the bytes below
  std::unique_ptr<OMX_U8[]> m_h264_scratch_bytes;  // h264_scratch.pBuffer's block, or null
  // Client buffer being split, and internal buffer being filled; either may be null.
  OMX_BUFFERHEADERTYPE* m_arb_src_buffer GUARDED_BY(m_framer_lock);
  OMX_BUFFERHEADERTYPE* m_arb_dst_buffer GUARDED_BY(m_framer_lock);
  uint32_t m_frame_parse_codec;       // codec_type given to m_frame_parser
  uint32_t m_frame_count;             // frames pushed
  uint32_t m_nal_count;               // NAL units since the last reset
  // NAL length-field size for AVC, bytes.
  uint32_t m_nal_length GUARDED_BY(m_codec_config_lock);
  uint8_t m_look_ahead_nal;           // the NAL in h264_scratch opens the next access unit
  int64_t m_last_au_ts;               // timestamp of the access unit being assembled, us
  uint32_t m_last_au_flags;           // buffer flags that go with m_last_au_ts
  bool m_au_has_slice = false;        // the access unit being assembled has a slice
  // The stream's first framing step has run (codec configuration placed); cleared by an end of
  // stream, kept by a flush.
  bool m_arb_stream_started = false;
  uint8_t m_vc1_head[4] = {};         // first VC-1 stream bytes held for the start test
  uint32_t m_vc1_head_len = 0;        // bytes in m_vc1_head
  // Bytes framed ahead of the current source (m_arb_prefix_bytes owns them).
  OMX_BUFFERHEADERTYPE m_arb_prefix = {};
  std::vector<uint8_t> m_arb_prefix_bytes;

  // --- H.264 stream parsing ---

  std::unique_ptr<h264_stream_parser> m_h264_parser;  // avc only, or null

  // --- Output timing ---

  // Pending input timestamps for the debug check; locks itself (message, driver-event and
  // client threads).
  ts_arr_list m_ts_list;
  // Guards the frame-rate tracker below and drv_ctx.frame_rate: the client thread (frame-mode
  // input, parameters) and the message thread (output, flushes) both feed it. Never held
  // across a driver request.
  harlow::Mutex m_frame_rate_lock ACQUIRED_AFTER(m_req_lock);
  // Previous timestamp seen by the tracker, us.
  int64_t m_prev_ts GUARDED_BY(m_frame_rate_lock);
  // The next output timestamp starts a new sequence.
  uint8_t m_first_ts_pending GUARDED_BY(m_frame_rate_lock);
  uint32_t frm_int GUARDED_BY(m_frame_rate_lock);   // frame interval, us, 0 while unknown
  uint32_t fint_top GUARDED_BY(m_frame_rate_lock);  // upper tolerance bound of frm_int, us
  uint32_t fint_bot GUARDED_BY(m_frame_rate_lock);  // lower tolerance bound of frm_int, us
  // Guards the two reordering fields: the driver-event thread holds and lets go, a client
  // thread may switch reordering off and take the held buffer out. Held while posting, so the
  // buffers keep their order on the output ring.
  harlow::Mutex m_reorder_lock ACQUIRED_AFTER(m_codec_config_lock);
  // Held back by reordering, or null.
  OMX_BUFFERHEADERTYPE* m_reorder_held_buffer GUARDED_BY(m_reorder_lock);
  uint32_t m_reorder_held_status GUARDED_BY(m_reorder_lock);  // driver status of the held header

  // --- Buffer requirements, reconfiguration and extradata ---

  // Output requirements of the changed stream, held while m_in_reconfig is set. Written on the
  // message thread, read by get_parameter on client threads: under m_req_lock.
  vdec_allocatorproperty m_new_out_buf_req GUARDED_BY(m_req_lock);
  // Output port reconfiguration under way; set on the message thread once the shadow is read,
  // cleared (after op_buf took the shadow, under m_req_lock) by install_output_reconfig or
  // install_reconfig_after_release, whichever comes first.
  std::atomic<uint8_t> m_in_reconfig;
  // Extradata selection word: changed by enable_extradata (client thread, Loaded) and by a
  // reconfiguration of an interlaced stream (message thread); read by the output path.
  std::atomic<uint32_t> m_extradata_flags;
  // Guards ip_buf, op_buf, the shadow and video_resolution where client threads (parameters)
  // and the message thread (reconfiguration) both reach them. Never held across a request.
  // drv_ctx is one plain record whose fields have different guards, so only the shadow carries
  // the annotation.
  mutable harlow::Mutex m_req_lock ACQUIRED_AFTER(m_return_lock);

  // --- Parameters and configuration ---

  OMX_PRIORITYMGMTTYPE m_priority_mgm;            // last priority the client set
  OMX_PARAM_BUFFERSUPPLIERTYPE m_buffer_supplier;  // last buffer supplier the client set
  void* m_native_window;                          // native window the client named, or null
  // Codec configuration bytes: replaced by set_config on a client thread, read by the framer
  // on the message thread (which may be framing in Idle and Pause); both under
  // m_codec_config_lock, which is taken alone or inside m_framer_lock (a framer step, the input
  // flush) and takes no other lock inside. The same lock guards what
  // set_config changes beside it: m_vc1_profile, m_nal_length and the framer's length-field
  // state (init_nal_length there; parse_h264_nallength and flush of m_frame_parser on the
  // message thread). Held only for such short steps: never across a client callback, an event
  // post or a driver request (set_config may be called from inside a callback).
  harlow::Mutex m_codec_config_lock ACQUIRED_AFTER(m_framer_lock);
  codec_config m_codec_config GUARDED_BY(m_codec_config_lock);  // codec configuration bytes

  // --- Library classes ---

  // Frame-packing SEI reader and writer for users of the library; the component calls none of
  // its operations.
  extra_data_handler m_extra_data_handler;
};

// post_event holds the pipe lock shared around the call.
void post_message(omx_vdec* component, unsigned char id) REQUIRES_SHARED(component->m_pipe_lock);

#endif  // HARLOW_COMPONENT_OMX_VDEC_H
