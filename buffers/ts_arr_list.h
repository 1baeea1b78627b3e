// Input timestamps still waiting for their picture, kept only for the debug check that compares
// each decoded picture's timestamp with the smallest one pending.
#ifndef HARLOW_BUFFERS_TS_ARR_LIST_H
#define HARLOW_BUFFERS_TS_ARR_LIST_H

#include <cstdint>

#include "component/annotated_mutex.h"

namespace harlow {

// Every operation takes the table's own lock: the message thread inserts and resets, the
// driver-event thread pops and a client thread resets at deinit.
class ts_arr_list {
 public:
  // Slots in the table.
  static constexpr int k_slots = 32;

  // Every slot free.
  ts_arr_list();

  ts_arr_list(const ts_arr_list&) = delete;
  ts_arr_list& operator=(const ts_arr_list&) = delete;

  // Records one pending timestamp in the free slot with the lowest index; false, nothing
  // stored, when no slot is free.
  bool insert_ts(long long timestamp);
  // Takes the smallest pending timestamp out into `timestamp` (on a tie the lowest slot); false,
  // `timestamp` set to 0, when none is pending.
  bool pop_min_ts(long long& timestamp);
  // Frees every slot; always true.
  bool reset_ts_list();

 private:
  struct ts_entry {
    long long timestamp;  // microseconds
    bool valid;           // slot holds a pending timestamp
  };
  // Guards m_ts_entries. The innermost lock: callers may hold the component's (a framer step
  // sends input under m_framer_lock), and nothing is taken under it. clang's lock-order check
  // cannot place it among the component's locks, which belong to another object.
  Mutex m_lock;
  ts_entry m_ts_entries[k_slots] GUARDED_BY(m_lock);  // slots
};

}  // namespace harlow

#endif  // HARLOW_BUFFERS_TS_ARR_LIST_H
