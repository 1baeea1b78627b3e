// Decoder requests as the kernel driver checks them, on the caller's thread. Nothing here
// produces a message: work goes to the worker in request order.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/decoder_state.h"
#include "emulator/registry.h"

namespace harlow::emu {

namespace {

// Where a request's record travels.
enum class arg_kind { none, in, out };

// What ioctl needs to check a request's arguments before it looks at the request itself; name only
// serves violation texts.
struct request_rule {
  unsigned long code;
  arg_kind kind;
  size_t size;  // bytes of the record behind in/out
  const char* name;
};

// A request absent from this table is refused before the switch in ioctl, so a new one needs a row
// here as well as a case there. An in row of four bytes also gets its value loaded into u32 ahead
// of the switch.
constexpr request_rule k_rules[] = {
    {VDEC_IOCTL_GET_INTERLACE_FORMAT, arg_kind::out, sizeof(uint32_t), "GET_INTERLACE_FORMAT"},
    {VDEC_IOCTL_SET_OUTPUT_FORMAT, arg_kind::in, sizeof(uint32_t), "SET_OUTPUT_FORMAT"},
    {VDEC_IOCTL_SET_CODEC, arg_kind::in, sizeof(uint32_t), "SET_CODEC"},
    {VDEC_IOCTL_SET_PICRES, arg_kind::in, sizeof(vdec_picsize), "SET_PICRES"},
    {VDEC_IOCTL_GET_PICRES, arg_kind::out, sizeof(vdec_picsize), "GET_PICRES"},
    {VDEC_IOCTL_SET_EXTRADATA, arg_kind::in, sizeof(uint32_t), "SET_EXTRADATA"},
    {VDEC_IOCTL_SET_BUFFER_REQ, arg_kind::in, sizeof(vdec_allocatorproperty), "SET_BUFFER_REQ"},
    {VDEC_IOCTL_GET_BUFFER_REQ, arg_kind::out, sizeof(vdec_allocatorproperty), "GET_BUFFER_REQ"},
    {VDEC_IOCTL_FREE_BUFFER, arg_kind::in, sizeof(vdec_bufferreg_cmd), "FREE_BUFFER"},
    {VDEC_IOCTL_SET_BUFFER, arg_kind::in, sizeof(vdec_bufferreg_cmd), "SET_BUFFER"},
    {VDEC_IOCTL_FILL_OUTPUT_BUFFER, arg_kind::in, sizeof(vdec_fillbuffer_cmd), "FILL_OUTPUT_BUFFER"},
    {VDEC_IOCTL_DECODE_FRAME, arg_kind::in, sizeof(vdec_frameinfo), "DECODE_FRAME"},
    {VDEC_IOCTL_CMD_START, arg_kind::none, 0, "CMD_START"},
    {VDEC_IOCTL_CMD_STOP, arg_kind::none, 0, "CMD_STOP"},
    {VDEC_IOCTL_CMD_PAUSE, arg_kind::none, 0, "CMD_PAUSE"},
    {VDEC_IOCTL_CMD_RESUME, arg_kind::none, 0, "CMD_RESUME"},
    {VDEC_IOCTL_CMD_FLUSH, arg_kind::in, sizeof(uint32_t), "CMD_FLUSH"},
    {VDEC_IOCTL_GET_NEXT_MSG, arg_kind::out, sizeof(vdec_msginfo), "GET_NEXT_MSG"},
    {VDEC_IOCTL_STOP_NEXT_MSG, arg_kind::none, 0, "STOP_NEXT_MSG"},
    {VDEC_IOCTL_GET_VENDOR_CONFIG, arg_kind::out, VDEC_VENDOR_CONFIG_SIZE, "GET_VENDOR_CONFIG"},
    {VDEC_IOCTL_SET_PICTURE_ORDER, arg_kind::in, sizeof(uint32_t), "SET_PICTURE_ORDER"},
    {VDEC_IOCTL_SET_FRAME_RATE, arg_kind::in, sizeof(vdec_framerate), "SET_FRAME_RATE"},
};

// Null for an unknown code. The pointer stays valid because the table has static storage.
const request_rule* rule_for(unsigned long code) {
  for (const auto& r : k_rules)
    if (r.code == code) return &r;
  return nullptr;
}

constexpr uint32_t k_codecs[] = {VDEC_CODECTYPE_H264, VDEC_CODECTYPE_H263, VDEC_CODECTYPE_MPEG4,
                                 VDEC_CODECTYPE_DIVX, VDEC_CODECTYPE_VC1,  VDEC_CODECTYPE_WMV};
constexpr uint32_t k_formats[] = {VDEC_YUV_FORMAT_NV12, VDEC_YUV_FORMAT_TILE_4x2};
constexpr uint32_t k_orders[] = {VDEC_ORDER_DISPLAY, VDEC_ORDER_DECODE};
constexpr uint32_t k_flush_dirs[] = {VDEC_FLUSH_TYPE_INPUT, VDEC_FLUSH_TYPE_OUTPUT,
                                     VDEC_FLUSH_TYPE_ALL};
// Driver extradata the hardware knows: macroblock map, SEI, VUI.
constexpr uint32_t k_extradata_mask = DRIVER_EXTRADATA_MB_MAP | DRIVER_EXTRADATA_SEI | 0x20u;

// Taking the array by reference lets N be deduced, so a set can grow without a separate count.
template <size_t N>
bool in_set(const uint32_t (&set)[N], uint32_t v) {
  for (uint32_t s : set)
    if (s == v) return true;
  return false;
}

std::string describe(const char* name, const char* what) {
  return std::string(name) + ": " + what;
}

}  // namespace

// Runs in fixed stages: look up the rule, check the argument record, apply an injected fault, then
// validate and act under the lock. Work for the hardware is only queued; GET_NEXT_MSG is the one
// request that sleeps here. Every return goes through finish, so refused requests are logged too.
int decoder::state::ioctl(int fd, unsigned long code, void* arg) {
  request_record rec;
  rec.fd = fd;
  rec.instance = id;
  rec.code = code;
  rec.thread = std::this_thread::get_id();
  const request_rule* rule = rule_for(code);
  auto finish = [&](int result) {
    rec.result = result;
    detail::log_request(rec);
    return result;
  };
  // For misuse by the client: records a violation besides returning the error. Refusals that
  // merely set result to an errno are logged but not counted as violations.
  auto bug = [&](int result, const char* what) {
    detail::add_violation(fd, code, describe(rule ? rule->name : "unknown request", what));
    return finish(result);
  };
  if (!rule) return bug(-ENOTTY, "request code the driver does not know");

  // The argument record: exactly one side set, the one the request uses.
  const void* in = nullptr;
  void* out = nullptr;
  // Requests without a record skip this block, so whatever arg they pass is ignored.
  if (rule->kind != arg_kind::none) {
    if (!arg) return bug(-EFAULT, "no vdec_ioctl_args");
    vdec_ioctl_args a;
    std::memcpy(&a, arg, sizeof a);
    // Noted before the checks so that the log shows which sides a refused call had set.
    rec.has_in = a.in != nullptr;
    rec.has_out = a.out != nullptr;
    if (rule->kind == arg_kind::in && (!a.in || a.out))
      return bug(-EINVAL, "a setting needs in and no out");
    if (rule->kind == arg_kind::out && (!a.out || a.in))
      return bug(-EINVAL, "a query needs out and no in");
    in = a.in;
    out = a.out;
  }

  int fault = 0;
  bool perform = false;
  // Comes after the argument checks, so a malformed request is reported as such even when a fault
  // is armed, and out is known to be set where the copy below reads it. With perform set the
  // request goes on and only its result is replaced at the end.
  bool faulted = detail::fault_fires(code, fd, &fault, &perform);
  if (faulted && !perform) {
    // A refused query still says what it was asked, for the log.
    if (code == VDEC_IOCTL_GET_BUFFER_REQ) std::memcpy(&rec.req, out, sizeof rec.req);
    return finish(fault);
  }

  // Copies of the caller's records: read once, as the kernel's copy_from_user would.
  uint32_t u32 = 0;
  // Larger records are copied in their own cases.
  if (in && rule->size == sizeof(uint32_t)) {
    std::memcpy(&u32, in, sizeof u32);
    rec.value = u32;
  }

  // Held to the end of the switch, so validation and the change it permits are one step to the
  // worker and other callers. Only the wait in GET_NEXT_MSG gives it up in between.
  std::unique_lock<std::mutex> g(lock);
  // A violation is reported with the lock held: the registry never calls into an instance.
  if (closed) return bug(-EBADF, "request on a closed instance");
  int result = 0;
  switch (code) {
    case VDEC_IOCTL_SET_CODEC:
      // As in the other settings, a refused value breaks out before anything is assigned, so the
      // old setting stays.
      if (!in_set(k_codecs, u32)) { result = -EINVAL; break; }
      codec = u32;
      break;
    case VDEC_IOCTL_SET_OUTPUT_FORMAT:
      if (!in_set(k_formats, u32)) { result = -EINVAL; break; }
      output_format = u32;
      // Alignment depends on the format, so the shape is worked out again from the unchanged size;
      // clearing engine_setup marks the backend's settings as out of date.
      geometry = geometry_for(width, height, output_format);
      engine_setup = false;
      break;
    case VDEC_IOCTL_SET_PICRES: {
      std::memcpy(&rec.picsize, in, sizeof rec.picsize);
      const vdec_picsize& p = rec.picsize;
      // The caller's stride and scan lines are only checked, not kept: geometry_for derives its
      // own. For 1920 x 1080 in NV12 it gives a stride of 1920 and 1088 scan lines.
      if (p.width == 0 || p.height == 0 || p.width > cfg.max_width ||
          p.height > cfg.max_height || p.stride < p.width || p.scan_lines < p.height) {
        result = -EINVAL;
        break;
      }
      width = p.width;
      height = p.height;
      geometry = geometry_for(width, height, output_format);
      engine_setup = false;
      break;
    }
    case VDEC_IOCTL_GET_PICRES:
      rec.picsize = vdec_picsize{geometry.width, geometry.height, geometry.stride,
                                 geometry.scan_lines};
      std::memcpy(out, &rec.picsize, sizeof rec.picsize);
      break;
    case VDEC_IOCTL_GET_INTERLACE_FORMAT:
      rec.value = interlace;
      std::memcpy(out, &rec.value, sizeof rec.value);
      break;
    case VDEC_IOCTL_SET_EXTRADATA:
      // One unknown bit refuses the whole mask; zero is accepted and turns all extradata off.
      if (u32 & ~k_extradata_mask) { result = -EINVAL; break; }
      extradata = u32;
      break;
    case VDEC_IOCTL_GET_BUFFER_REQ: {
      vdec_allocatorproperty r;
      // The out record is read first: the caller names the port in buffer_type, and the answer
      // then overwrites the record.
      std::memcpy(&r, out, sizeof r);
      if (r.buffer_type > VDEC_BUFFER_TYPE_OUTPUT) {
        rec.req = r;
        result = -EINVAL;
        break;
      }
      rec.req = requirement(r.buffer_type);
      std::memcpy(out, &rec.req, sizeof rec.req);
      break;
    }
    case VDEC_IOCTL_SET_BUFFER_REQ: {
      std::memcpy(&rec.req, in, sizeof rec.req);
      const vdec_allocatorproperty& r = rec.req;
      if (r.buffer_type > VDEC_BUFFER_TYPE_OUTPUT) { result = -EINVAL; break; }
      vdec_allocatorproperty need = requirement(r.buffer_type);
      // The size must reach the requirement and be a multiple of its alignment: with 4096 needed
      // at alignment 4096, 8192 passes and 6000 does not. The zero test keeps the modulo from
      // dividing by zero.
      if (r.actual_count < need.min_count || r.actual_count > cfg.max_count ||
          r.buffer_size < need.buffer_size ||
          (need.alignment != 0 && r.buffer_size % need.alignment != 0)) {
        result = -EINVAL;
        break;
      }
      accepted[r.buffer_type] = r;
      break;
    }
    case VDEC_IOCTL_SET_BUFFER:
    case VDEC_IOCTL_FREE_BUFFER: {
      std::memcpy(&rec.reg, in, sizeof rec.reg);
      const vdec_bufferreg_cmd& r = rec.reg;
      if (r.buffer_type > VDEC_BUFFER_TYPE_OUTPUT) { result = -EINVAL; break; }
      auto pm = detail::pmem_at(r.buffer.pmem_fd);
      auto alloc = pm ? pm->allocation() : nullptr;
      if (!alloc) return bug(-EINVAL, "pmem_fd names no pmem allocation");
      // Looked up by allocation and offset, so a buffer registered through one descriptor can be
      // freed through another of the same allocation.
      auto found = find_buffer(r.buffer_type, alloc, r.buffer.pmem_offset);
      if (code == VDEC_IOCTL_FREE_BUFFER) {
        if (found == buffers.end()) return bug(-EINVAL, "buffer is not registered");
        // The worker may still have a command naming this buffer, so it stays registered until it
        // has been returned.
        if (found->second.held) return bug(-EBUSY, "buffer is still held by the driver");
        buffers.erase(found);
        break;
      }
      if (found != buffers.end()) return bug(-EEXIST, "buffer is registered already");
      // Summed in 64 bits: offset 0xFFFFF000 plus length 0x2000 is 0x100001000, whereas 32 bits
      // would wrap to 0x1000 and could pass the size check.
      uint64_t end = uint64_t{r.buffer.pmem_offset} + r.buffer.buffer_length;
      if (r.buffer.buffer_length == 0 || end > alloc->size())
        return bug(-EINVAL, "buffer lies outside its pmem allocation");
      if (registered_on(r.buffer_type) >= cfg.max_count) { result = -ENOSPC; break; }
      registered_buffer b;
      b.type = r.buffer_type;
      b.alloc = alloc;
      b.offset = r.buffer.pmem_offset;
      b.length = r.buffer.buffer_length;
      // Ids count upwards and are not reused, so an id kept in an older command cannot come to
      // mean a newer buffer.
      buffers[next_buffer++] = b;
      // Ends the wait after a settings change. The flush must have come first; from then on the
      // first output buffer registered is enough to let the worker go on.
      if (r.buffer_type == VDEC_BUFFER_TYPE_OUTPUT && stalled && stall_flushed) {
        stalled = false;
        work.notify_all();
      }
      break;
    }
    case VDEC_IOCTL_DECODE_FRAME:
    case VDEC_IOCTL_FILL_OUTPUT_BUFFER: {
      bool is_decode = code == VDEC_IOCTL_DECODE_FRAME;
      command c;
      int pmem_fd;
      uint32_t pmem_offset;
      if (is_decode) {
        // Bytes 36..39 are padding the client never writes: copy the fields, not the record.
        const auto* f = static_cast<const vdec_frameinfo*>(in);
        // The copy ends with pmem_offset; the rest of c.frame keeps the zeros it was initialised
        // with, so no stray bytes reach the log or the worker.
        std::memcpy(&c.frame, f, offsetof(vdec_frameinfo, pmem_offset) + sizeof(uint32_t));
        rec.frame = c.frame;
        c.what = command::decode;
        pmem_fd = c.frame.pmem_fd;
        pmem_offset = c.frame.pmem_offset;
        if (c.frame.flags & ~VDEC_FRAME_FLAG_EOS) { result = -EINVAL; break; }
      } else {
        std::memcpy(&c.fill, in, sizeof c.fill);
        rec.fill = c.fill;
        c.what = command::fill_buffer;
        pmem_fd = c.fill.buffer.pmem_fd;
        pmem_offset = c.fill.buffer.pmem_offset;
      }
      uint32_t type = is_decode ? VDEC_BUFFER_TYPE_INPUT : VDEC_BUFFER_TYPE_OUTPUT;
      auto pm = detail::pmem_at(pmem_fd);
      auto alloc = pm ? pm->allocation() : nullptr;
      // A descriptor that names no allocation gives a null alloc, which finds nothing and is
      // reported as an unregistered buffer.
      auto found = find_buffer(type, alloc, pmem_offset);
      if (found == buffers.end()) return bug(-EINVAL, "buffer is not registered");
      if (found->second.held) return bug(-EBUSY, "buffer is held by the driver already");
      if (is_decode) {
        // Measured against the registered length, not the allocation, and in 64 bits so that a
        // large offset cannot wrap. A frame ending exactly at the length is accepted.
        uint64_t end = uint64_t{c.frame.data_offset} + c.frame.data_length;
        if (end > found->second.length)
          return bug(-EINVAL, "frame data lies outside the registered buffer");
      }
      // Marked before the lock is released, so a second request for the same buffer gets -EBUSY
      // until the driver has given it back.
      found->second.held = true;
      // The command carries the id rather than an iterator, which would not survive the buffer
      // being erased.
      c.buffer = found->first;
      queue(c);
      break;
    }
    case VDEC_IOCTL_CMD_START:
    case VDEC_IOCTL_CMD_STOP:
    case VDEC_IOCTL_CMD_PAUSE:
    case VDEC_IOCTL_CMD_RESUME: {
      static constexpr struct {
        unsigned long code;
        command::kind what;
      } k_cmds[] = {{VDEC_IOCTL_CMD_START, command::start},
                    {VDEC_IOCTL_CMD_STOP, command::stop},
                    {VDEC_IOCTL_CMD_PAUSE, command::pause},
                    {VDEC_IOCTL_CMD_RESUME, command::resume}};
      command c;
      // The table must cover the four case labels above: a code without an entry would leave what
      // at its default, raw.
      for (const auto& k : k_cmds)
        if (k.code == code) c.what = k.what;
      // Queued whatever the current state; started and paused are not checked here.
      queue(c);
      break;
    }
    case VDEC_IOCTL_CMD_FLUSH: {
      if (!in_set(k_flush_dirs, u32)) { result = -EINVAL; break; }
      command c;
      c.what = command::flush;
      c.value = u32;
      queue(c);
      break;
    }
    case VDEC_IOCTL_SET_PICTURE_ORDER:
      if (!in_set(k_orders, u32)) { result = -EINVAL; break; }
      picture_order = u32;
      engine_setup = false;
      break;
    case VDEC_IOCTL_SET_FRAME_RATE:
      std::memcpy(&rec.rate, in, sizeof rec.rate);
      // A zero on either side is refused, so the stored rate can be divided either way.
      if (rec.rate.fps_denominator == 0 || rec.rate.fps_numerator == 0) {
        result = -EINVAL;
        break;
      }
      frame_rate = rec.rate;
      break;
    case VDEC_IOCTL_GET_VENDOR_CONFIG:
      rec.value = cfg.vendor_config;
      std::memcpy(out, &rec.value, sizeof rec.value);
      break;
    case VDEC_IOCTL_STOP_NEXT_MSG:
      // Wakes sleeping readers, which then leave with kStoppedResult.
      stopped = true;
      changed.notify_all();
      break;
    case VDEC_IOCTL_GET_NEXT_MSG: {
      // Taken under the lock on entry, so only interrupts raised during this call end it.
      uint64_t gen = interrupt_gen;
      for (;;) {
        // The order of the tests sets the precedence: stop, close and interrupt all win over a
        // waiting message, which then stays in visible for a later call.
        if (stopped) { result = kStoppedResult; break; }
        if (closed) { result = -EBADF; break; }
        if (interrupt_gen != gen) { result = interrupt_result; break; }
        if (!visible.empty()) {
          // Taken out under the lock, so with several readers each message goes to one of them.
          rec.msg = visible.front();
          visible.pop_front();
          delivered_log.push(rec.msg);
          std::memcpy(out, &rec.msg, sizeof rec.msg);
          changed.notify_all();
          break;
        }
        // Tested after visible, so a nonblocking call still collects a message that is ready.
        if (nonblocking) { result = kNoMessageResult; break; }
        ++readers;
        // Lets wait_get_msg_blocked see the new reader. The mutex is still held here, so whoever
        // wakes can proceed only once this thread is really waiting.
        changed.notify_all();
        // Any change wakes this, including ones that concern other waiters, so the loop tests
        // everything again.
        changed.wait(g);
        --readers;
      }
      break;
    }
  }
  g.unlock();
  // A fault with perform set hides the real outcome: a DECODE_FRAME may be queued while the caller
  // sees the error, and a retry with that buffer gets -EBUSY while it is held.
  return finish(faulted ? fault : result);
}

}  // namespace harlow::emu
