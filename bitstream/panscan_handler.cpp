/*
 * Threads one array of records onto two linked lists, in use (oldest first) and free. get_free
 * puts an unkeyed record at the in-use tail, update_last keys it and closes its predecessor, and
 * get_populated walks from the head, releasing what has expired. At most one in-use record is
 * unkeyed, and it sits at the tail; get_free and get_populated both depend on that.
 */
#include "bitstream/panscan_handler.h"

#include <cstring>
#include <new>

#include "bitstream/log_tag.h"
#include "platform/log.h"

panscan_handler::panscan_handler() = default;

panscan_handler::~panscan_handler() = default;

bool panscan_handler::initialize(int count) {
  if (m_pool) {
    __android_log_print(ANDROID_LOG_ERROR, k_bitstream_log_tag,
                        "ERROR: Old panscan memory must be freed to allocate new");
    return false;
  }
  if (count <= 0) return false;
  const size_t n = static_cast<size_t>(count);
  if (n > SIZE_MAX / sizeof(panscan_record)) return false;
  std::unique_ptr<panscan_record[]> pool(new (std::nothrow) panscan_record[n]);
  if (!pool) return false;
  std::memset(static_cast<void*>(pool.get()), 0, n * sizeof(panscan_record));
  m_pool = std::move(pool);
  m_pool_size = n;
  m_populated_head = m_populated_tail = nullptr;
  m_free_head = m_free_tail = nullptr;
  for (size_t i = 0; i < n; ++i) append(&m_pool[i], m_free_head, m_free_tail);
  return true;
}

panscan_record* panscan_handler::get_free() {
  panscan_record* rec = nullptr;
  // Taking the unkeyed tail again keeps a second unkeyed record out of the list.
  if (m_populated_tail && m_populated_tail->start_ts == k_missing_ts) {
    rec = m_populated_tail;
    unlink(rec, m_populated_head, m_populated_tail);
  } else if (m_free_head) {
    rec = m_free_head;
    unlink(rec, m_free_head, m_free_tail);
  } else {
    return nullptr;
  }
  rec->rect_id = PANSCAN_RECT_NONE;
  rec->start_ts = k_missing_ts;
  rec->end_ts = k_missing_ts;
  rec->active = 0;
  append(rec, m_populated_head, m_populated_tail);
  return rec;
}

panscan_record* panscan_handler::get_populated(OMX_TICKS ts) {
  panscan_record* rec = m_populated_head;
  while (rec) {
    // Only the newest record can be unkeyed; it belongs to an access unit still being assembled,
    // so no decoded picture can be covered by it yet.
    if (rec->start_ts == k_missing_ts) return nullptr;
    if (rec->start_ts > ts) {
      if (!rec->active) return nullptr;
      // Pictures may leave the decoder in another order than their timestamps were keyed.
      rec->start_ts = ts;
    }
    // A missing end is the largest int64, so an open record covers every smaller ts; a record
    // whose end equals ts has expired.
    if (rec->end_ts > ts) break;
    panscan_record* const newer = rec->next;
    release(rec);
    rec = newer;
  }
  if (!rec) return nullptr;
  rec->active = 1;
  // Repetition 4 drops to 2, then 0, and the third match releases the record; 5 drops to 3, then
  // 1, and stays there.
  if (rec->repetition == 0) {
    release(rec);
  } else if (rec->repetition >= 2) {
    rec->repetition -= 2;
  }
  return rec;
}

void panscan_handler::update_last(OMX_TICKS ts) {
  panscan_record* const newest = m_populated_tail;
  if (!newest || newest->start_ts != k_missing_ts) return;
  newest->start_ts = ts;
  panscan_record* const older = newest->prev;
  if (!older) return;
  // Cannot hold for a missing ts, as no int64 is larger: the older record then keeps its end, but
  // with repetition 0 its next match is its last.
  if (older->end_ts > ts) {
    older->end_ts = ts;
  } else if (ts == k_missing_ts) {
    older->repetition = 0;
  }
}

void panscan_handler::reset() {
  while (m_populated_head) release(m_populated_head);
}

void panscan_handler::unlink(panscan_record* rec, panscan_record*& head, panscan_record*& tail) {
  if (rec->prev) {
    rec->prev->next = rec->next;
  } else {
    head = rec->next;
  }
  if (rec->next) {
    rec->next->prev = rec->prev;
  } else {
    tail = rec->prev;
  }
  rec->next = nullptr;
  rec->prev = nullptr;
}

void panscan_handler::append(panscan_record* rec, panscan_record*& head, panscan_record*& tail) {
  rec->next = nullptr;
  rec->prev = tail;
  if (tail) {
    tail->next = rec;
  } else {
    head = rec;
  }
  tail = rec;
}

// Only the links change, so get_populated can still return the record's data; at the tail it is
// reused after all other free records.
void panscan_handler::release(panscan_record* rec) {
  unlink(rec, m_populated_head, m_populated_tail);
  append(rec, m_free_head, m_free_tail);
}
