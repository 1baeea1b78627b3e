// The decoder driver's contract: request codes, argument records, value sets, statuses and message
// codes of "/dev/kel_zorc_dec". The component and the emulator both include this one definition.
//
// Layouts are those of the 32-bit ARM target (pointers 4 bytes, 64-bit integers 8-byte aligned,
// little-endian); they are checked there at compile time. On a 64-bit host the pointer fields grow,
// while the request codes keep their 32-bit-target numbers on every build.
#ifndef HARLOW_DRIVER_VDEC_DRIVER_H
#define HARLOW_DRIVER_VDEC_DRIVER_H

#include <cstddef>
#include <cstdint>

#define VDEC_DEVICE_PATH "/dev/kel_zorc_dec"

// Request codes (Linux ioctl numbers, type 'v'). Requests with an argument pass a vdec_ioctl_args.
#define VDEC_IOCTL_GET_INTERLACE_FORMAT 0x80087601u
#define VDEC_IOCTL_SET_OUTPUT_FORMAT 0xC0087603u
#define VDEC_IOCTL_SET_CODEC 0x40087605u
#define VDEC_IOCTL_SET_PICRES 0x40087607u
#define VDEC_IOCTL_GET_PICRES 0x80087608u
#define VDEC_IOCTL_SET_EXTRADATA 0x40087609u
#define VDEC_IOCTL_SET_BUFFER_REQ 0x4008760Cu
#define VDEC_IOCTL_GET_BUFFER_REQ 0x8008760Du
#define VDEC_IOCTL_FREE_BUFFER 0x4008760Fu
#define VDEC_IOCTL_SET_BUFFER 0x40087610u
#define VDEC_IOCTL_FILL_OUTPUT_BUFFER 0x40087611u
#define VDEC_IOCTL_DECODE_FRAME 0x40087612u
#define VDEC_IOCTL_CMD_START 0x7614u
#define VDEC_IOCTL_CMD_STOP 0x7615u
#define VDEC_IOCTL_CMD_PAUSE 0x7616u
#define VDEC_IOCTL_CMD_RESUME 0x7617u
#define VDEC_IOCTL_CMD_FLUSH 0x40087618u
#define VDEC_IOCTL_GET_NEXT_MSG 0x80087619u
#define VDEC_IOCTL_STOP_NEXT_MSG 0x761Au
#define VDEC_IOCTL_GET_VENDOR_CONFIG 0x8008761Bu
#define VDEC_IOCTL_SET_PICTURE_ORDER 0x4008761Cu
#define VDEC_IOCTL_SET_FRAME_RATE 0x4008761Du

// The kernel's restart code: GET_NEXT_MSG interrupted before a message arrived; issue it again.
#define VDEC_ERESTARTSYS (-512)

// Bytes GET_VENDOR_CONFIG writes at its out address: the driver's one fixed-size answer.
#define VDEC_VENDOR_CONFIG_SIZE 4u

// Message statuses. OK is the only success value.
#define VDEC_STATUS_OK 0x40000000u
// Made by the component for an input-done message whose client data names none of its headers.
#define VDEC_STATUS_BAD_BUFFER 0x40000002u

// Message codes of vdec_msginfo::msgcode.
enum vdec_msg_code : uint32_t {
  VDEC_MSG_INVALID = 0,
  DRV_MSG_INPUT_DONE = 1,
  DRV_MSG_OUTPUT_DONE = 2,
  DRV_MSG_INPUT_RETURNED = 3,
  DRV_MSG_OUTPUT_RETURNED = 4,
  DRV_MSG_INPUT_FLUSH_DONE = 5,
  DRV_MSG_OUTPUT_FLUSH_DONE = 6,
  DRV_MSG_START_DONE = 7,
  DRV_MSG_STOP_DONE = 8,
  DRV_MSG_PAUSE_DONE = 9,
  DRV_MSG_RESUME_DONE = 10,
  // 11 and 12 exist on the wire and carry nothing the component uses.
  DRV_MSG_SETTINGS_CHANGED = 13,
  DRV_MSG_HARDWARE_ERROR = 14,
};

