/*
 * Keeps pending timestamps unsorted in a fixed table whose valid flags mark the used slots, so
 * insert and pop each scan it under the lock.
 */
#include "buffers/ts_arr_list.h"

namespace harlow {

ts_arr_list::ts_arr_list() { reset_ts_list(); }

bool ts_arr_list::insert_ts(long long timestamp) {
  MutexLock lock(m_lock);
  for (ts_entry& e : m_ts_entries) {
    if (!e.valid) {
      e = ts_entry{timestamp, true};
      return true;
    }
  }
  return false;
}

bool ts_arr_list::pop_min_ts(long long& timestamp) {
  MutexLock lock(m_lock);
  ts_entry* min = nullptr;
  // With 40, 20, 20 in slots 0 to 2, slot 1 goes first and slot 2 on the next pop.
  for (ts_entry& e : m_ts_entries) {
    // Strictly smaller only: the lowest slot wins a tie.
    if (e.valid && (min == nullptr || e.timestamp < min->timestamp)) min = &e;
  }
  if (min == nullptr) {
    timestamp = 0;
    return false;
  }
  timestamp = min->timestamp;
  min->valid = false;
  return true;
}

bool ts_arr_list::reset_ts_list() {
  MutexLock lock(m_lock);
  for (ts_entry& e : m_ts_entries) e = ts_entry{0, false};
  return true;
}

}  // namespace harlow
