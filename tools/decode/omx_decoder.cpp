// The IL core client behind harlow-decode and the end-to-end tests.
#include "tools/decode/omx_decoder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "vexa_extensions.h"

namespace harlow::tools {

namespace {

constexpr uint32_t kInputPort = 0;
constexpr uint32_t kOutputPort = 1;

// Starts every record passed to the component with its size and interface version 1.1. The memset
// wipes the whole record, so fields such as nPortIndex must be set after this call. T needs nSize
// and nVersion members.
template <typename T>
void init_record(T* r) {
  std::memset(r, 0, sizeof(*r));
  r->nSize = sizeof(*r);
  r->nVersion.s.nVersionMajor = 1;
  r->nVersion.s.nVersionMinor = 1;
}

// Eight padded digits after "0x" make ten characters and a terminator, which fits the 16-byte
// array.
std::string hex(OMX_ERRORTYPE err) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<uint32_t>(err));
  return text;
}

}  // namespace

// The result of OMX_Init is kept so that the destructor calls OMX_Deinit only for an
// initialisation that succeeded. The object must outlive every omx_decoder, whose destructor still
// calls into the core.
il_core::il_core() : status_(OMX_Init()) {}
il_core::~il_core() {
  if (status_ == OMX_ErrorNone) OMX_Deinit();
}

// The three callbacks stand in the order of the OMX_CALLBACKTYPE members. The timeout applies to
// each pump_until call, not to the whole decode.
omx_decoder::omx_decoder(picture_sink sink, std::chrono::milliseconds timeout)
    : sink_(std::move(sink)), timeout_(timeout), callbacks_{on_event, on_empty_done, on_fill_done} {}

// After close() the handle is null and nothing is left to do. On an early exit this frees the
// headers still listed in in_all_ and out_all_, and the handle last because FreeBuffer goes
// through it. Results are ignored, as no caller is left to read error_.
omx_decoder::~omx_decoder() {
  if (handle_ == nullptr) return;
  for (auto* h : in_all_) comp()->FreeBuffer(handle_, kInputPort, h);
  for (auto* h : out_all_) comp()->FreeBuffer(handle_, kOutputPort, h);
  OMX_FreeHandle(handle_);
}

// Returns false so that a caller can record the message and leave in one statement. A later
// failure replaces the earlier text.
bool omx_decoder::fail(const std::string& what) {
  error_ = what;
  return false;
}

bool omx_decoder::check(OMX_ERRORTYPE err, const char* what) {
  if (err == OMX_ErrorNone) return true;
  return fail(std::string(what) + " failed with " + hex(err));
}

// Counts by subtraction: with 8 headers allocated, 2 held and 1 waiting in filled_, 5 are out. A
// header being delivered is in neither list and counts as out too. The lock is needed because
// on_fill_done adds to filled_ from the component's side.
size_t omx_decoder::outputs_with_component() const {
  std::lock_guard<std::mutex> guard(lock_);
  return out_all_.size() - out_held_.size() - filled_.size();
}

// The callbacks only queue what happened and wake the waiting client; pump_until does the work
// later, on the client's own thread. No component call is made from inside a callback. The app
// pointer is the `this` that open() passed to OMX_GetHandle.
OMX_ERRORTYPE omx_decoder::on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE type, OMX_U32 d1,
                                    OMX_U32 d2, OMX_PTR) {
  auto* self = static_cast<omx_decoder*>(app);
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    self->events_.push_back({type, static_cast<uint32_t>(d1), static_cast<uint32_t>(d2)});
  }
  self->wake_.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_decoder::on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
  auto* self = static_cast<omx_decoder*>(app);
  {
    // The header goes to emptied_ and not straight to in_free_, which only the client thread
    // touches and may therefore use without the lock.
    std::lock_guard<std::mutex> guard(self->lock_);
    self->emptied_.push_back(h);
  }
  self->wake_.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_decoder::on_fill_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
  auto* self = static_cast<omx_decoder*>(app);
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    self->filled_.push_back(h);
  }
  self->wake_.notify_all();
  return OMX_ErrorNone;
}

