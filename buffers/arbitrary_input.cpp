// Arbitrary-bytes input: the client's buffers carry any slice of an elementary stream; the framer
// copies it, one frame (H.264: one access unit) at a time, into the internal input buffers the
// driver reads, and hands each client buffer back as soon as its last byte has been copied.
//
// The client buffer is the source, the internal buffer the destination; both cycles, and the
// client threads' part in them, are written once beside m_inp_mem_ptr in omx_vdec.h.
// A failed step leaves both current, so framing stops until an input flush clears them.
//
// Bytes the stream needs in front of its first frame (codec configuration of H.264, the first
// bytes of a VC-1 stream held back for the sequence-layer test) wait in m_arb_prefix and are
// framed ahead of the current source.
#include <algorithm>
#include <cstring>
#include <new>

#include "bitstream/h264_nal_types.h"
#include "bitstream/h264_stream_parser.h"
#include "bitstream/h264_utils.h"
#include "bitstream/missing_timestamp.h"
#include "component/extradata_flags.h"
#include "component/omx_vdec.h"
#include "component/vc1_kind.h"
#include "component/vdec_log.h"

namespace {

// The stream-start rule (vc1_kind.h): the kind the first word of a stream without codec
// configuration shows. A sequence layer has 0xC5 on top; any bit of the start code's 01 0F bytes
// lets the start-code framer take the stream; anything else is no VC-1 stream it can frame.
vc1::kind vc1_stream_start_kind(uint32_t first_word) {
  if ((first_word >> 24) == vc1::k_layer_marker) return vc1::simple_main;
  if ((first_word & vc1::k_sequence_start_word) != 0) return vc1::advanced;
  return vc1::unknown;
}

bool ends_stream(const OMX_BUFFERHEADERTYPE* header) {
  return (header->nFlags & OMX_BUFFERFLAG_EOS) != 0;
}

// Bytes of room behind a header's data; 0 when its fields do not describe its buffer.
uint32_t room_of(const OMX_BUFFERHEADERTYPE* header) {
  if (header->nOffset > header->nAllocLen ||
      header->nFilledLen > header->nAllocLen - header->nOffset) {
    return 0;
  }
  return header->nAllocLen - header->nOffset - header->nFilledLen;
}

// Appends `n` bytes behind the header's data; false (nothing written) when they do not fit.
bool append_bytes(OMX_BUFFERHEADERTYPE* header, const uint8_t* bytes, uint32_t n) {
  if (n > room_of(header)) return false;
  if (n != 0) std::memcpy(header->pBuffer + header->nOffset + header->nFilledLen, bytes, n);
  header->nFilledLen += n;
  return true;
}

}  // namespace

// --- Framer steps ---

omx_vdec::framer_step::framer_step(omx_vdec* component) : m_component(component) {
  m_component->m_framer_lock.lock();
  m_component->m_in_framer_step = true;
}

omx_vdec::framer_step::~framer_step() {
  m_component->m_in_framer_step = false;
  const bool failed = m_component->m_framer_failed;
  m_component->m_framer_failed = false;
  m_component->m_framer_lock.unlock();
  // In the order the step gave them back; the client may free or hand in each from its callback.
  uintptr_t p1 = 0, p2 = 0, id = 0;
  while (m_component->m_framer_returns.pop_entry(&p1, &p2, &id)) {
    m_component->return_client_input(m_component->handle(),
                                     reinterpret_cast<OMX_BUFFERHEADERTYPE*>(p1));
  }
  if (failed) m_component->omx_report_error();
}

void omx_vdec::report_framer_failure() {
  if (m_in_framer_step) {
    m_framer_failed = true;
  } else {
    omx_report_error();
  }
}

// --- Sources and destinations ---

void omx_vdec::prepare_destination(OMX_BUFFERHEADERTYPE* destination) {
  destination->nFilledLen = 0;
  destination->nOffset = 0;
  destination->nFlags = 0;
  destination->nTimeStamp = k_missing_ts;
}

bool omx_vdec::take_destination() {
  uintptr_t p1 = 0, p2 = 0, id = 0;
  if (!m_input_free_q.pop_entry(&p1, &p2, &id)) return false;
  m_arb_dst_buffer = reinterpret_cast<OMX_BUFFERHEADERTYPE*>(p1);
  prepare_destination(m_arb_dst_buffer);
  return true;
}