// Codec ids of VDEC_IOCTL_SET_CODEC.
enum vdec_codec : uint32_t {
  VDEC_CODECTYPE_H264 = 1,
  VDEC_CODECTYPE_H263 = 2,
  VDEC_CODECTYPE_MPEG4 = 3,
  VDEC_CODECTYPE_DIVX = 6,
  VDEC_CODECTYPE_VC1 = 11,
  VDEC_CODECTYPE_WMV = 12,
};

// Output layouts of VDEC_IOCTL_SET_OUTPUT_FORMAT.
enum vdec_output_format : uint32_t {
  VDEC_YUV_FORMAT_NV12 = 1,
  VDEC_YUV_FORMAT_TILE_4x2 = 2,
};

// Interlace formats from VDEC_IOCTL_GET_INTERLACE_FORMAT: 1 progressive, anything else interlaced;
// 2 and 4 are the two interlaced kinds told apart in the output extradata.
enum vdec_interlace_format : uint32_t {
  VDEC_InterlaceFrameProgressive = 1,
  VDEC_InterlaceInterleaveFrameTopFieldFirst = 2,
  VDEC_InterlaceInterleaveFrameBottomFieldFirst = 4,
};

// Picture orders of VDEC_IOCTL_SET_PICTURE_ORDER: 1 display order, 2 decoding order.
enum vdec_picture_order : uint32_t {
  VDEC_ORDER_DISPLAY = 1,
  VDEC_ORDER_DECODE = 2,
};

// Directions of VDEC_IOCTL_CMD_FLUSH.
enum vdec_flush_dir : uint32_t {
  VDEC_FLUSH_TYPE_INPUT = 0,
  VDEC_FLUSH_TYPE_OUTPUT = 1,
  VDEC_FLUSH_TYPE_ALL = 2,
};

// Port of a buffer record.
enum vdec_buffer_type : uint32_t {
  VDEC_BUFFER_TYPE_INPUT = 0,
  VDEC_BUFFER_TYPE_OUTPUT = 1,
};

// Driver extradata flags (the low half of the component's extradata selection word).
#define DRIVER_EXTRADATA_MB_MAP 0x8u

// eType of the driver's own extradata records behind a picture: NONE ends them, SEI holds one
// SEI NAL unit, VUI the stream's VUI data (driver/extradata_record.h gives the record layout).
#define DRIVER_EXTRADATA_NONE 0x1u
#define DRIVER_EXTRADATA_SEI 0x10u
#define DRIVER_EXTRADATA_VUI 0x20u

// Picture types in vdec_output_frame::pic_type. 5 is an H.264 IDR picture.
enum vdec_picture_type : uint32_t {
  PICTURE_TYPE_I = 0,
  PICTURE_TYPE_P = 1,
  PICTURE_TYPE_B = 2,
  PICTURE_TYPE_IDR = 5,
};

// Frame flag of vdec_frameinfo::flags: this frame ends the stream.
#define VDEC_FRAME_FLAG_EOS 0x1u

// Argument of every request that takes one: exactly one of the two is set.
struct vdec_ioctl_args {
  void* in;   // record given to the driver; null for a query
  void* out;  // record the driver fills; null for a setting
};

// Buffer requirements of one port.
struct vdec_allocatorproperty {
  uint32_t buffer_type;   // 0 input, 1 output; written by the caller before every query
  uint32_t min_count;     // fewest buffers the port works with
  uint32_t reserved1;     // the driver's; sent back unchanged
  uint32_t actual_count;  // buffers the port will hold
  uint32_t buffer_size;   // bytes per buffer
  uint32_t alignment;     // alignment of buffer size and pmem allocation, a power of two
  uint32_t reserved2;     // the driver's; sent back unchanged
};

// Picture size. A size the component sets always has stride == width and scan_lines == height.
struct vdec_picsize {
  uint32_t width;       // pixels
  uint32_t height;      // lines
  uint32_t stride;      // bytes per luma line
  uint32_t scan_lines;  // luma lines per plane
};