bool omx_decoder::open(const std::string& component, bool frame_mode) {
  // The component gets the addresses of this object and of its callbacks_ member, so the object
  // must stay where it is while the handle is open.
  OMX_ERRORTYPE err = OMX_GetHandle(&handle_, const_cast<OMX_STRING>(component.c_str()), this,
                                    &callbacks_);
  if (err != OMX_ErrorNone) {
    // A null handle tells the destructor and close() that there is nothing to free.
    handle_ = nullptr;
    return fail("no component " + component + " (" + hex(err) + ")");
  }
  // Frame packing is chosen here, while the component is still in the Loaded state, before start()
  // reads the input port and allocates its buffers.
  if (!frame_mode) return true;
  OMX_VEXA_PARAM_FRAMEPACKINGTYPE packing;
  init_record(&packing);
  packing.nPortIndex = kInputPort;
  packing.nFramePackingFormat = OMX_VEXA_FramePacking_OnlyOneCompleteFrame;
  return check(comp()->SetParameter(handle_, OMX_VexaIndexParamFramePackingFormat, &packing),
               "selecting frame-mode input");
}

bool omx_decoder::read_port(uint32_t port, OMX_PARAM_PORTDEFINITIONTYPE* def) {
  init_record(def);
  def->nPortIndex = port;
  if (!check(comp()->GetParameter(handle_, OMX_IndexParamPortDefinition, def),
             "reading a port definition"))
    return false;
  // Zero buffers or zero-sized ones would leave the client waiting for a header that never comes;
  // the upper bound stops an absurd count before anything is allocated.
  if (def->nBufferCountActual == 0 || def->nBufferCountActual > 32 || def->nBufferSize == 0)
    return fail("port " + std::to_string(port) + " asks for " +
                std::to_string(def->nBufferCountActual) + " buffers of " +
                std::to_string(def->nBufferSize) + " bytes");
  if (port == kOutputPort) {
    const auto& v = def->format.video;
    // At the limit, 16384 x 16384 is 268435456 luma bytes, or 402653184 with 4:2:0 chroma. The
    // stride is compared as a signed number, so a negative one is refused as smaller than the
    // width.
    constexpr OMX_U32 kLargest = 16384;  // pixels or lines; keeps every product in 32 bits
    if (v.nFrameWidth == 0 || v.nFrameHeight == 0 || v.nFrameWidth > kLargest ||
        v.nFrameHeight > kLargest || v.nStride < static_cast<OMX_S32>(v.nFrameWidth) ||
        v.nStride > static_cast<OMX_S32>(kLargest) || v.nSliceHeight < v.nFrameHeight ||
        v.nSliceHeight > kLargest)
      return fail("output port reports an unusable picture layout");
    // Stored only once the layout has passed the checks. deliver() stamps this format on every
    // picture until the output port is read again.
    format_ = {static_cast<uint32_t>(v.nFrameWidth), static_cast<uint32_t>(v.nFrameHeight),
               static_cast<uint32_t>(v.nStride), static_cast<uint32_t>(v.nSliceHeight)};
  }
  return true;
}

// New headers start in out_held_, owned by the client, and reach the component only through
// give_outputs(). Each is listed as soon as it exists, so a failure halfway still leaves the
// earlier ones for the destructor to free.
bool omx_decoder::allocate_outputs() {
  OMX_PARAM_PORTDEFINITIONTYPE def;
  if (!read_port(kOutputPort, &def)) return false;
  for (OMX_U32 i = 0; i < def.nBufferCountActual; ++i) {
    OMX_BUFFERHEADERTYPE* h = nullptr;
    if (!check(comp()->AllocateBuffer(handle_, &h, kOutputPort, this, def.nBufferSize),
               "allocating an output buffer"))
      return false;
    if (h == nullptr) return fail("allocating an output buffer gave no header");
    out_all_.push_back(h);
    out_held_.push_back(h);
  }
  return true;
}