void omx_vdec::take_source(OMX_HANDLETYPE hComp) {
  // Called with no source current; it stays null when nothing is left to frame.
  uintptr_t p1 = 0, p2 = 0, id = 0;
  while (m_input_pending_q.pop_entry(&p1, &p2, &id)) {
    auto* header = reinterpret_cast<OMX_BUFFERHEADERTYPE*>(p1);
    // An empty buffer that ends nothing has no bytes to frame: it goes back in its turn.
    if (header->nFilledLen == 0 && !ends_stream(header)) {
      return_client_input(hComp, header);
      continue;
    }
    m_arb_src_buffer = header;
    return;
  }
}

void omx_vdec::give_source_back(OMX_HANDLETYPE hComp) {
  OMX_BUFFERHEADERTYPE* done = m_arb_src_buffer;
  m_arb_src_buffer = nullptr;
  if (done != nullptr) return_client_input(hComp, done);
  take_source(hComp);
}

OMX_BUFFERHEADERTYPE* omx_vdec::framing_source() {
  return m_arb_prefix.nFilledLen != 0 ? &m_arb_prefix : m_arb_src_buffer;
}

void omx_vdec::set_prefix(const uint8_t* bytes, uint32_t n) {
  m_arb_prefix_bytes.assign(bytes, bytes + n);
  m_arb_prefix.pBuffer = m_arb_prefix_bytes.data();
  m_arb_prefix.nAllocLen = n;
  m_arb_prefix.nOffset = 0;
  m_arb_prefix.nFilledLen = n;
  // Framed as the head of the current source, never as the end of the stream.
  m_arb_prefix.nTimeStamp = m_arb_src_buffer->nTimeStamp;
  m_arb_prefix.nFlags = m_arb_src_buffer->nFlags & ~static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS);
}

bool omx_vdec::send_destination(OMX_HANDLETYPE hComp) {
  if (empty_this_buffer_proxy(hComp, m_arb_dst_buffer) != OMX_ErrorNone) return false;
  m_arb_dst_buffer = nullptr;
  return true;
}

bool omx_vdec::append_codec_config() {
  harlow::MutexLock lock(m_codec_config_lock);
  if (m_codec_config.data == nullptr || m_codec_config.size == 0) return true;
  return append_bytes(m_arb_dst_buffer, m_codec_config.data.get(), m_codec_config.size);
}

void omx_vdec::reset_stream_framing() {
  h264_scratch.nFilledLen = 0;
  m_nal_count = 0;
  m_look_ahead_nal = false;
  m_frame_count = 0;
  m_last_au_ts = k_missing_ts;
  m_last_au_flags = 0;
  m_au_has_slice = false;
  m_arb_prefix.nFilledLen = 0;
  m_vc1_head_len = 0;
  if (m_frame_parser.h264_utils != nullptr) {
    m_frame_parser.h264_utils->initialize_frame_checking_environment();
  }
  m_frame_parser.flush();
}

// --- Entry and pump ---

