// The emulated hardware: the worker thread of one instance. It carries out queued commands in
// request order, decodes while started, unpaused and not stalled, and produces every message.
#include <cstring>

#include "driver/extradata_record.h"
#include "emulator/decoder_state.h"
#include "emulator/registry.h"

namespace harlow::emu {

namespace {

constexpr uint32_t k_omx_flag_eos = 0x1;        // OMX_BUFFERFLAG_EOS
constexpr uint32_t k_omx_flag_extradata = 0x40;  // OMX_BUFFERFLAG_EXTRADATA

// A record with n payload bytes takes k_record_overhead + n (header, payload, reserved word).
constexpr uint32_t k_record_overhead = static_cast<uint32_t>(extradata::k_overhead);
constexpr uint32_t k_extradata_end_size = k_record_overhead + 4;  // end record: one data word

uint64_t raise4(uint64_t x) { return (x + 3u) & ~uint64_t{3}; }

// Bytes of one 16 x 16 macroblock of NV12: 256 of luma, 128 of chroma.
constexpr uint64_t k_macroblock_bytes_nv12 = 384;

// 16 x 16 macroblocks that cover a picture.
uint64_t macroblocks(uint32_t width, uint32_t height) {
  return ((uint64_t{width} + 15) / 16) * ((uint64_t{height} + 15) / 16);
}

// Bytes of the macroblock map of a picture: one bit per 16 x 16 macroblock.
uint32_t mb_map_bytes(const picture_geometry& g) {
  return static_cast<uint32_t>((macroblocks(g.width, g.height) + 7) / 8);
}


}  // namespace

decoder::state::state(uint64_t instance_id, const config& c)
    : id(instance_id), cfg(c), interlace(c.interlace), gate(c.gate),
      nonblocking(c.nonblocking_get_msg) {
  geometry = geometry_for(width, height, output_format);
}

void decoder::state::start_worker() {
  worker = std::thread([this] { worker_main(); });
}

void decoder::state::queue(command c) {
  commands.push_back(std::move(c));
  work.notify_all();
}

// Bytes of the macroblock map and the end record written behind a picture, plus the slack of
// raising the picture's end to 4 bytes.
uint32_t decoder::state::mb_map_room() const {
  return static_cast<uint32_t>(3 + k_record_overhead + raise4(mb_map_bytes(geometry)) +
                               k_extradata_end_size);
}

vdec_allocatorproperty decoder::state::requirement(uint32_t port) const {
  const port_config& p = port == VDEC_BUFFER_TYPE_INPUT ? cfg.input : cfg.output;
  uint64_t size = p.size;
  if (size == 0 && port == VDEC_BUFFER_TYPE_INPUT) {
    // The bitstream buffers are made for the largest picture the core decodes: half of it
    // raw, whatever the stream's own size.
    size = uint64_t{cfg.max_macroblocks} * k_macroblock_bytes_nv12 / 2;
  } else if (size == 0) {
    size = geometry.bytes();
    if (extradata & DRIVER_EXTRADATA_MB_MAP) size += mb_map_room();
  }
  uint64_t a = p.alignment ? p.alignment : 1;
  size = (size + a - 1) / a * a;
  vdec_allocatorproperty r{};
  r.buffer_type = port;
  r.min_count = p.min_count;
  r.reserved1 = 0x5A5A0000u | port;
  r.actual_count = p.actual_count;
  r.buffer_size = size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
  r.alignment = p.alignment;
  r.reserved2 = static_cast<uint32_t>(id);
  return r;
}

decode_backend& decoder::state::backend() {
  if (!engine) {
    engine = cfg.backend ? cfg.backend(codec) : nullptr;
    if (!engine) engine = make_synthetic_backend();
    engine_setup = false;
  }
  if (!engine_setup) {
    engine->setup(setup());
    engine_setup = true;
  }
  return *engine;
}

stream_setup decoder::state::setup() const {
  stream_setup s;
  s.codec = codec;
  s.geometry = geometry;
  s.picture_order = picture_order;
  s.picture_types = cfg.picture_types;
  return s;
}

void decoder::state::produce(vdec_msginfo m, bool apply_status) {
  if (apply_status) m.status_code = detail::produced_status(m.msgcode, m.status_code);
  produced_log.push(m);
  if (gate) {
    held.push_back(m);
  } else {
    visible.push_back(m);
  }
  changed.notify_all();
}

void decoder::state::produce_simple(uint32_t code, uint32_t status) {
  vdec_msginfo m{};
  m.status_code = status;
  m.msgcode = code;
  produce(m);
}

void decoder::state::return_inputs() {
  for (auto& c : inputs) {
    buffers[c.buffer].held = false;
    vdec_msginfo m{};
    m.status_code = VDEC_STATUS_OK;
    m.msgcode = DRV_MSG_INPUT_RETURNED;
    m.msgdata.input_frame_clientdata = c.frame.client_data;
    produce(m);
  }
  inputs.clear();
}

void decoder::state::return_outputs() {
  for (auto& c : outputs) {
    buffers[c.buffer].held = false;
    vdec_msginfo m{};
    m.status_code = VDEC_STATUS_OK;
    m.msgcode = DRV_MSG_OUTPUT_RETURNED;
    m.msgdata.output_frame.buffer_address = c.fill.buffer.buffer_address;
    m.msgdata.output_frame.client_data = c.fill.client_data;
    produce(m);
  }
  outputs.clear();
}

void decoder::state::flush(uint32_t dir) {
  bool input = dir == VDEC_FLUSH_TYPE_INPUT || dir == VDEC_FLUSH_TYPE_ALL;
  bool output = dir == VDEC_FLUSH_TYPE_OUTPUT || dir == VDEC_FLUSH_TYPE_ALL;
  if (input) {
    return_inputs();
    // The decoder starts over: pictures decoded from the flushed input and not yet shown are
    // forgotten with its references, whichever side the client flushes first.
    ready.clear();
    oversized = false;
    if (engine) engine->reset();
  }
  if (output) {
    return_outputs();
    // Pictures of a shape the stream has left have no buffers to go to any more.
    drop_pictures_of_other_geometry();
    if (stalled) stall_flushed = true;
  }
  if (input) produce_simple(DRV_MSG_INPUT_FLUSH_DONE);
  if (output) produce_simple(DRV_MSG_OUTPUT_FLUSH_DONE);
}

void decoder::state::handle(command& c) {
  switch (c.what) {
    case command::decode:
      inputs.push_back(c);
      break;
    case command::fill_buffer:
      outputs.push_back(c);
      break;
    case command::start:
      started = true;
      paused = false;
      produce_simple(DRV_MSG_START_DONE);
      break;
    case command::stop:
      return_inputs();
      return_outputs();
      ready.clear();
      oversized = false;
      if (engine) engine->reset();
      started = false;
      paused = false;
      produce_simple(DRV_MSG_STOP_DONE);
      break;
    case command::pause:
      paused = true;
      produce_simple(DRV_MSG_PAUSE_DONE);
      break;
    case command::resume:
      paused = false;
      produce_simple(DRV_MSG_RESUME_DONE);
      break;
    case command::flush:
      flush(c.value);
      break;
    case command::settings: {
      geometry = c.geometry;
      interlace = c.value;
      engine_setup = false;
      drop_pictures_of_other_geometry();
      stall_for_new_buffers();
      break;
    }
    case command::hw_error:
      produce_simple(DRV_MSG_HARDWARE_ERROR, c.value);
      break;
    case command::raw:
      produce(c.msg, false);
      break;
  }
}

void decoder::state::drop_pictures_of_other_geometry() {
  std::deque<ready_picture> keep;
  for (auto& r : ready)
    if (r.pic.geometry == geometry) keep.push_back(std::move(r));
  ready.swap(keep);
}

bool decoder::state::earlier_shape(const ready_picture& r) const {
  return !r.pic.data.empty() && r.pic.geometry != geometry;
}

bool decoder::state::within_limits(uint32_t width, uint32_t height) const {
  return width <= cfg.max_side && height <= cfg.max_side &&
         macroblocks(width, height) <= cfg.max_macroblocks;
}

bool decoder::state::can_step() const {
  if (!started || paused) return false;
  // While stalled only pictures of an earlier shape still go out, into the buffers of their
  // time; nothing is decoded.
  if (!ready.empty() && (!stalled || earlier_shape(ready.front()))) return !outputs.empty();
  if (stalled || !ready.empty()) return false;
  return !inputs.empty();
}

// One unit of hardware work: a picture into a buffer, or a frame through the backend.
bool decoder::state::step() {
  if (!can_step()) return false;
  if (!ready.empty()) {
    ready_picture r = std::move(ready.front());
    ready.pop_front();
    deliver(r);
    return true;
  }
  decode_next();
  return true;
}

void decoder::state::stall_for_new_buffers() {
  stalled = true;
  // With no output buffer held (a client that keeps its output port disabled until it hears
  // the geometry) there is nothing to give back before new buffers come.
  stall_flushed = outputs.empty();
  produce_simple(DRV_MSG_SETTINGS_CHANGED);
}

void decoder::state::refuse_oversized_stream() {
  // More than the core can decode: it says so once and shows nothing of that stream.
  if (!oversized) produce_simple(DRV_MSG_HARDWARE_ERROR);
  oversized = true;
}

bool decoder::state::stream_shape(const picture_geometry& g, uint32_t picture_interlace) {
  if (oversized || !within_limits(g.width, g.height)) {
    refuse_oversized_stream();
    return false;
  }
  bool new_interlace = picture_interlace != 0 && picture_interlace != interlace;
  if (g == geometry && !new_interlace) return true;
  // The stream itself changed shape: its pictures wait for buffers of the new size.
  geometry = g;
  if (new_interlace) interlace = picture_interlace;
  engine_setup = false;
  stall_for_new_buffers();
  return true;
}

void decoder::state::deliver(ready_picture& r) {
  command c = outputs.front();
  outputs.pop_front();
  registered_buffer& b = buffers[c.buffer];
  b.held = false;
  vdec_msginfo m{};
  m.status_code = VDEC_STATUS_OK;
  m.msgcode = DRV_MSG_OUTPUT_DONE;
  vdec_output_frame& f = m.msgdata.output_frame;
  f.buffer_address = c.fill.buffer.buffer_address;
  f.timestamp = r.pic.timestamp;
  f.pic_type = r.pic.pic_type;
  f.flags = r.pic.flags;
  f.client_data = c.fill.client_data;
  f.input_client_data = r.input_client_data;
  f.frame_words[0] = static_cast<uint32_t>(r.frame_index);
  f.frame_words[1] = static_cast<uint32_t>(r.frame_index >> 32);
  uint8_t* dst = b.alloc->base() + b.offset;
  size_t n = r.pic.data.size();
  if (n > b.length) {
    detail::add_violation(fds.empty() ? -1 : fds.front(), VDEC_IOCTL_FILL_OUTPUT_BUFFER,
                          "FILL_OUTPUT_BUFFER: output buffer smaller than the picture");
    n = 0;
  } else if (n) {
    std::memcpy(dst, r.pic.data.data(), n);
  }
  f.data_length = static_cast<uint32_t>(n);
  const uint64_t start = raise4(n);
  if (n && extradata != 0 && driver_records) {
    // A list a test gave: written as it stands, cut at the buffer's end.
    if (start < b.length) {
      const size_t room = static_cast<size_t>(b.length - start);
      const size_t bytes = driver_records->size() < room ? driver_records->size() : room;
      if (bytes) std::memcpy(dst + start, driver_records->data(), bytes);
      f.flags |= k_omx_flag_extradata;
    }
  } else if (n && (extradata & DRIVER_EXTRADATA_MB_MAP)) {
    // The macroblock map and the end record, from the picture's end raised to 4 bytes, only
    // where both fit inside the buffer.
    const uint32_t map = mb_map_bytes(r.pic.geometry);
    const uint64_t map_size = k_record_overhead + raise4(map);
    if (start + map_size + k_extradata_end_size <= b.length) {
      uint8_t* p = dst + start;
      extradata::write_header(p, static_cast<OMX_U32>(map_size), DRIVER_EXTRADATA_MB_MAP, map);
      std::memset(p + extradata::k_header, cfg.mb_map_fill, map);
      std::memset(p + extradata::k_header + map, 0, map_size - extradata::k_header - map);
      p += map_size;
      extradata::write_header(p, k_extradata_end_size, DRIVER_EXTRADATA_NONE, 4);
      std::memset(p + extradata::k_header, 0, k_extradata_end_size - extradata::k_header);
      f.flags |= k_omx_flag_extradata;
    }
  }
  produce(m);
}

void decoder::state::decode_next() {
  command c = inputs.front();
  inputs.pop_front();
  registered_buffer& b = buffers[c.buffer];
  b.held = false;
  frame_in in;
  in.data = b.alloc->base() + b.offset + c.frame.data_offset;
  in.length = c.frame.data_length;
  in.timestamp = c.frame.timestamp;
  in.flags = c.frame.flags;
  in.index = frames;
  std::vector<picture_out> pics;
  decode_backend& be = backend();
  bool ok = true;
  if (in.length) {
    ok = be.decode(in, pics);
    ++frames;
  }
  if (c.frame.flags & VDEC_FRAME_FLAG_EOS) {
    be.drain(pics);
    picture_out eos;
    eos.geometry = geometry;
    eos.timestamp = c.frame.timestamp;
    eos.pic_type = PICTURE_TYPE_P;
    eos.flags = k_omx_flag_eos;
    pics.push_back(std::move(eos));
  }
  // The shape is judged as the frame is decoded, whether or not an output buffer waits:
  // each picture in turn, then the size the headers announced for pictures still to come.
  for (auto& p : pics) {
    if (!p.data.empty() && !stream_shape(p.geometry, p.interlace)) continue;
    ready_picture r;
    r.pic = std::move(p);
    r.input_client_data = c.frame.client_data;
    r.frame_index = in.index;
    ready.push_back(std::move(r));
  }
  uint32_t width = 0, height = 0;
  be.announced_size(&width, &height);
  if (width != 0 && height != 0 && !within_limits(width, height)) {
    // Refused with the frame that announces it, before a decoder that holds pictures back
    // has given out any of them.
    refuse_oversized_stream();
  }
  vdec_msginfo m{};
  m.status_code = VDEC_STATUS_OK;
  m.msgcode = DRV_MSG_INPUT_DONE;
  m.msgdata.input_frame_clientdata = c.frame.client_data;
  produce(m);
  if (!ok) produce_simple(DRV_MSG_HARDWARE_ERROR);
}

void decoder::state::worker_main() {
  std::unique_lock<std::mutex> g(lock);
  for (;;) {
    if (shutdown) return;
    if (!commands.empty()) {
      busy = true;
      command c = std::move(commands.front());
      commands.pop_front();
      handle(c);
      continue;
    }
    if (step()) continue;
    busy = false;
    changed.notify_all();
    work.wait(g);
  }
}

}  // namespace harlow::emu
