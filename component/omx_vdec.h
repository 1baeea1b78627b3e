// The decoder component: one object per decoder instance, driven by an OpenMAX IL core through
// the operations of vx_omx_component.
//
// Threads: client threads call the entry points; the message thread (message_thread) runs every
// client callback and all deferred work, one event at a time; the driver-event thread
// (async_message_thread) turns the driver's messages into events. Events cross threads through
// the three event rings, guarded by m_lock, and one wake-up byte each through the event pipe.
#ifndef HARLOW_COMPONENT_OMX_VDEC_H
#define HARLOW_COMPONENT_OMX_VDEC_H

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <OMX_Video.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "bitstream/frame_parse.h"
#include "buffers/ts_arr_list.h"
#include "buffers/video_heap.h"
#include "component/client_callbacks.h"
#include "component/driver_context.h"
#include "component/event_ids.h"
#include "component/omx_cmd_queue.h"
#include "component/vx_omx_component.h"
#include "driver/vdec_driver.h"
#include "platform/memory_heap.h"

class h264_stream_parser;
struct pmem_private_list;
struct pmem_private_entry;
struct pmem_private_info;
struct omx_vdec_test_peer;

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

  // Codec configuration bytes the client gave before the stream.
  struct codec_config {
    uint32_t first_word;  // leading word of the client's record, kept as given
    uint32_t size;        // bytes in `data`
    uint8_t* data;        // owned copy, or null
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
  // failure the driver is closed again and what was created waits for the destructor.
  OMX_ERRORTYPE component_init(OMX_STRING name) override;
  // Stops the driver-event thread, gives back buffers and memory, empties the event rings and
  // closes the driver. Always OMX_ErrorNone; a state other than Loaded is only logged.
  OMX_ERRORTYPE component_deinit(OMX_HANDLETYPE hComp) override;
  // Writes the current state; OMX_ErrorNone in every state.
  OMX_ERRORTYPE get_state(OMX_HANDLETYPE hComp, OMX_STATETYPE* state) override;
  // Installs the client's callbacks and appData, in any state.
  OMX_ERRORTYPE set_callbacks(OMX_HANDLETYPE hComp, OMX_CALLBACKTYPE* callbacks,
                              OMX_PTR appData) override;
  // Writes version 1.1.0.0 into specVersion when it is not null; the other outputs are left as
  // given. OMX_ErrorInvalidState in Invalid.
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

  // --- Entry points of the command, buffer and parameter work; each answers
  //     OMX_ErrorNotImplemented until that work is in place ---

  OMX_ERRORTYPE send_command(OMX_HANDLETYPE hComp, OMX_COMMANDTYPE cmd, OMX_U32 param1,
                             OMX_PTR cmdData) override;
  OMX_ERRORTYPE get_parameter(OMX_HANDLETYPE hComp, OMX_INDEXTYPE paramIndex,
                              OMX_PTR paramData) override;
  OMX_ERRORTYPE set_parameter(OMX_HANDLETYPE hComp, OMX_INDEXTYPE paramIndex,
                              OMX_PTR paramData) override;
  OMX_ERRORTYPE get_config(OMX_HANDLETYPE hComp, OMX_INDEXTYPE configIndex,
                           OMX_PTR configData) override;
  OMX_ERRORTYPE set_config(OMX_HANDLETYPE hComp, OMX_INDEXTYPE configIndex,
                           OMX_PTR configData) override;
  OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr, OMX_U32 port,
                           OMX_PTR appData, OMX_U32 bytes, OMX_U8* buffer) override;
  OMX_ERRORTYPE allocate_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                OMX_U32 port, OMX_PTR appData, OMX_U32 bytes) override;
  OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE hComp, OMX_U32 port,
                            OMX_BUFFERHEADERTYPE* buffer) override;
  OMX_ERRORTYPE empty_this_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) override;
  OMX_ERRORTYPE fill_this_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer) override;
  OMX_ERRORTYPE use_EGL_image(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                              OMX_U32 port, OMX_PTR appData, void* eglImage) override;
  OMX_ERRORTYPE component_role_enum(OMX_HANDLETYPE hComp, OMX_U8* role, OMX_U32 index) override;

  // --- Events ---

  // Queues one event on the ring its id belongs to and writes its wake-up byte. Returns false
  // when that ring was full and the event was dropped (the byte is still written). Any thread
  // that does not hold m_lock; never blocks on the pipe.
  bool post_event(uintptr_t param1, uintptr_t param2, uintptr_t id);
  // Drains the three event rings, command ring first, then output, then input (only commands
  // while in Pause), handing each event to its handler. `ctx` is the omx_vdec; `id` is the
  // wake-up byte and is not used. Message thread only.
  static void process_event_cb(void* ctx, unsigned char id);
  // Tells the client of a hardware error, at most once in the object's life and only while an
  // EventHandler is installed. Message thread only.
  void omx_report_error();

  // Turns one driver message into an event (for an output buffer after copying the picture's
  // description into its header). -1 for a null argument, 1 otherwise. Driver-event thread only.
  static int async_message_process(void* context, void* message);

 private:
  friend void* message_thread(void* component);
  friend void post_message(omx_vdec* component, unsigned char id);
  friend void* async_message_thread(void* component);
  friend struct omx_vdec_test_peer;

  // Handler of one event id on the message thread.
  typedef void (omx_vdec::*event_handler)(uintptr_t param1, uintptr_t param2);
  // Handlers by event id; null for ids that are taken off their ring and ignored.
  static const event_handler k_event_handlers[k_last_event_id + 1];

  // Dispatch of each event id (event_dispatch.cpp).
  void dispatch_event(uintptr_t param1, uintptr_t param2);
  void dispatch_ftb(uintptr_t param1, uintptr_t param2);
  void dispatch_etb(uintptr_t param1, uintptr_t param2);
  void dispatch_command(uintptr_t param1, uintptr_t param2);
  void dispatch_ebd(uintptr_t param1, uintptr_t param2);
  void dispatch_input_flush(uintptr_t param1, uintptr_t param2);
  void dispatch_output_flush(uintptr_t param1, uintptr_t param2);
  void dispatch_fbd(uintptr_t param1, uintptr_t param2);
  void dispatch_start_done(uintptr_t param1, uintptr_t param2);
  void dispatch_pause_done(uintptr_t param1, uintptr_t param2);
  void dispatch_resume_done(uintptr_t param1, uintptr_t param2);
  void dispatch_stop_done(uintptr_t param1, uintptr_t param2);
  void dispatch_hardware_error(uintptr_t param1, uintptr_t param2);
  void dispatch_etb_arbitrary(uintptr_t param1, uintptr_t param2);
  void dispatch_port_reconfig(uintptr_t param1, uintptr_t param2);
  void dispatch_eos_done(uintptr_t param1, uintptr_t param2);
  // Takes one entry (command ring first; the buffer rings only outside Pause). False when none
  // could be taken. Holds m_lock for the ring operation only.
  bool take_next_event(uintptr_t* param1, uintptr_t* param2, uintptr_t* id);
  // Events that a drain pass can still take. Holds m_lock while counting.
  uint32_t events_left();

  // --- Start-up and teardown steps (component_lifecycle.cpp, platform_probe.cpp) ---

  // Whether this is the reference platform, reading the hardware-platform file once per object.
  bool probe_reference_platform();
  // The output format the reference platform's marker file asks for (NV12 unless it says '1').
  uint32_t read_overlay_marker();
  // Sends codec, output format and picture size; the first refusal skips the rest. True when
  // the driver took all three.
  bool configure_driver();
  // Creates the H.264 framing and parsing objects. Returns false when init must return at once
  // (scratch data could not be allocated); `result` takes any other failure.
  bool create_h264_objects(OMX_ERRORTYPE* result);
  // How creating the event pipe ended: usable, failed (init takes the failure path), or failed
  // in a way that makes init return at once (the second pipe after a descriptor 0).
  enum class pipe_outcome { ready, failed, abandon };
  // Creates the event pipe, its write end non-blocking; keeps one that already exists.
  pipe_outcome create_event_pipe();
  // Starts the message thread and then the driver-event thread; false on the first failure.
  bool start_threads();
  // Tells the driver to stop delivering messages, closes it and returns `result`.
  OMX_ERRORTYPE init_failure_path(OMX_ERRORTYPE result);
  // Stops message delivery and joins the driver-event thread (if it runs), so nothing issues a
  // request on the driver descriptor afterwards.
  void stop_driver_event_thread();
  // Gives back buffers, scratch data, the parser, the codec bytes and the heap reference,
  // empties the event rings and closes the driver. The driver-event thread is stopped first.
  void release_resources();
  // Frees the scratch data, the stream parser, the output pmem description block and the codec
  // bytes, each only when held.
  void release_memory();
  // Closes the driver descriptor if open and marks it closed.
  void close_driver();

  // --- Driver-event thread helpers (driver/async_message_thread.cpp) ---

  // Whether `hdr` is an element of m_inp_mem_ptr below the input count.
  bool is_own_input_header(const void* hdr) const;
  // Whether `hdr` is an element of m_out_mem_ptr below the output count whose picture record
  // is an element of m_out_frame_records below the output count.
  bool is_usable_output_header(const void* hdr) const;
  // Output-done message (codes 2 and 4).
  void process_output_done(vdec_msginfo* message);

  // --- Operations of the command and state machine (not in place yet) ---

  OMX_ERRORTYPE send_command_proxy(OMX_HANDLETYPE hComp, OMX_COMMANDTYPE cmd, OMX_U32 param1,
                                   OMX_PTR cmdData);
  bool allocate_input_done();
  bool allocate_output_done();
  bool allocate_done();
  bool release_input_done();
  bool release_output_done();
  bool release_done();
  void handle_event(uintptr_t param1, uintptr_t param2);
  void handle_start_done(uintptr_t param1, uintptr_t param2);
  void handle_pause_done(uintptr_t param1, uintptr_t param2);
  void handle_resume_done(uintptr_t param1, uintptr_t param2);
  void handle_stop_done(uintptr_t param1, uintptr_t param2);
  void handle_eos_done(uintptr_t param1, uintptr_t param2);

  // --- Flush and pending buffer delivery (not in place yet) ---

  OMX_ERRORTYPE execute_omx_flush(unsigned long port);
  bool execute_input_flush();
  bool execute_output_flush();
  bool complete_pending_buffer_done_cbs();
  void handle_input_flush(uintptr_t param1, uintptr_t param2);
  void handle_output_flush(uintptr_t param1, uintptr_t param2);

  // --- Input buffers and input flow (not in place yet) ---

  OMX_ERRORTYPE allocate_input_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                      OMX_U32 port, OMX_PTR appData, OMX_U32 bytes);
  OMX_ERRORTYPE allocate_input_heap_buffer(OMX_HANDLETYPE hComp,
                                           OMX_BUFFERHEADERTYPE** bufferHdr, OMX_U32 port,
                                           OMX_PTR appData, OMX_U32 bytes);
  OMX_ERRORTYPE use_input_heap_buffers(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                       OMX_U32 port, OMX_PTR appData, OMX_U32 bytes,
                                       OMX_U8* buffer);
  OMX_ERRORTYPE free_input_buffer(OMX_BUFFERHEADERTYPE* bufferHdr);
  OMX_ERRORTYPE free_input_buffer(unsigned int bufferindex, OMX_BUFFERHEADERTYPE* pmem_bufferHdr);
  void free_input_buffer_header();
  bool align_pmem_buffers(int pmem_fd, uint32_t buffer_size, uint32_t alignment);
  OMX_ERRORTYPE empty_this_buffer_proxy(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer);
  OMX_ERRORTYPE empty_buffer_done(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer);

  // --- Output buffers, output flow and extradata (not in place yet) ---

  OMX_ERRORTYPE allocate_output_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                       OMX_U32 port, OMX_PTR appData, OMX_U32 bytes);
  OMX_ERRORTYPE use_output_buffer(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE** bufferHdr,
                                  OMX_U32 port, OMX_PTR appData, OMX_U32 bytes, OMX_U8* buffer);
  OMX_ERRORTYPE allocate_output_headers();
  OMX_ERRORTYPE free_output_buffer(OMX_BUFFERHEADERTYPE* bufferHdr);
  void free_output_buffer_header();
  OMX_ERRORTYPE fill_this_buffer_proxy(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer);
  OMX_ERRORTYPE fill_buffer_done(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* buffer);
  void handle_extradata(OMX_BUFFERHEADERTYPE* buffer);
  void append_interlace_extradata(OMX_OTHER_EXTRADATATYPE* extra);
  void append_frame_info_extradata(OMX_OTHER_EXTRADATATYPE* extra, OMX_U32 num_conceal_mb,
                                   OMX_U32 picture_type, OMX_S64 timestamp);
  void append_terminator_extradata(OMX_OTHER_EXTRADATATYPE* extra);
  OMX_U32 count_MB_in_extradata(OMX_OTHER_EXTRADATATYPE* extra);

  // --- Arbitrary-bytes input (not in place yet) ---

  OMX_ERRORTYPE empty_this_buffer_proxy_arbitrary(OMX_HANDLETYPE hComp,
                                                  OMX_BUFFERHEADERTYPE* buffer);
  OMX_ERRORTYPE push_input_buffer(OMX_HANDLETYPE hComp);
  OMX_ERRORTYPE push_input_sc_codec(OMX_HANDLETYPE hComp);
  OMX_ERRORTYPE push_input_vc1(OMX_HANDLETYPE hComp);
  OMX_ERRORTYPE push_input_h264(OMX_HANDLETYPE hComp);

  // --- Frame rate and output timestamps (not in place yet) ---

  void set_frame_rate(long long timestamp, bool min_only);
  void adjust_timestamp(long long& timestamp);
  void handle_timestamp_reordering(OMX_BUFFERHEADERTYPE* header, vdec_msginfo* message);

  // --- Buffer requirements and output port reconfiguration ---

  // Reads the driver's requirements of the port named by `buffer_prop->buffer_type` and sends
  // back a size raised to the alignment when it differs.
  OMX_ERRORTYPE get_buffer_req(vdec_allocatorproperty* buffer_prop);
  // Sends `buffer_prop` to the driver; OMX_ErrorBadParameter for a size that is not a multiple
  // of the alignment.
  OMX_ERRORTYPE set_buffer_req(vdec_allocatorproperty* buffer_prop);
  OMX_ERRORTYPE update_picture_resolution();
  OMX_ERRORTYPE enable_extradata(uint32_t requested_extradata, bool enable);
  OMX_ERRORTYPE start_port_reconfig();
  void handle_port_reconfig(uintptr_t param1, uintptr_t param2);

  // --- Parameters (not in place yet) ---

  OMX_ERRORTYPE get_supported_profile_level_for_720p(OMX_VIDEO_PARAM_PROFILELEVELTYPE* profile);

  // The component handle: first argument of every client callback.
  OMX_HANDLETYPE handle() { return &m_cmp; }

  // --- Object core ---

  vdec_driver_context drv_ctx;  // driver context; see its fields
  int m_pipe_in;   // read end of the event pipe, -1 when absent; read by the message thread
  int m_pipe_out;  // write end, non-blocking, -1 when absent; written under m_lock by posters
  pthread_t msg_thread_id;    // the message thread, valid while m_msg_thread_started
  pthread_t async_thread_id;  // the driver-event thread, valid while m_async_thread_started
  bool m_msg_thread_started;  // message thread created and not joined; client threads only
  bool m_async_thread_started;  // driver-event thread created and not joined; client threads
  // Set by a client thread just before it tells the driver to stop delivering messages; read by
  // the driver-event thread to tell a requested end from a failure.
  std::atomic<bool> m_async_stop_requested;
  pthread_mutex_t m_lock;  // guards the three event rings; non-recursive
  sem_t m_cmd_lock;        // send_command handshake, count 0 after construction
  std::atomic<uint8_t> m_error_reported;  // hardware error already sent; message thread
  OMX_VIDEO_CODINGTYPE m_coding_type;     // coding of the name; set by init before the threads
  // Component state. Written by init and the message thread's handlers, read everywhere.
  std::atomic<OMX_STATETYPE> m_state;
  std::atomic<OMX_PTR> m_app_data;  // client appData from set_callbacks
  vdec_client_callbacks m_cb;       // client callbacks from set_callbacks
  omx_cmd_queue m_ftb_q;  // output-side events (FTB, FBD); under m_lock
  omx_cmd_queue m_cmd_q;  // every other event; under m_lock
  omx_cmd_queue m_etb_q;  // input-side events (ETB, EBD, ETB_ARBITRARY); under m_lock
  char m_role[128];           // role of the component name
  char m_platform_name[80];   // first line of the hardware-platform file, newline kept
  bool m_platform_file;       // the hardware-platform file was opened once; stays set
  uint8_t m_debug_timestamp;  // debug check of output timestamps on; set by the constructor
  // Timestamp reordering on (vc1 and wmv). Set by init; read by the driver-event thread.
  std::atomic<uint32_t> m_ts_reorder;

  // --- Command and state machine ---

  std::atomic<uint32_t> m_flags;  // pending-transition bits; changed one bit at a time
  std::atomic<uint32_t> m_inp_enabled;  // input port enabled
  std::atomic<uint32_t> m_out_enabled;  // output port enabled

  // --- Flush ---

  std::atomic<uint8_t> input_flush_progress;   // input flush under way; message thread writes
  std::atomic<uint8_t> output_flush_progress;  // output flush under way; read by the driver-event
                                               // thread

  // --- Input buffers and input flow ---

  OMX_BUFFERHEADERTYPE* m_inp_mem_ptr;  // internal input headers, ip_buf.actual_count, or null
  uint8_t m_inp_use_buffer;             // input buffers come from the client
  uint32_t pending_input_buffers;       // input buffers held by the driver
  uint32_t m_inp_alloc_mask;            // one bit per allocated input header
  uint32_t m_inp_populated;             // input port populated
  uint32_t m_inp_use_count;             // client-supplied input buffers registered
  OMX_BUFFERHEADERTYPE* m_inp_heap_ptr;   // client-visible input headers, or null
  OMX_BUFFERHEADERTYPE** m_inp_pmem_hdr;  // internal twin of each client-visible header
  uint32_t m_heap_alloc_mask;           // one bit per allocated client-visible header
  uint32_t m_first_buffer_state;        // first-buffer merge state
  uint8_t* m_first_buffer;              // first buffer's bytes held for the merge, or null
  uint32_t m_first_buffer_len;          // bytes in m_first_buffer
  uint32_t m_vc1_profile;               // VC-1 profile seen

  // --- Output buffers and output flow ---

  OMX_BUFFERHEADERTYPE* m_out_mem_ptr;  // output headers, op_buf.actual_count, or null
  uint8_t m_out_copy_to_client;         // copy pictures into the client's buffer; never set
  uint8_t m_use_egl_image;              // output buffers come from use_EGL_image
  uint32_t pending_output_buffers;      // output buffers held by the driver
  uint32_t m_out_alloc_mask;            // one bit per allocated output header
  uint32_t m_out_populated;             // output port populated
  android::sp<VideoHeap> m_out_heap;    // heap over the shared output region, or null
  out_pmem_private m_out_pmem_private;  // output pmem description arrays, or null

  // --- Framing of arbitrary bytes ---

  frame_parse m_frame_parser;         // start-code and NAL-length framer
  omx_cmd_queue m_input_pending_q;    // client buffers waiting to be framed; message thread
  omx_cmd_queue m_input_free_q;       // free internal input buffers; message thread
  uint8_t m_arbitrary_bytes;          // input is an arbitrary byte stream
  OMX_BUFFERHEADERTYPE h264_scratch;  // scratch header for H.264 framing; owns pBuffer
  OMX_BUFFERHEADERTYPE* m_arb_src_buffer;  // client buffer being split, or null
  OMX_BUFFERHEADERTYPE* m_arb_dst_buffer;  // internal buffer being filled, or null
  uint32_t m_frame_parse_codec;       // codec_type given to m_frame_parser
  uint32_t m_frame_count;             // frames pushed
  uint32_t m_nal_count;               // NAL units since the last reset
  uint32_t m_nal_length;              // NAL length-field size for AVC, bytes
  uint8_t m_look_ahead_nal;           // the NAL in h264_scratch opens the next access unit
  int64_t m_last_au_ts;               // timestamp of the access unit being assembled, us
  uint32_t m_last_au_flags;           // buffer flags that go with m_last_au_ts

  // --- H.264 stream parsing ---

  h264_stream_parser* m_h264_parser;  // owned, avc only, or null

  // --- Output timing ---

  ts_arr_list m_ts_list;          // pending input timestamps for the debug check
  int64_t m_prev_ts;              // previous timestamp seen by the frame-rate tracker, us
  uint8_t m_first_ts_pending;     // next output timestamp starts a new sequence
  uint32_t frm_int;               // frame interval, us
  uint32_t fint_top;              // upper tolerance bound of frm_int, us
  uint32_t fint_bot;              // lower tolerance bound of frm_int, us
  OMX_BUFFERHEADERTYPE* m_reorder_held_buffer;  // held back by reordering; driver-event thread
  uint32_t m_reorder_held_status;  // driver status of the held header; driver-event thread

  // --- Buffer requirements, reconfiguration and extradata ---

  vdec_allocatorproperty m_new_out_buf_req;  // output requirements saved during reconfiguration
  std::atomic<uint8_t> m_in_reconfig;        // output port reconfiguration under way
  uint32_t m_extradata_flags;                // extradata selection word

  // --- Parameters and configuration ---

  OMX_PRIORITYMGMTTYPE m_priority_mgm;            // last priority the client set
  OMX_PARAM_BUFFERSUPPLIERTYPE m_buffer_supplier;  // last buffer supplier the client set
  void* m_native_window;                          // native window the client named, or null
  codec_config m_codec_config;                    // codec configuration bytes
};

#endif  // HARLOW_COMPONENT_OMX_VDEC_H