OMX_ERRORTYPE omx_vdec::empty_this_buffer_proxy_arbitrary(OMX_HANDLETYPE hComp,
                                                          OMX_BUFFERHEADERTYPE* buffer) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  if (buffer == nullptr) return OMX_ErrorBadParameter;
  framer_step step(this);
  const bool framer_busy = m_arb_src_buffer != nullptr || m_input_pending_q.size() != 0;
  // Nothing new may reach the driver during a flush, between the flushes and the stop reply of
  // a move to Idle, nor while a move to Loaded waits for the buffers. While the flush still has
  // older buffers to give back, this one waits behind them, so buffers come back in the order
  // they were given.
  if (input_flush_progress.load() || refusing_new_buffers()) {
    if (!framer_busy) {
      return_client_input(hComp, buffer);
      return OMX_ErrorNone;
    }
  }
  if (framer_busy) {
    if (!m_input_pending_q.insert_entry(reinterpret_cast<uintptr_t>(buffer), 0, 0)) {
      return OMX_ErrorBadParameter;
    }
    return OMX_ErrorNone;
  }
  if (buffer->nFilledLen == 0 && !ends_stream(buffer)) {
    return_client_input(hComp, buffer);
    return OMX_ErrorNone;
  }
  m_arb_src_buffer = buffer;
  // A failed step has been reported to the client by the pump itself.
  (void)push_input_buffer(hComp);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::push_input_buffer(OMX_HANDLETYPE hComp) {
  HARLOW_DCHECK_ON_MESSAGE_THREAD(this);
  // With no free internal buffer the pump waits: an empty_buffer_done runs it again.
  if (m_arb_dst_buffer == nullptr) (void)take_destination();
  if (m_arb_src_buffer == nullptr) take_source(hComp);
  while (m_arb_src_buffer != nullptr && m_arb_dst_buffer != nullptr) {
    OMX_ERRORTYPE result = OMX_ErrorNone;
    switch (m_frame_parse_codec) {
      case CODEC_TYPE_H264:
        result = push_input_h264(hComp);
        break;
      case CODEC_TYPE_VC1:
        result = push_input_vc1(hComp);
        break;
      case CODEC_TYPE_MPEG4:
        result = push_input_mpeg4(hComp);
        break;
      default:
        result = push_input_sc_codec(hComp);
        break;
    }
    if (result != OMX_ErrorNone) {
      VDEC_LOG("\n Pushing input Buffer Failed");
      report_framer_failure();
      return result;
    }
  }
  return OMX_ErrorNone;
}

// --- Start-code framing (MPEG-4, DivX, H.263, VC-1) ---

OMX_ERRORTYPE omx_vdec::push_input_mpeg4(OMX_HANDLETYPE hComp) {
  // Configuration bytes given before the stream (its VOS, VO and VOL headers) open the stream's
  // first frame.
  if (!m_arb_stream_started) {
    if (!append_codec_config()) {
      VDEC_LOG("\nDestination buffer full\n");
      return OMX_ErrorBadParameter;
    }
    m_arb_stream_started = true;
  }
  return push_input_sc_codec(hComp);
}

