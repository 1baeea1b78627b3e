// The port definition record: reading both ports, and redefining the one eDir names.
#include <cstdint>

#include "component/buffer_requirements.h"
#include "component/omx_records.h"
#include "component/omx_vdec.h"
#include "component/pending_flags.h"
#include "component/vdec_log.h"
#include "platform/syscalls.h"
#include "vexa_extensions.h"

namespace {

// Client frame rates are whole frames per second in this range.
constexpr OMX_U32 k_min_client_fps = 1;
// A rate outside the range is not an error: set_input_definition skips the frame rate step and
// still accepts the definition. A client that leaves the rate at 0 therefore keeps the rate
// already in use.
constexpr OMX_U32 k_max_client_fps = 120;

// Whether a client value fits the driver's 32-bit fields (OMX_U32 is wider on some hosts).
template <typename T>
constexpr bool fits_u32(T value) {
  // On hosts where OMX_U32 has 32 bits every value fits and the comparison is not compiled at all.
  // Where it has 64 bits, 4294967296 is refused here instead of being cut down to 0 by a later
  // cast.
  if constexpr (sizeof(T) > sizeof(uint32_t)) {
    return value <= static_cast<T>(UINT32_MAX);
  } else {
    (void)value;
    return true;
  }
}

// The fraction is dropped: 30 frames per second give 33333 microseconds, 25 give 40000. The rate
// must be above zero, which the caller sees to.
uint32_t interval_us(double fps) { return static_cast<uint32_t>(1000000.0 / fps); }

}  // namespace

// During a move from Loaded to Idle the state still reads Loaded while the buffers arrive, so the
// state alone is not enough. With IDLE_PENDING set the answer is false, and the setters fall back
// to their stricter per-port checks.
bool omx_vdec::in_loaded_for_setup() const {
  return m_state.load() == OMX_StateLoaded && (m_flags.load() & IDLE_PENDING) == 0;
}

// Fills the client's record for the port in nPortIndex. Buffer needs and picture size are copied
// out under m_req_lock and written to the record after the lock is released, so each set of values
// is consistent in itself.
OMX_ERRORTYPE omx_vdec::get_port_definition(OMX_PARAM_PORTDEFINITIONTYPE* def) {
  harlow::fill_header(def);
  def->eDomain = OMX_PortDomainVideo;
  const vdec_framerate rate = current_frame_rate();
  // Tested before the integer division that follows. That division drops the fraction, so a rate
  // of 30000 over 1001 is reported as 29.
  if (rate.fps_denominator == 0) {
    VDEC_LOG("Error: Divide by zero \n");
    return OMX_ErrorBadParameter;
  }
  // Whole frames per second, which is what clients of this component expect.
  def->format.video.xFramerate = rate.fps_numerator / rate.fps_denominator;

  OMX_ERRORTYPE result = OMX_ErrorNone;
  if (def->nPortIndex == 0) {
    def->eDir = OMX_DirInput;
    vdec_allocatorproperty req;
    {
      harlow::MutexLock lock(m_req_lock);
      req = drv_ctx.ip_buf;
    }
    def->nBufferCountActual = req.actual_count;
    def->nBufferCountMin = req.min_count;
    def->nBufferSize = req.buffer_size;
    def->bEnabled = m_inp_enabled.load() ? OMX_TRUE : OMX_FALSE;
    def->bPopulated = m_inp_populated ? OMX_TRUE : OMX_FALSE;
    def->format.video.eCompressionFormat = m_coding_type;
    def->format.video.eColorFormat = OMX_COLOR_FormatUnused;
  } else if (def->nPortIndex == 1) {
    def->eDir = OMX_DirOutput;
    // This comes before the copies below so that the requirements and the picture size reported
    // for the output port are read after the update. If it fails, the record goes back only partly
    // filled.
    result = update_picture_resolution();
    if (result != OMX_ErrorNone) return result;
    vdec_allocatorproperty req;
    {
      // The client sizes its new buffers from this answer while the reconfiguration runs.
      harlow::MutexLock lock(m_req_lock);
      req = m_in_reconfig.load() ? m_new_out_buf_req : drv_ctx.op_buf;
    }
    def->nBufferCountActual = req.actual_count;
    def->nBufferCountMin = req.min_count;
    def->nBufferSize = req.buffer_size;
    def->bEnabled = m_out_enabled.load() ? OMX_TRUE : OMX_FALSE;
    def->bPopulated = m_out_populated ? OMX_TRUE : OMX_FALSE;
    def->format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    // The reverse of the mapping in set_output_color_format; a layout added there needs its branch
    // here as well.
    if (drv_ctx.output_format == VDEC_YUV_FORMAT_NV12) {
      def->format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
    } else if (drv_ctx.output_format == VDEC_YUV_FORMAT_TILE_4x2) {
      def->format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanarTiled;
    } else {
      VDEC_LOG("ERROR: Color format unknown: %x\n", drv_ctx.output_format);
    }
  } else {
    // There is no early return for a bad port: the error is kept in result, and the picture size
    // below is still filled in.
    def->eDir = OMX_DirMax;
    result = OMX_ErrorBadPortIndex;
  }

  vdec_picsize picsize;
  {
    // Both ports report the same picture size, read under the lock that set_input_size holds when
    // it stores a new one.
    harlow::MutexLock lock(m_req_lock);
    picsize = drv_ctx.video_resolution;
  }
  def->format.video.nFrameWidth = picsize.width;
  def->format.video.nFrameHeight = picsize.height;
  def->format.video.nStride = static_cast<OMX_S32>(picsize.stride);
  def->format.video.nSliceHeight = picsize.scan_lines;
  return result;
}