bool omx_decoder::give_outputs() {
  std::vector<OMX_BUFFERHEADERTYPE*> held;
  held.swap(out_held_);
  for (size_t i = 0; i < held.size(); ++i) {
    held[i]->nFilledLen = 0;
    held[i]->nOffset = 0;
    held[i]->nFlags = 0;
    if (!check(comp()->FillThisBuffer(handle_, held[i]), "FillThisBuffer")) {
      // The refused header and those after it return to the client's list. With four held and the
      // third refused, the first two are with the component and the last two are held again.
      out_held_.insert(out_held_.end(), held.begin() + static_cast<long>(i), held.end());
      return false;
    }
  }
  return true;
}

// Frees only what the client holds; headers still with the component stay in out_all_. That is why
// reconfigure() calls this repeatedly until out_all_ is empty.
bool omx_decoder::free_outputs() {
  for (auto* h : out_held_) {
    if (!check(comp()->FreeBuffer(handle_, kOutputPort, h), "freeing an output buffer"))
      return false;
    // Dropping the header from out_all_ keeps the destructor from freeing it a second time.
    out_all_.erase(std::find(out_all_.begin(), out_all_.end(), h));
  }
  out_held_.clear();
  return true;
}

// Must run with lock_ held, as it does inside a pump_until condition. It removes a single match
// and leaves other events queued, so a completion that arrives early is still there for the wait
// that needs it.
bool omx_decoder::take_event(OMX_EVENTTYPE type, uint32_t data1, uint32_t data2) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->type == type && it->data1 == data1 && it->data2 == data2) {
      events_.erase(it);
      return true;
    }
  }
  return false;
}

// Called without lock_, since both the sink and FillThisBuffer run from here. An empty buffer
// without the end-of-stream flag, such as one returned by a flush, skips the sink; an empty one
// with the flag reaches it as a picture of length 0.
bool omx_decoder::deliver(OMX_BUFFERHEADERTYPE* h) {
  if (h->nFlags & OMX_BUFFERFLAG_EOS) ++eos_buffers_;
  if (h->nFilledLen > 0 || (h->nFlags & OMX_BUFFERFLAG_EOS)) {
    // The offset is tested first so that the subtraction cannot wrap. With 1000 bytes allocated
    // and an offset of 900, a filled length of 200 is refused because only 100 remain.
    if (h->nOffset > h->nAllocLen || h->nFilledLen > h->nAllocLen - h->nOffset)
      return fail("output buffer reports " + std::to_string(h->nFilledLen) + " bytes at offset " +
                  std::to_string(h->nOffset) + " in " + std::to_string(h->nAllocLen));
    decoded_picture p;
    // Points into the component's buffer, so the sink must use or copy the bytes before it
    // returns; the header may be refilled right after.
    p.data = h->pBuffer + h->nOffset;
    p.length = h->nFilledLen;
    p.timestamp = h->nTimeStamp;
    p.flags = h->nFlags;
    p.format = format_;
    sink_(p);
  }
  // While outputs are held, during a flush, a stop or a port change, the header stays with the
  // client instead of going round again.
  if (hold_outputs_) {
    out_held_.push_back(h);
    return true;
  }
  h->nFilledLen = 0;
  h->nOffset = 0;
  h->nFlags = 0;
  if (comp()->FillThisBuffer(handle_, h) != OMX_ErrorNone) {
    out_held_.push_back(h);
    return fail("FillThisBuffer refused a returned buffer");
  }
  return true;
}