OMX_ERRORTYPE omx_vdec::push_input_sc_codec(OMX_HANDLETYPE hComp) {
  OMX_BUFFERHEADERTYPE* source = framing_source();
  unsigned long partial = 1;
  if (m_frame_parser.parse_sc_frame(source, m_arb_dst_buffer, &partial) == -1) {
    VDEC_LOG("\n Error In Parsing Return Error");
    return OMX_ErrorBadParameter;
  }
  if (partial == 0) {
    if (m_frame_count == 0) {
      // Whatever stood before the stream's first picture (its headers) stays in front of it.
      m_frame_count = 1;
    } else {
      m_arb_dst_buffer->nFlags &= ~static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS);
      if (m_arb_dst_buffer->nFilledLen != 0) {
        if (!send_destination(hComp)) return OMX_ErrorBadParameter;
        ++m_frame_count;
        (void)take_destination();  // none free: the pump waits for one to come back
      } else if (!ends_stream(source)) {
        // Two boundaries with nothing between: the buffer starts over at once, so framing goes
        // on even when no other internal buffer is with the driver.
        VDEC_LOG("\nZero len buffer return back to POOL");
        prepare_destination(m_arb_dst_buffer);
      }
    }
  } else if (room_of(m_arb_dst_buffer) == 0) {
    VDEC_LOG("\nERROR:Frame Not found though Destination Filled");
    return OMX_ErrorStreamCorrupt;
  }

  if (source->nFilledLen != 0 || source == &m_arb_prefix) return OMX_ErrorNone;
  if (!ends_stream(source)) {
    give_source_back(hComp);
    return OMX_ErrorNone;
  }
  // End of stream: it goes out with the next internal buffer the driver returns when none is
  // current.
  if (m_arb_dst_buffer == nullptr) return OMX_ErrorNone;
  if (m_arb_dst_buffer->nFilledLen == 0) m_arb_dst_buffer->nTimeStamp = source->nTimeStamp;
  m_arb_dst_buffer->nFlags |= source->nFlags;
  if (!send_destination(hComp)) return OMX_ErrorBadParameter;
  // The send reset the framing: the next stream starts as after a flush.
  give_source_back(hComp);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::check_vc1_start(OMX_HANDLETYPE hComp, vc1_start* outcome) {
  *outcome = vc1_start::framing;
  bool has_config = false;
  {
    harlow::MutexLock lock(m_codec_config_lock);
    has_config = m_codec_config.data != nullptr && m_codec_config.size != 0;
  }
  if (has_config) {
    if (!append_codec_config()) {
      VDEC_LOG("\nDestination buffer full\n");
      return OMX_ErrorBadParameter;
    }
    // The configuration decided the profile.
    m_first_buffer_state = 1;
    return OMX_ErrorNone;
  }
  // The first four data bytes decide, wherever the client's buffers split them; they are held
  // back and framed once the test has passed.
  OMX_BUFFERHEADERTYPE* source = m_arb_src_buffer;
  const uint32_t take = std::min<uint32_t>(4 - m_vc1_head_len, source->nFilledLen);
  std::memcpy(m_vc1_head + m_vc1_head_len, source->pBuffer + source->nOffset, take);
  m_vc1_head_len += take;
  source->nOffset += take;
  source->nFilledLen -= take;
  if (m_vc1_head_len < 4) {
    if (!ends_stream(source)) {
      give_source_back(hComp);
      *outcome = vc1_start::waiting;
      return OMX_ErrorNone;
    }
    // A stream that ends before four bytes: only an empty one is fine.
    if (m_vc1_head_len == 0) {
      *outcome = vc1_start::empty_stream;
      return OMX_ErrorNone;
    }
  } else {
    const vc1::kind kind = vc1_stream_start_kind(vc1::first_word(m_vc1_head));
    if (kind == vc1::simple_main) {
      // Refused below; the test runs again after a flush.
      set_vc1_profile(vc1::simple_main);
      return OMX_ErrorNone;
    }
    if (kind == vc1::advanced) {
      set_vc1_profile(vc1::advanced);
      m_first_buffer_state = 1;
      set_prefix(m_vc1_head, m_vc1_head_len);
      m_vc1_head_len = 0;
      // A buffer that held nothing more goes back now; the held bytes are framed first.
      if (source->nFilledLen == 0 && !ends_stream(source)) give_source_back(hComp);
      return OMX_ErrorNone;
    }
  }
  VDEC_LOG("\nInvalid sequence layer in first buffer\n");
  return OMX_ErrorStreamCorrupt;
}

void omx_vdec::set_vc1_profile(uint32_t profile) {
  harlow::MutexLock hold(m_codec_config_lock);
  m_vc1_profile = profile;
}

OMX_ERRORTYPE omx_vdec::push_input_vc1(OMX_HANDLETYPE hComp) {
  if (m_first_buffer_state == 0) {
    vc1_start outcome = vc1_start::framing;
    const OMX_ERRORTYPE result = check_vc1_start(hComp, &outcome);
    if (result != OMX_ErrorNone || outcome == vc1_start::waiting) return result;
    // An empty stream has nothing to test: its end goes out as it is.
    if (outcome == vc1_start::empty_stream) return push_input_sc_codec(hComp);
  }
  uint32_t profile = 0;
  {
    harlow::MutexLock hold(m_codec_config_lock);
    profile = m_vc1_profile;
  }
  if (profile != vc1::advanced) {
    VDEC_LOG("\n Unsupported VC1 profile in ArbitraryBytes Mode\n");
    return OMX_ErrorBadParameter;
  }
  if (push_input_sc_codec(hComp) != OMX_ErrorNone) {
    VDEC_LOG("\n Error In Parsing VC1 AP start code");
    return OMX_ErrorBadParameter;
  }
  return OMX_ErrorNone;
}

// --- H.264 framing ---

bool omx_vdec::append_scratch_to_destination() {
  if (!append_bytes(m_arb_dst_buffer, h264_scratch.pBuffer, h264_scratch.nFilledLen)) {
    return false;
  }
  h264_scratch.nFilledLen = 0;
  return true;
}