// Frame rate: fps_numerator / fps_denominator frames per second.
struct vdec_framerate {
  uint32_t fps_denominator;
  uint32_t fps_numerator;
};

// The component's record of one registered buffer.
struct vdec_bufferinfo {
  uint8_t* buffer_address;  // the buffer in the component's address space
  uint32_t buffer_length;   // usable bytes (an input buffer's frame length before decoding)
  int pmem_fd;              // pmem descriptor of the buffer; not above 0 when the slot holds none
  uint32_t pmem_offset;     // byte offset of the buffer inside that pmem allocation
  uint32_t mapped_size;     // bytes of the mapping released with the buffer
};

// Argument of VDEC_IOCTL_SET_BUFFER and VDEC_IOCTL_FREE_BUFFER.
struct vdec_bufferreg_cmd {
  uint32_t buffer_type;    // vdec_buffer_type
  vdec_bufferinfo buffer;  // copy of the buffer's record
};

// Argument of VDEC_IOCTL_FILL_OUTPUT_BUFFER.
struct vdec_fillbuffer_cmd {
  vdec_bufferinfo buffer;  // copy of the output buffer's record
  void* client_data;       // the output OMX_BUFFERHEADERTYPE, handed back in its output-done message
};

// Argument of VDEC_IOCTL_DECODE_FRAME: one compressed frame.
struct vdec_frameinfo {
  uint8_t* buffer_address;  // buffer_address of the input buffer's record
  uint32_t data_offset;     // start of the data in the buffer
  uint32_t data_length;     // bytes of compressed data
  uint32_t flags;           // VDEC_FRAME_FLAG_EOS or 0
  int64_t timestamp;        // microseconds
  void* client_data;        // the input OMX_BUFFERHEADERTYPE, handed back in its input-done message
  int pmem_fd;              // from the buffer's record
  uint32_t pmem_offset;     // from the buffer's record
  // The last four bytes on the 32-bit target are padding: never written, never read.
};

// One decoded picture: inside an output-done message, and as the component's per-buffer record.
struct vdec_output_frame {
  uint8_t* buffer_address;  // where the driver put the picture; not read by the component
  uint32_t data_offset;     // offset of the picture data in the buffer
  uint32_t data_length;     // bytes of picture data
  uint32_t flags;           // OpenMAX buffer flags of the picture
  int64_t timestamp;        // microseconds
  uint32_t pic_type;        // vdec_picture_type
  void* client_data;        // message: the output header; per-buffer record: its vdec_bufferinfo
  void* input_client_data;  // not read
  uint32_t frame_words[4];  // the driver's; never interpreted
};

// Payload of a message: the input client data (DRV_MSG_INPUT_DONE, DRV_MSG_INPUT_RETURNED) or a
// picture (DRV_MSG_OUTPUT_DONE, DRV_MSG_OUTPUT_RETURNED).
union vdec_msgdata {
  void* input_frame_clientdata;
  vdec_output_frame output_frame;
  uint8_t raw[64];
};

// One driver message, filled by VDEC_IOCTL_GET_NEXT_MSG.
struct vdec_msginfo {
  uint32_t status_code;  // VDEC_STATUS_OK or a failure
  uint32_t msgcode;      // vdec_msg_code
  vdec_msgdata msgdata;
};