OMX_ERRORTYPE omx_vdec::set_port_definition(const OMX_PARAM_PORTDEFINITIONTYPE* def) {
  // The port is the one eDir names; nPortIndex is not looked at.
  const uint32_t dir = harlow::enum_word(def->eDir);
  if (in_loaded_for_setup()) {
    switch (dir) {
      case OMX_DirInput:
        // Even in Loaded the port must hold no buffers, because a new definition would change the
        // count or size they were made for.
        return input_port_empty() ? set_input_definition(def) : OMX_ErrorIncorrectStateOperation;
      case OMX_DirOutput:
        return output_port_empty() ? set_output_definition(def)
                                   : OMX_ErrorIncorrectStateOperation;
      case OMX_DirMax:
        VDEC_LOG(" Set_parameter: Bad Port idx %d", static_cast<int>(def->nPortIndex));
        return OMX_ErrorBadPortIndex;
      default:
        // A direction word that is none of the three known values is accepted without effect in
        // Loaded. In any other state it ends in the refusal at the bottom.
        return OMX_ErrorNone;
    }
  }
  // Elsewhere only a port that is disabled and holds no buffer may change shape.
  if (dir == OMX_DirInput && m_inp_enabled.load() == 0 && input_port_empty()) {
    return set_input_definition(def);
  }
  if (dir == OMX_DirOutput && m_out_enabled.load() == 0 && output_port_empty()) {
    return set_output_definition(def);
  }
  VDEC_LOG("Set Parameter called in Invalid State\n");
  return OMX_ErrorIncorrectStateOperation;
}

OMX_ERRORTYPE omx_vdec::set_output_definition(const OMX_PARAM_PORTDEFINITIONTYPE* def) {
  m_native_window = def->format.video.pNativeWindow;
  vdec_allocatorproperty req;
  {
    harlow::MutexLock lock(m_req_lock);
    // This copy serves twice: the client's values are judged against it, and its actual_count is
    // put back if the driver refuses the new one.
    req = drv_ctx.op_buf;
  }
  // The count may be anything from the driver's minimum to k_max_port_buffers, but the size must
  // match exactly. With a minimum of 4, a count of 3 is refused and 4 is accepted. The test runs
  // on the client's full-width value, before the cast to 32 bits below.
  if (def->nBufferCountActual < req.min_count ||
      def->nBufferCountActual > harlow::k_max_port_buffers ||
      def->nBufferSize != req.buffer_size) {
    VDEC_LOG("ERROR: OP Requirements(#%d: %u) Requested(#%d: %u)\n",
             static_cast<int>(req.min_count), req.buffer_size,
             static_cast<int>(def->nBufferCountActual), static_cast<unsigned>(def->nBufferSize));
    return OMX_ErrorBadParameter;
  }
  {
    harlow::MutexLock lock(m_req_lock);
    drv_ctx.op_buf.actual_count = static_cast<uint32_t>(def->nBufferCountActual);
  }
  // set_buffer_req is given drv_ctx.op_buf itself, so the new count has to be stored before the
  // call. The lock is released by then and taken again only to undo the count.
  const OMX_ERRORTYPE result = set_buffer_req(&drv_ctx.op_buf);
  if (result != OMX_ErrorNone) {
    harlow::MutexLock lock(m_req_lock);
    drv_ctx.op_buf.actual_count = req.actual_count;
  }
  return result;
}