bool omx_vdec::ensure_access_unit_detector() {
  std::unique_ptr<H264_Utils>& utils = m_frame_parser.h264_utils;
  if (utils != nullptr) return true;
  utils.reset(new (std::nothrow) H264_Utils());
  if (utils == nullptr) return false;
  if (!utils->allocate_rbsp_buffer(h264_scratch.nAllocLen)) {
    utils.reset();
    return false;
  }
  return true;
}

OMX_ERRORTYPE omx_vdec::place_h264_unit(OMX_HANDLETYPE hComp) {
  const uint32_t extradata = m_extradata_flags.load();
  if (m_h264_parser != nullptr) {
    if ((extradata & EXTRADATA_STREAM_TIMING) != 0) {
      m_h264_parser->parse_nal(h264_scratch.pBuffer, h264_scratch.nFilledLen, h264_nal::sps, true);
      m_h264_parser->parse_nal(h264_scratch.pBuffer, h264_scratch.nFilledLen, h264_nal::sei, true);
    } else if ((extradata & EXTRADATA_FRAME_INFO) != 0) {
      m_h264_parser->parse_nal(h264_scratch.pBuffer, h264_scratch.nFilledLen, h264_nal::sei, true);
    }
  }
  OMX_BOOL new_access_unit = OMX_FALSE;
  // A unit the detector cannot judge opens no access unit: new_access_unit stays false.
  (void)m_frame_parser.h264_utils->isNewFrame(&h264_scratch, 0, new_access_unit);
  ++m_nal_count;
  const bool opens = new_access_unit == OMX_TRUE;

  // The access unit being filled takes the timestamp of its first slice.
  if (m_last_au_ts != k_missing_ts && m_arb_dst_buffer->nTimeStamp == k_missing_ts) {
    m_arb_dst_buffer->nTimeStamp = m_last_au_ts;
    m_arb_dst_buffer->nFlags = m_last_au_flags;
  }
  const uint32_t type = m_frame_parser.h264_utils->m_last_nal_type;
  const bool slice = type == h264_nal::slice || type == h264_nal::idr_slice;
  if (slice) {
    m_last_au_ts = h264_scratch.nTimeStamp;
    m_last_au_flags = h264_scratch.nFlags;
    // Derived timestamps advance once per picture: only an access unit's first slice asks.
    if (opens || !m_au_has_slice) {
      if ((extradata & EXTRADATA_STREAM_TIMING) != 0 && m_h264_parser != nullptr) {
        const int64_t derived = m_h264_parser->process_ts_with_sei_vui(h264_scratch.nTimeStamp);
        if (h264_scratch.nTimeStamp == k_missing_ts) m_last_au_ts = derived;
      }
      // The pan-scan record of this access unit is keyed now, before the next unit's SEI can
      // ask the pool for a record of its own.
      if ((extradata & EXTRADATA_FRAME_INFO) != 0 && m_h264_parser != nullptr) {
        m_h264_parser->update_panscan_data(m_last_au_ts);
      }
    }
  } else {
    m_last_au_ts = k_missing_ts;
  }
  if (opens) {
    m_au_has_slice = slice;
  } else if (slice) {
    m_au_has_slice = true;
  }

  if (opens) {
    m_look_ahead_nal = true;
    ++m_frame_count;
    if (m_arb_dst_buffer->nFilledLen != 0) {
      m_arb_dst_buffer->nFlags &= ~static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS);
      if (!send_destination(hComp)) return OMX_ErrorBadParameter;
      (void)take_destination();  // none free: the pump waits for one to come back
      return OMX_ErrorNone;      // the unit opens the next destination
    }
    m_look_ahead_nal = false;
    if (!append_scratch_to_destination()) {
      VDEC_LOG("\n Error:3: Destination buffer overflow for H264");
      return OMX_ErrorBadParameter;
    }
    return OMX_ErrorNone;
  }
  if (!append_scratch_to_destination()) return OMX_ErrorBadParameter;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::finish_h264_stream(OMX_HANDLETYPE hComp, OMX_BUFFERHEADERTYPE* source) {
  // The last unit is judged like every other, so the last two access units never share a
  // decode buffer.
  if (h264_scratch.nFilledLen != 0 && !m_look_ahead_nal) {
    const OMX_ERRORTYPE placed = place_h264_unit(hComp);
    if (placed != OMX_ErrorNone) return placed;
    if (m_arb_dst_buffer == nullptr) return OMX_ErrorNone;  // waits for a returned buffer
  }
  if (m_look_ahead_nal && h264_scratch.nFilledLen != 0) {
    m_look_ahead_nal = false;
    if (!append_scratch_to_destination()) {
      VDEC_LOG("\nERROR:4: Destination buffer overflow for H264");
      return OMX_ErrorBadParameter;
    }
  }
  OMX_BUFFERHEADERTYPE* dst = m_arb_dst_buffer;
  if (dst->nTimeStamp == k_missing_ts) {
    if (m_last_au_ts != k_missing_ts) {
      dst->nTimeStamp = m_last_au_ts;
      dst->nFlags = m_last_au_flags;
    } else if (dst->nFilledLen == 0) {
      dst->nTimeStamp = source->nTimeStamp;  // an empty end carries its own buffer's
    } else {
      dst->nTimeStamp = h264_scratch.nTimeStamp;
    }
  }
  dst->nFlags |= source->nFlags;
  ++m_frame_count;
  if (!send_destination(hComp)) return OMX_ErrorBadParameter;
  give_source_back(hComp);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_vdec::push_input_h264(OMX_HANDLETYPE hComp) {
  if (h264_scratch.pBuffer == nullptr) {
    VDEC_LOG("\nERROR:H.264 Scratch Buffer not allocated");
    return OMX_ErrorBadParameter;
  }
  if (!ensure_access_unit_detector()) return OMX_ErrorInsufficientResources;
  if (!m_arb_stream_started) {
    m_arb_stream_started = true;
    // Parameter sets given as codec configuration are framed as the stream's first units, in
    // the stream's own length-prefixed form.
    harlow::MutexLock lock(m_codec_config_lock);
    if (m_nal_length != 0 && m_codec_config.data != nullptr && m_codec_config.size != 0) {
      set_prefix(m_codec_config.data.get(), m_codec_config.size);
    }
  }
  if (m_look_ahead_nal && h264_scratch.nFilledLen != 0) {
    m_look_ahead_nal = false;
    if (!append_scratch_to_destination()) {
      VDEC_LOG("\n Error:1: Destination buffer overflow for H264");
      return OMX_ErrorBadParameter;
    }
  }
  OMX_BUFFERHEADERTYPE* source = framing_source();
  unsigned long partial = 1;
  bool length_prefixed = false;
  int cut = 1;
  {
    // A configuration call may change the length-field size between units, never inside one.
    harlow::MutexLock hold(m_codec_config_lock);
    length_prefixed = m_nal_length != 0;
    if (!length_prefixed) {
      cut = m_frame_parser.parse_sc_frame(source, &h264_scratch, &partial);
    } else if (source->nFilledLen != 0) {
      cut = m_frame_parser.parse_h264_nallength(source, &h264_scratch, &partial);
    }
    // An empty buffer ends a length-prefixed stream as it ends one with start codes: below.
  }
  if (cut == -1) {
    VDEC_LOG(length_prefixed ? "\n Error In Parsing NAL size, Return Error"
                             : "\n Error In Parsing Return Error");
    return OMX_ErrorBadParameter;
  }

  if (partial != 0) {
    if (room_of(&h264_scratch) == 0) {
      VDEC_LOG("\nERROR: Frame Not found though Destination Filled");
      return OMX_ErrorStreamCorrupt;
    }
  } else if (h264_scratch.nFilledLen == 0) {
    // The stream's first start code with nothing before it.
    if (m_nal_count == 0) {
      m_nal_count = 1;
      h264_scratch.nTimeStamp = source->nTimeStamp;
      h264_scratch.nFlags = source->nFlags;
    }
  } else {
    const OMX_ERRORTYPE placed = place_h264_unit(hComp);
    if (placed != OMX_ErrorNone) return placed;
  }

  if (source->nFilledLen != 0 || source == &m_arb_prefix) return OMX_ErrorNone;
  if (!ends_stream(source)) {
    give_source_back(hComp);
    return OMX_ErrorNone;
  }
  if (m_arb_dst_buffer == nullptr) return OMX_ErrorNone;
  return finish_h264_stream(hComp, source);
}