// The one place where queued callbacks are acted on. Each turn handles errors and events first,
// then emptied inputs, then one filled output, then a pending port change, and only then tests the
// condition. The condition runs with lock_ held, so it may read the queues but must not lock again
// or call the component. Pictures reach the sink from here, on the calling thread.
bool omx_decoder::pump_until(const std::function<bool()>& done, const char* what) {
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    // Errors and the two events the client acts on by itself.
    for (auto it = events_.begin(); it != events_.end();) {
      if (it->type == OMX_EventError) {
        std::string text = "component reported error " + hex(static_cast<OMX_ERRORTYPE>(it->data1));
        events_.erase(it);
        return fail(text);
      }
      if (it->type == OMX_EventPortSettingsChanged && it->data1 == kOutputPort) {
        // Only a flag is set, so several notices that arrive before it is handled lead to one
        // reconfiguration.
        settings_changed_ = true;
        it = events_.erase(it);
      } else if (it->type == OMX_EventBufferFlag && it->data1 == kOutputPort &&
                 (it->data2 & OMX_BUFFERFLAG_EOS)) {
        // The flag event and the flagged buffer are counted apart, because finish() waits for
        // both.
        ++eos_events_;
        it = events_.erase(it);
      } else {
        ++it;
      }
    }
    while (!emptied_.empty()) {
      in_free_.push_back(emptied_.front());
      emptied_.pop_front();
    }
    if (!filled_.empty()) {
      OMX_BUFFERHEADERTYPE* h = filled_.front();
      filled_.pop_front();
      // The lock is released around component calls because a callback may need it before the call
      // returns. The queues can change meanwhile, so the loop starts over afterwards.
      lock.unlock();
      bool ok = deliver(h);
      lock.lock();
      if (!ok) return false;
      continue;
    }
    // Reached only when filled_ is empty, so pictures already queued go out first in the old
    // format. The hold_outputs_ test stops reconfigure(), which pumps as well, from entering
    // itself; a change seen during a flush waits for a later pump.
    if (settings_changed_ && !hold_outputs_) {
      settings_changed_ = false;
      lock.unlock();
      bool ok = reconfigure();
      lock.lock();
      if (!ok) return false;
      continue;
    }
    if (done()) return true;
    if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && !done() &&
        events_.empty() && filled_.empty() && emptied_.empty())
      return fail(std::string("timed out waiting for ") + what);
  }
}

bool omx_decoder::wait_command(OMX_COMMANDTYPE cmd, uint32_t data, const char* what) {
  return pump_until([&] { return take_event(OMX_EventCmdComplete, cmd, data); }, what);
}

// The `between` step runs after the command is sent and before its completion is awaited. Loaded
// to Idle completes only once the buffers are allocated, and Idle to Loaded only once they are
// freed, so waiting first would end in the timeout.
bool omx_decoder::set_state(OMX_STATETYPE state, const std::function<bool()>& between,
                            const char* what) {
  if (!check(comp()->SendCommand(handle_, OMX_CommandStateSet, state, nullptr), what)) return false;
  if (between && !between()) return false;
  return wait_command(OMX_CommandStateSet, state, what);
}

bool omx_decoder::start() {
  OMX_PARAM_PORTDEFINITIONTYPE in;
  if (!read_port(kInputPort, &in)) return false;
  // Remembered as the upper bound for the pieces send_bytes() cuts.
  in_size_ = in.nBufferSize;
  auto allocate = [&] {
    for (OMX_U32 i = 0; i < in.nBufferCountActual; ++i) {
      OMX_BUFFERHEADERTYPE* h = nullptr;
      if (!check(comp()->AllocateBuffer(handle_, &h, kInputPort, this, in.nBufferSize),
                 "allocating an input buffer"))
        return false;
      if (h == nullptr) return fail("allocating an input buffer gave no header");
      in_all_.push_back(h);
      in_free_.push_back(h);
    }
    return allocate_outputs();
  };
  if (!set_state(OMX_StateIdle, allocate, "Loaded to Idle")) return false;
  if (!set_state(OMX_StateExecuting, nullptr, "Idle to Executing")) return false;
  // The outputs allocated on the way to Idle have sat in out_held_ until now; without this call
  // the component would have nowhere to put a picture.
  return give_outputs();
}

