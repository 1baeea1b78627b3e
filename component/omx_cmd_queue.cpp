/*
 * Keeps entries in arrival order by moving two indices round a fixed array, so an insert or a pop
 * copies one entry and shifts none.
 */
#include "component/omx_cmd_queue.h"

#include <cstring>

#include "component/vdec_log.h"

namespace harlow {

omx_cmd_queue::omx_cmd_queue() : m_read(0), m_write(0), m_size(0) {
  std::memset(m_q, 0, sizeof(m_q));
}

bool omx_cmd_queue::insert_entry(uintptr_t param1, uintptr_t param2, uintptr_t id) {
  // m_read equals m_write both when empty and when full; only the count tells them apart.
  if (m_size >= k_capacity) {
    VDEC_LOG("ERROR: %s()::Command Queue Full\n",
             "bool omx_vdec::omx_cmd_queue::insert_entry(unsigned int, unsigned int, unsigned int)");
    return false;
  }
  m_q[m_write] = entry{param1, param2, id};
  m_write = (m_write + 1) % k_capacity;
  ++m_size;
  return true;
}

bool omx_cmd_queue::pop_entry(uintptr_t* param1, uintptr_t* param2, uintptr_t* id) {
  if (m_size == 0) return false;
  const entry& e = m_q[m_read];
  *param1 = e.param1;
  *param2 = e.param2;
  *id = e.id;
  // Wraps after the last slot: (99 + 1) % 100 is 0.
  m_read = (m_read + 1) % k_capacity;
  --m_size;
  return true;
}

uintptr_t omx_cmd_queue::get_q_msg_type() const { return m_q[m_read].id; }

void omx_cmd_queue::clear() {
  // Old words stay in the slots; the zero count keeps pop_entry from them.
  m_read = 0;
  m_write = 0;
  m_size = 0;
}

}  // namespace harlow
