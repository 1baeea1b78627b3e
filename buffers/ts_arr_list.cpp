#include "buffers/ts_arr_list.h"

namespace harlow {

ts_arr_list::ts_arr_list() { reset_ts_list(); }

// The debug table is not kept yet: nothing is recorded, so nothing is ever pending.
bool ts_arr_list::insert_ts(long long) { return false; }

bool ts_arr_list::pop_min_ts(long long&) { return false; }

bool ts_arr_list::reset_ts_list() {
  for (ts_entry& e : m_ts_entries) e = ts_entry{0, false};
  return true;
}

}  // namespace harlow