// Sending also drives the output side: the pump delivers every queued picture before it reports a
// free input buffer, so the sink can run inside this call.
bool omx_decoder::send(const uint8_t* data, size_t length, int64_t timestamp, uint32_t flags) {
  if (!pump_until([&] { return !in_free_.empty() || !emptied_.empty(); }, "a free input buffer"))
    return false;
  {
    // Collects headers that came back after the pump let go of the lock.
    std::lock_guard<std::mutex> guard(lock_);
    while (!emptied_.empty()) {
      in_free_.push_back(emptied_.front());
      emptied_.pop_front();
    }
  }
  OMX_BUFFERHEADERTYPE* h = in_free_.front();
  // Checked before the header is taken off the list, so an oversized frame costs no input buffer.
  if (length > h->nAllocLen)
    return fail("a frame of " + std::to_string(length) + " bytes exceeds the input buffers (" +
                std::to_string(h->nAllocLen) + " bytes)");
  in_free_.pop_front();
  // finish() passes a null pointer with length 0, which memcpy must not be given.
  if (length > 0) std::memcpy(h->pBuffer, data, length);
  h->nOffset = 0;
  h->nFilledLen = static_cast<OMX_U32>(length);
  h->nTimeStamp = timestamp;
  h->nFlags = flags;
  if (!check(comp()->EmptyThisBuffer(handle_, h), "EmptyThisBuffer")) {
    in_free_.push_front(h);
    return false;
  }
  return true;
}

// The record points at the caller's bytes, and the cast is there only because its pointer member
// is not const.
bool omx_decoder::set_codec_config(const uint8_t* data, size_t length) {
  OMX_VEXA_VIDEO_CODEC_CONFIG record{};
  record.nDataSize = static_cast<OMX_U32>(length);
  record.pData = const_cast<OMX_U8*>(data);
  return check(comp()->SetConfig(handle_, vexa_index_arg(OMX_VexaIndexVideoCodecConfig), &record),
               "giving the codec configuration");
}

bool omx_decoder::send_bytes(const uint8_t* data, size_t length, size_t chunk, int64_t timestamp,
                             uint32_t flags) {
  // The smaller of the caller's chunk and the port's buffer size, and at least 1 so that the loop
  // always advances. With a chunk of 65536 and 32768-byte buffers, 70000 bytes go out as 32768,
  // 32768 and 4464.
  const size_t piece = std::max<size_t>(1, std::min(chunk, in_size_ != 0 ? in_size_ : chunk));
  size_t at = 0;
  // A do-while, so that zero bytes still send one empty buffer carrying the flags. Otherwise the
  // flags go on the last piece alone, since an end-of-frame mark on an earlier one would split the
  // frame; the timestamp is the same on all.
  do {
    const size_t n = std::min(piece, length - at);
    if (!send(data + at, n, timestamp, at + n == length ? flags : 0)) return false;
    at += n;
  } while (at < length);
  return true;
}

bool omx_decoder::finish(int64_t timestamp) {
  // End of stream travels on an empty input buffer, behind all the data sent before it.
  if (!send(nullptr, 0, timestamp, OMX_BUFFERFLAG_EOS)) return false;
  return pump_until([&] { return eos_buffers_ > 0 && eos_events_ > 0; }, "the end of stream");
}

