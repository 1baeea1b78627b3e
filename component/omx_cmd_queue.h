// A fixed ring of events for the component's queues. It has no lock of its own: each ring's
// guard is written beside it in omx_vdec.h (m_lock for the three event rings, m_framer_lock
// for the framer's two input-header rings).
#ifndef HARLOW_COMPONENT_OMX_CMD_QUEUE_H
#define HARLOW_COMPONENT_OMX_CMD_QUEUE_H

#include <cstdint>

namespace harlow {

class omx_cmd_queue {
 public:
  // Slots in the ring.
  static constexpr uint32_t k_capacity = 100;

  // One event: two pointer-wide words (often a header pointer and a driver status) and its id.
  struct entry {
    uintptr_t param1;
    uintptr_t param2;
    uintptr_t id;
  };

  // Starts empty with every slot zeroed.
  omx_cmd_queue();

  omx_cmd_queue(const omx_cmd_queue&) = delete;
  omx_cmd_queue& operator=(const omx_cmd_queue&) = delete;

  // Appends one entry. When the ring is full, logs the full-ring message, leaves the ring as it
  // was and returns false.
  bool insert_entry(uintptr_t param1, uintptr_t param2, uintptr_t id);
  // Removes the oldest entry into the three outputs. Returns false, outputs untouched, when the
  // ring is empty.
  bool pop_entry(uintptr_t* param1, uintptr_t* param2, uintptr_t* id);
  // The id of the oldest entry; the caller makes sure the ring is not empty.
  uintptr_t get_q_msg_type() const;
  // Drops every entry: read index, write index and count back to 0.
  void clear();

  // Entries held, 0 to k_capacity.
  uint32_t size() const { return m_size; }

 private:
  // Invariant: m_size entries lie at m_read, m_read + 1, ... modulo k_capacity, and
  // m_write == (m_read + m_size) % k_capacity.
  entry m_q[k_capacity];  // the slots
  uint32_t m_read;        // index of the oldest entry
  uint32_t m_write;       // index of the slot the next entry goes to
  uint32_t m_size;        // entries held
};

}  // namespace harlow

#endif  // HARLOW_COMPONENT_OMX_CMD_QUEUE_H
