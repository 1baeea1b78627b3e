/*
 * Holds the process-wide state through which the tests and the fake components talk to each other.
 * Components append records and ask for their answers; tests set those answers, clear the journal,
 * drive the core and read back a copy. One mutex guards the records, while results, live count and
 * serials are independent atomics.
 */
#include "fake_journal.h"

#include <atomic>
#include <mutex>

namespace fake {
namespace {

std::mutex g_lock;
std::vector<call_record> g_journal;  // guarded by g_lock
std::atomic<int> g_init_result{OMX_ErrorNone};
std::atomic<int> g_deinit_result{OMX_ErrorNone};
std::atomic<int> g_live{0};
std::atomic<unsigned> g_serial{0};

}  // namespace

void record(call_record r) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_journal.push_back(std::move(r));
}

std::vector<call_record> journal() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_journal;
}

// Serials keep counting after a clear, so numbers from earlier objects are not reused.
void clear_journal() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_journal.clear();
}

std::vector<std::string> ops_of(unsigned serial) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<std::string> ops;
  for (const call_record& r : g_journal) {
    if (r.serial == serial) ops.push_back(r.op);
  }
  return ops;
}

void set_init_result(OMX_ERRORTYPE result) { g_init_result = static_cast<int>(result); }
OMX_ERRORTYPE init_result() { return static_cast<OMX_ERRORTYPE>(g_init_result.load()); }

void set_deinit_result(OMX_ERRORTYPE result) { g_deinit_result = static_cast<int>(result); }
OMX_ERRORTYPE deinit_result() { return static_cast<OMX_ERRORTYPE>(g_deinit_result.load()); }

unsigned next_serial() { return ++g_serial; }

int live_objects() { return g_live.load(); }
void object_made() { ++g_live; }
void object_gone() { --g_live; }

}  // namespace fake