bool omx_decoder::flush() {
  // Without the hold, deliver() would hand each returned output straight back and the count below
  // might never be reached.
  hold_outputs_ = true;
  bool ok = check(comp()->SendCommand(handle_, OMX_CommandFlush, OMX_ALL, nullptr), "flush") &&
            wait_command(OMX_CommandFlush, kInputPort, "the input flush") &&
            wait_command(OMX_CommandFlush, kOutputPort, "the output flush") &&
            pump_until([&] { return in_free_.size() + emptied_.size() == in_all_.size() &&
                                    out_held_.size() + filled_.size() == out_all_.size(); },
                       "every buffer back after the flush");
  hold_outputs_ = false;
  return ok && give_outputs();
}

bool omx_decoder::pause() { return set_state(OMX_StatePause, nullptr, "Executing to Pause"); }

bool omx_decoder::resume() { return set_state(OMX_StateExecuting, nullptr, "Pause to Executing"); }

bool omx_decoder::stop() {
  // Outputs must stay with the client from here on, as they are about to be freed.
  hold_outputs_ = true;
  if (!set_state(OMX_StateIdle, nullptr, "Executing to Idle")) return false;
  // The component gives every buffer back before it reports Idle, and both reach this
  // thread in that order.
  if (in_free_.size() != in_all_.size() || out_held_.size() != out_all_.size())
    return fail("Idle reached with " + std::to_string(in_all_.size() - in_free_.size()) +
                " input and " + std::to_string(out_all_.size() - out_held_.size()) +
                " output buffers still with the component");
  // Runs between the command for Loaded and its completion, which the component reports only when
  // both ports have lost all their buffers.
  auto release = [&] {
    for (auto* h : in_all_)
      if (!check(comp()->FreeBuffer(handle_, kInputPort, h), "freeing an input buffer")) return false;
    in_all_.clear();
    in_free_.clear();
    return free_outputs();
  };
  bool ok = set_state(OMX_StateLoaded, release, "Idle to Loaded");
  hold_outputs_ = false;
  return ok;
}

// Call stop() first: it frees the buffers, while the clears here only drop pointers. The handle is
// nulled before the result is checked, so a failed close is not repeated by the destructor, and a
// second call returns true.
bool omx_decoder::close() {
  if (handle_ == nullptr) return true;
  OMX_ERRORTYPE err = OMX_FreeHandle(handle_);
  handle_ = nullptr;
  in_all_.clear();
  out_all_.clear();
  return check(err, "freeing the component");
}

// The component tells the client the stream's settings changed; the client disables the
// output port, frees every output buffer as it comes back, and enables the port again with
// buffers of the new size.
bool omx_decoder::reconfigure() {
  // Makes returned outputs gather in out_held_ and keeps the nested pumps from starting another
  // reconfiguration.
  hold_outputs_ = true;
  if (!check(comp()->SendCommand(handle_, OMX_CommandPortDisable, kOutputPort, nullptr),
             "disabling the output port"))
    return false;
  bool disabled = false;
  // The disable completes only after every output buffer is freed, so each turn frees what is held
  // and then waits for more headers or for the completion. Both conditions must hold before the
  // port can be enabled again.
  while (!disabled || !out_all_.empty()) {
    if (!free_outputs()) return false;
    if (!pump_until([&] {
          // Taking the event removes it from the queue, so `disabled` remembers it for later
          // turns.
          if (!disabled) disabled = take_event(OMX_EventCmdComplete, OMX_CommandPortDisable, kOutputPort);
          return !out_held_.empty() || (disabled && out_all_.empty());
        }, "the output port disable"))
      return false;
  }
  if (!check(comp()->SendCommand(handle_, OMX_CommandPortEnable, kOutputPort, nullptr),
             "enabling the output port"))
    return false;
  // Allocation has to come between the enable command and the wait, because the port counts as
  // enabled only once it has its buffers. The new format_ is read here too, after the last old
  // picture has been delivered.
  if (!allocate_outputs()) return false;
  if (!wait_command(OMX_CommandPortEnable, kOutputPort, "the output port enable")) return false;
  hold_outputs_ = false;
  ++reconfigurations_;
  return give_outputs();
}

}  // namespace harlow::tools