#if defined(__arm__)
// On the target every record has the driver's byte layout.
static_assert(sizeof(void*) == 4, "32-bit ARM target expected");
static_assert(sizeof(vdec_ioctl_args) == 8, "vdec_ioctl_args layout");
static_assert(offsetof(vdec_ioctl_args, out) == 4, "vdec_ioctl_args layout");
static_assert(sizeof(vdec_allocatorproperty) == 28, "vdec_allocatorproperty layout");
static_assert(offsetof(vdec_allocatorproperty, min_count) == 4, "vdec_allocatorproperty layout");
static_assert(offsetof(vdec_allocatorproperty, reserved1) == 8, "vdec_allocatorproperty layout");
static_assert(offsetof(vdec_allocatorproperty, actual_count) == 12, "vdec_allocatorproperty layout");
static_assert(offsetof(vdec_allocatorproperty, buffer_size) == 16, "vdec_allocatorproperty layout");
static_assert(offsetof(vdec_allocatorproperty, alignment) == 20, "vdec_allocatorproperty layout");
static_assert(offsetof(vdec_allocatorproperty, reserved2) == 24, "vdec_allocatorproperty layout");
static_assert(sizeof(vdec_picsize) == 16, "vdec_picsize layout");
static_assert(offsetof(vdec_picsize, scan_lines) == 12, "vdec_picsize layout");
static_assert(sizeof(vdec_framerate) == 8, "vdec_framerate layout");
static_assert(offsetof(vdec_framerate, fps_numerator) == 4, "vdec_framerate layout");
static_assert(sizeof(vdec_bufferinfo) == 20, "vdec_bufferinfo layout");
static_assert(offsetof(vdec_bufferinfo, buffer_length) == 4, "vdec_bufferinfo layout");
static_assert(offsetof(vdec_bufferinfo, pmem_fd) == 8, "vdec_bufferinfo layout");
static_assert(offsetof(vdec_bufferinfo, pmem_offset) == 12, "vdec_bufferinfo layout");
static_assert(offsetof(vdec_bufferinfo, mapped_size) == 16, "vdec_bufferinfo layout");
static_assert(sizeof(vdec_bufferreg_cmd) == 24, "vdec_bufferreg_cmd layout");
static_assert(offsetof(vdec_bufferreg_cmd, buffer) == 4, "vdec_bufferreg_cmd layout");
static_assert(sizeof(vdec_fillbuffer_cmd) == 24, "vdec_fillbuffer_cmd layout");
static_assert(offsetof(vdec_fillbuffer_cmd, client_data) == 20, "vdec_fillbuffer_cmd layout");
static_assert(sizeof(vdec_frameinfo) == 40, "vdec_frameinfo layout");
static_assert(offsetof(vdec_frameinfo, data_offset) == 4, "vdec_frameinfo layout");
static_assert(offsetof(vdec_frameinfo, data_length) == 8, "vdec_frameinfo layout");
static_assert(offsetof(vdec_frameinfo, flags) == 12, "vdec_frameinfo layout");
static_assert(offsetof(vdec_frameinfo, timestamp) == 16, "vdec_frameinfo layout");
static_assert(offsetof(vdec_frameinfo, client_data) == 24, "vdec_frameinfo layout");
static_assert(offsetof(vdec_frameinfo, pmem_fd) == 28, "vdec_frameinfo layout");
static_assert(offsetof(vdec_frameinfo, pmem_offset) == 32, "vdec_frameinfo layout");
static_assert(sizeof(vdec_output_frame) == 56, "vdec_output_frame layout");
static_assert(offsetof(vdec_output_frame, data_offset) == 4, "vdec_output_frame layout");
static_assert(offsetof(vdec_output_frame, data_length) == 8, "vdec_output_frame layout");
static_assert(offsetof(vdec_output_frame, flags) == 12, "vdec_output_frame layout");
static_assert(offsetof(vdec_output_frame, timestamp) == 16, "vdec_output_frame layout");
static_assert(offsetof(vdec_output_frame, pic_type) == 24, "vdec_output_frame layout");
static_assert(offsetof(vdec_output_frame, client_data) == 28, "vdec_output_frame layout");
static_assert(offsetof(vdec_output_frame, input_client_data) == 32, "vdec_output_frame layout");
static_assert(offsetof(vdec_output_frame, frame_words) == 36, "vdec_output_frame layout");
static_assert(sizeof(vdec_msginfo) == 72, "vdec_msginfo layout");
static_assert(offsetof(vdec_msginfo, msgcode) == 4, "vdec_msginfo layout");
static_assert(offsetof(vdec_msginfo, msgdata) == 8, "vdec_msginfo layout");
#endif

#endif  // HARLOW_DRIVER_VDEC_DRIVER_H
