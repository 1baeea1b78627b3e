// The test handle of one emulated decoder instance.
#include <algorithm>

#include "emulator/decoder_state.h"
#include "emulator/registry.h"

namespace harlow::emu {

// Gives a test its grip on one decoder instance: it can read state, hold back or inject messages,
// raise stream events, break waits and sleep until a condition holds. The handle and the worker
// thread share one state under one mutex. Stream events are queued as commands, so they take their
// turn behind requests already queued, while gate and interrupt calls act at once and wake
// sleepers through the changed condition. Closing the last descriptor ends the worker and drops
// its queued work and buffers; destruction ends a worker still running.
decoder::decoder(std::unique_ptr<state> s) : s_(std::move(s)) {}

// The lock is released before the join: the worker needs this mutex to wake up and see shutdown,
// so joining inside the braces would deadlock.
decoder::~decoder() {
  {
    std::lock_guard<std::mutex> g(s_->lock);
    s_->shutdown = true;
    s_->work.notify_all();
  }
  // Not joinable when close_fd has already joined the worker or none was started.
  if (s_->worker.joinable()) s_->worker.join();
}

void decoder::state::add_fd(int fd) {
  std::lock_guard<std::mutex> g(lock);
  fds.push_back(fd);
}

// With descriptors 5 and 6 open, closing 5 only shortens the list; closing 6 then tears the
// instance down. The closed flag makes the teardown run once.
void decoder::state::close_fd(int fd) {
  std::unique_lock<std::mutex> g(lock);
  fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
  if (!fds.empty() || closed) return;
  closed = true;
  if (readers > 0)
    detail::add_violation(fd, 0, "close: the last descriptor closed while GET_NEXT_MSG waits");
  shutdown = true;
  work.notify_all();
  changed.notify_all();
  // Joining with the mutex held would keep the worker from ever seeing shutdown. The thread id
  // check covers a call made on the worker itself, since a thread cannot join itself.
  g.unlock();
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  g.lock();
  // The kernel forgets what a closed file held: no message will bring these back.
  inputs.clear();
  outputs.clear();
  ready.clear();
  commands.clear();
  buffers.clear();
  engine.reset();
}

// Caller holds lock, and keeps it while using the iterator. A null alloc matches nothing, so
// callers may pass the result of a failed pmem lookup and test only for end().
std::map<uint64_t, registered_buffer>::iterator decoder::state::find_buffer(
    uint32_t type, const std::shared_ptr<pmem_allocation>& alloc, uint32_t offset) {
  if (!alloc) return buffers.end();
  for (auto it = buffers.begin(); it != buffers.end(); ++it)
    if (it->second.type == type && it->second.alloc == alloc && it->second.offset == offset)
      return it;
  return buffers.end();
}

size_t decoder::state::registered_on(uint32_t port) const {
  size_t n = 0;
  for (const auto& b : buffers) n += b.second.type == port;
  return n;
}

uint64_t decoder::id() const { return s_->id; }

// The guard lives until the return value has been built, so each getter hands out a copy taken
// under the lock. It expands to two statements and must be the whole function body.
#define HARLOW_EMU_GET(expr)                      \
  std::lock_guard<std::mutex> g(s_->lock);        \
  return expr

bool decoder::closed() const { HARLOW_EMU_GET(s_->closed); }
std::vector<int> decoder::fds() const { HARLOW_EMU_GET(s_->fds); }
uint32_t decoder::codec() const { HARLOW_EMU_GET(s_->codec); }
uint32_t decoder::output_format() const { HARLOW_EMU_GET(s_->output_format); }
uint32_t decoder::extradata() const { HARLOW_EMU_GET(s_->extradata); }
uint32_t decoder::picture_order() const { HARLOW_EMU_GET(s_->picture_order); }
vdec_framerate decoder::frame_rate() const { HARLOW_EMU_GET(s_->frame_rate); }
// Any nonzero port means output, which also keeps the index into the two-element accepted array in
// range.
vdec_allocatorproperty decoder::requirement(uint32_t port) const {
  HARLOW_EMU_GET(s_->requirement(port ? 1 : 0));
}
vdec_allocatorproperty decoder::accepted(uint32_t port) const {
  HARLOW_EMU_GET(s_->accepted[port ? 1 : 0]);
}
picture_geometry decoder::geometry() const { HARLOW_EMU_GET(s_->geometry); }
uint32_t decoder::interlace() const { HARLOW_EMU_GET(s_->interlace); }
bool decoder::started() const { HARLOW_EMU_GET(s_->started); }
bool decoder::paused() const { HARLOW_EMU_GET(s_->paused); }
bool decoder::stalled() const { HARLOW_EMU_GET(s_->stalled); }
bool decoder::messages_stopped() const { HARLOW_EMU_GET(s_->stopped); }
uint64_t decoder::frames_decoded() const { HARLOW_EMU_GET(s_->frames); }
std::vector<vdec_msginfo> decoder::produced() const { HARLOW_EMU_GET(s_->produced_log.copy()); }
std::vector<vdec_msginfo> decoder::delivered() const { HARLOW_EMU_GET(s_->delivered_log.copy()); }
std::vector<vdec_msginfo> decoder::held_messages() const {
  std::lock_guard<std::mutex> g(s_->lock);
  return std::vector<vdec_msginfo>(s_->held.begin(), s_->held.end());
}

#undef HARLOW_EMU_GET

size_t decoder::registered(uint32_t port) const {
  std::lock_guard<std::mutex> g(s_->lock);
  return s_->registered_on(port);
}

size_t decoder::held(uint32_t port) const {
  std::lock_guard<std::mutex> g(s_->lock);
  size_t n = 0;
  for (const auto& b : s_->buffers) n += b.second.type == port && b.second.held;
  return n;
}

// Opening the gate moves the held messages to visible in the order they were produced, so readers
// see no reordering.
void decoder::set_gate(bool on) {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->gate = on;
  if (!on) {
    for (auto& m : s_->held) s_->visible.push_back(m);
    s_->held.clear();
    s_->changed.notify_all();
  }
}

// Returns how many messages moved: with 2 held, release(5) gives 2.
size_t decoder::release(size_t n) {
  std::lock_guard<std::mutex> g(s_->lock);
  size_t done = 0;
  for (; done < n && !s_->held.empty(); ++done) {
    s_->visible.push_back(s_->held.front());
    s_->held.pop_front();
  }
  s_->changed.notify_all();
  return done;
}

size_t decoder::release_all() { return release(SIZE_MAX); }

// Lets a test deliver messages out of order: with A, B, C held, index 1 makes B visible and leaves
// A, C.
bool decoder::release_nth(size_t index) {
  std::lock_guard<std::mutex> g(s_->lock);
  if (index >= s_->held.size()) return false;
  s_->visible.push_back(s_->held[index]);
  s_->held.erase(s_->held.begin() + static_cast<std::ptrdiff_t>(index));
  s_->changed.notify_all();
  return true;
}

// Like the other waits here, returns whether the condition held in the end, so false means the
// time ran out.
bool decoder::wait_held(size_t n, timeout t) const {
  std::unique_lock<std::mutex> g(s_->lock);
  return s_->changed.wait_for(g, t, [&] { return s_->held.size() >= n; });
}

void decoder::inject_message(const vdec_msginfo& m) {
  std::lock_guard<std::mutex> g(s_->lock);
  command c;
  c.what = command::raw;
  c.msg = m;
  s_->queue(c);
}

// The new shape shows in queries before the worker reaches the queued command, so work queued
// earlier is still handled ahead of the change itself.
void decoder::change_settings(uint32_t width, uint32_t height, uint32_t interlace) {
  std::lock_guard<std::mutex> g(s_->lock);
  command c;
  c.what = command::settings;
  s_->width = width;
  s_->height = height;
  c.geometry = geometry_for(width, height, s_->output_format);
  c.value = interlace;
  // Queries answer with the new stream at once, as the hardware has parsed it already.
  s_->geometry = c.geometry;
  s_->interlace = interlace;
  s_->queue(c);
}

void decoder::hardware_error(uint32_t status) {
  std::lock_guard<std::mutex> g(s_->lock);
  command c;
  c.what = command::hw_error;
  c.value = status;
  s_->queue(c);
}

// Readers compare the generation with the one they saw on entry, so a thread that calls
// GET_NEXT_MSG after this is unaffected. The count is of threads blocked now; each leaves it only
// after waking and retaking the lock.
size_t decoder::interrupt_waiters(int result) {
  std::lock_guard<std::mutex> g(s_->lock);
  ++s_->interrupt_gen;
  s_->interrupt_result = result;
  s_->changed.notify_all();
  return s_->readers;
}

void decoder::set_nonblocking_get_msg(bool on) {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->nonblocking = on;
}

void decoder::set_picture_types(std::vector<uint32_t> types) {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->cfg.picture_types = std::move(types);
  s_->engine_setup = false;
}

// The records are replaced as a whole, never edited in place. An empty vector still counts as set;
// only clear_driver_records makes the pointer null.
void decoder::set_driver_records(std::vector<uint8_t> records) {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->driver_records = std::make_shared<const std::vector<uint8_t>>(std::move(records));
}

void decoder::clear_driver_records() {
  std::lock_guard<std::mutex> g(s_->lock);
  s_->driver_records.reset();
}

bool decoder::wait_get_msg_blocked(timeout t) const {
  std::unique_lock<std::mutex> g(s_->lock);
  return s_->changed.wait_for(g, t, [&] { return s_->readers > 0; });
}

bool decoder::wait_delivered(size_t n, timeout t) const {
  std::unique_lock<std::mutex> g(s_->lock);
  return s_->changed.wait_for(g, t, [&] { return s_->delivered_log.total() >= n; });
}

bool decoder::wait_produced(size_t n, timeout t) const {
  std::unique_lock<std::mutex> g(s_->lock);
  return s_->changed.wait_for(g, t, [&] { return s_->produced_log.total() >= n; });
}

// Idle means no queued command, none in progress and no step possible; a closed instance counts as
// idle so that waiters do not sit out the timeout.
bool decoder::wait_idle(timeout t) const {
  std::unique_lock<std::mutex> g(s_->lock);
  return s_->changed.wait_for(g, t, [&] {
    return s_->closed || (s_->commands.empty() && !s_->busy && !s_->can_step());
  });
}

}  // namespace harlow::emu