OMX_ERRORTYPE omx_vdec::set_input_definition(const OMX_PARAM_PORTDEFINITIONTYPE* def) {
  // A refused definition changes nothing: its frame rate is taken only with its size and counts.
  const OMX_ERRORTYPE result = set_input_size(def);
  if (result != OMX_ErrorNone) return result;
  const OMX_U32 fps = def->format.video.xFramerate;
  // Reached only after the size and counts were accepted.
  if (fps >= k_min_client_fps && fps <= k_max_client_fps) {
    VDEC_LOG("set_parameter: frame rate set by omx client : %d", static_cast<int>(fps));
    // One over the fps means a denominator of 1. The three intervals stored next are for the rate
    // itself, 5 frames slower and 5 faster: for 30 they are 33333, 40000 and 28571 microseconds.
    // At 5 or below the slower one is fixed at 1000000, since the unsigned subtraction would give
    // zero or wrap around.
    vdec_framerate request = {1, static_cast<uint32_t>(fps)};
    // The tracker on the message thread reads these too: stored under its lock.
    store_frame_interval(request, interval_us(static_cast<double>(fps)),
                         fps > 5 ? interval_us(static_cast<double>(fps - 5)) : 1000000u,
                         interval_us(static_cast<double>(fps + 5)));
    vdec_ioctl_args args = {&request, nullptr};
    // A refusal by the driver is only logged. The definition still succeeds, and the intervals
    // stored above stay in use.
    if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_FRAME_RATE, &args) < 0) {
      VDEC_LOG("Setting frame rate to driver failed");
    }
  }
  return OMX_ErrorNone;
}

// Works in one of two ways. With the picture size unchanged, the record sets the input buffer
// count; with a new size, only the size is taken and the record's count and buffer size are not
// looked at, so a client changing both needs a second call.
OMX_ERRORTYPE omx_vdec::set_input_size(const OMX_PARAM_PORTDEFINITIONTYPE* def) {
  const OMX_U32 width = def->format.video.nFrameWidth;
  const OMX_U32 height = def->format.video.nFrameHeight;
  vdec_picsize current;
  vdec_allocatorproperty req;
  {
    harlow::MutexLock lock(m_req_lock);
    // Kept to tell whether the size changes, and to restore it if the output requirements cannot
    // be read again.
    current = drv_ctx.video_resolution;
    req = drv_ctx.ip_buf;
  }
  if (width == current.width && height == current.height) {
    if (def->nBufferCountActual < req.min_count ||
        def->nBufferCountActual > harlow::k_max_port_buffers ||
        def->nBufferSize != req.buffer_size) {
      VDEC_LOG("ERROR: IP Requirements(#%d: %u) Requested(#%d: %u)\n",
               static_cast<int>(req.min_count), req.buffer_size,
               static_cast<int>(def->nBufferCountActual),
               static_cast<unsigned>(def->nBufferSize));
      return OMX_ErrorBadParameter;
    }
    {
      harlow::MutexLock lock(m_req_lock);
      drv_ctx.ip_buf.actual_count = static_cast<uint32_t>(def->nBufferCountActual);
    }
    // Same order as for the output port: store the count, ask the driver, and put the old count
    // back on refusal.
    const OMX_ERRORTYPE result = set_buffer_req(&drv_ctx.ip_buf);
    if (result != OMX_ErrorNone) {
      harlow::MutexLock lock(m_req_lock);
      drv_ctx.ip_buf.actual_count = req.actual_count;
    }
    return result;
  }
  // A zero width or height counts as no size given: the call succeeds and changes nothing. This
  // also keeps a zero size from reaching the driver.
  if (width == 0 || height == 0) return OMX_ErrorNone;
  // Checked before the casts below, which would otherwise silently cut a wide value down to a
  // different size.
  if (!fits_u32(width) || !fits_u32(height)) return OMX_ErrorBadParameter;
  // A new size changes the output requirements, which buffers already held were made for.
  if (!in_loaded_for_setup() && !output_port_empty()) {
    VDEC_LOG("Set Parameter called in Invalid State\n");
    return OMX_ErrorIncorrectStateOperation;
  }
  // Recorded only once the driver took it: a refused size leaves the current one in force, and
  // the same request is judged (and refused) again.
  const vdec_picsize picsize = {static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  // The driver works on this copy, so what is recorded afterwards is the size that was asked for,
  // whatever the call does to its argument.
  vdec_picsize request = picsize;
  vdec_ioctl_args args = {&request, nullptr};
  if (harlow::sys::ioctl(drv_ctx.video_driver_fd.get(), VDEC_IOCTL_SET_PICRES, &args) < 0) {
    VDEC_LOG("\n Set Resolution failed");
    return OMX_ErrorUnsupportedSetting;
  }
  {
    harlow::MutexLock lock(m_req_lock);
    drv_ctx.video_resolution = picsize;
  }
  // The new size must be recorded before this call and is taken back if it fails. The old size
  // goes along, as the old format does in set_output_color_format.
  const OMX_ERRORTYPE result = reread_output_req(VDEC_IOCTL_SET_PICRES, &current);
  if (result != OMX_ErrorNone) {
    harlow::MutexLock lock(m_req_lock);
    drv_ctx.video_resolution = current;
  }
  return result;
}
