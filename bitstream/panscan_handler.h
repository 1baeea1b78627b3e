// Pool of pan-scan rectangles keyed by access-unit timestamp.
//
// Pan-scan SEI messages arrive in decoding order, attached to access units that are still being
// assembled; decoded pictures leave the driver in output order and are known only by their
// timestamps. The pool bridges the two: a record is handed out for new pan-scan data (or as the
// mark of a new SPS), keyed with the timestamp of the access unit it belongs to, valid from that
// timestamp up to the key of the next record, found again by output timestamp, and released when
// it has expired or used up its repetition period.
//
// Threads: every operation runs on the message thread (SEI parsing, keying and output lookups all
// happen there), so the pool takes no lock. A record released by a lookup is still returned by that
// lookup; the caller copies it before making any other call on the pool.
#ifndef HARLOW_BITSTREAM_PANSCAN_HANDLER_H
#define HARLOW_BITSTREAM_PANSCAN_HANDLER_H

#include <OMX_Types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bitstream/missing_timestamp.h"

// rect_id of a record that carries no rectangles: cancelled, refused, or the mark of a new SPS.
constexpr uint32_t PANSCAN_RECT_NONE = 0x100;

// Rectangles a record can carry (pan_scan_cnt_minus1 + 1 is at most 3).
constexpr uint32_t PANSCAN_MAX_RECTS = 3;

// One pan-scan SEI message, or the absence of pan-scan windows, with the interval of output
// timestamps it applies to. The SEI reader fills the data fields; the pool owns the rest.
struct panscan_record {
  uint32_t rect_id;                    // pan_scan_rect_id 0..255, or PANSCAN_RECT_NONE
  uint8_t cancel;                      // pan_scan_rect_cancel_flag
  uint32_t count;                      // rectangles carried, 1..PANSCAN_MAX_RECTS when rect_id is an id
  int32_t left[PANSCAN_MAX_RECTS];     // pan_scan_rect_left_offset, 1/16 sample
  int32_t right[PANSCAN_MAX_RECTS];    // pan_scan_rect_right_offset, 1/16 sample
  int32_t top[PANSCAN_MAX_RECTS];      // pan_scan_rect_top_offset, 1/16 sample
  int32_t bottom[PANSCAN_MAX_RECTS];   // pan_scan_rect_bottom_offset, 1/16 sample
  uint32_t repetition;                 // 0 this picture only, 1 until replaced, else uses left x2
  OMX_TICKS start_ts;                  // first output timestamp covered (us); missing until keyed
  OMX_TICKS end_ts;                    // first output timestamp no longer covered (us); missing = open
  uint8_t active;                      // returned by a lookup since it was last handed out
  panscan_record* next;                // newer neighbour in whichever list holds the record
  panscan_record* prev;                // older neighbour in whichever list holds the record
};

class panscan_handler {
 public:
  // Both lists empty and no pool: every operation finds nothing until initialize succeeds.
  panscan_handler();
  // Releases the pool.
  ~panscan_handler();

  panscan_handler(const panscan_handler&) = delete;
  panscan_handler& operator=(const panscan_handler&) = delete;

  // Allocates `count` zero-filled records and puts them on the free list in pool order. Returns
  // false when a pool exists already (logged; the old pool stays), when `count` is not positive,
  // or when the allocation fails.
  bool initialize(int count);

  // Hands out a record for new pan-scan data as the newest record in use: the newest record again
  // when it was never keyed (a second SEI or SPS before the next access-unit timestamp replaces the
  // first), else the oldest free record. The record comes back with rect_id PANSCAN_RECT_NONE,
  // both timestamps missing and active clear; its other data fields keep what they held. Returns
  // null when no record can be had.
  panscan_record* get_free();

  // The record that applies to output timestamp `ts`, or null. Records found expired on the way are
  // released; a match with repetition 0 is released but still returned, one with 2 or more has it
  // lowered by 2. A record that was never keyed never matches.
  panscan_record* get_populated(OMX_TICKS ts);

  // Keys the newest record in use with an access unit's timestamp `ts` and closes the record before
  // it at `ts`. Does nothing when no record is in use or the newest is keyed already.
  void update_last(OMX_TICKS ts);

  // Releases every record in use (an input flush, whose pictures never come out): afterwards all
  // records are free.
  void reset();

  // Inspection of the bookkeeping, for callers that check it. Null or 0 without a pool.
  const panscan_record* populated_head() const { return m_populated_head; }
  const panscan_record* populated_tail() const { return m_populated_tail; }
  const panscan_record* free_head() const { return m_free_head; }
  const panscan_record* free_tail() const { return m_free_tail; }
  const panscan_record* pool() const { return m_pool.get(); }
  size_t pool_size() const { return m_pool_size; }

 private:
  // Unlinks `rec` from the list with the given ends.
  static void unlink(panscan_record* rec, panscan_record*& head, panscan_record*& tail);
  // Appends `rec` as the newest entry of the list with the given ends.
  static void append(panscan_record* rec, panscan_record*& head, panscan_record*& tail);
  // Moves `rec` from the in-use list to the tail of the free list.
  void release(panscan_record* rec);

  panscan_record* m_populated_head = nullptr;  // oldest record in use; message thread only
  panscan_record* m_populated_tail = nullptr;  // newest record in use; message thread only
  panscan_record* m_free_head = nullptr;       // next free record to hand out; message thread only
  panscan_record* m_free_tail = nullptr;       // most recently released record; message thread only
  std::unique_ptr<panscan_record[]> m_pool;    // every record, allocated at once; null = no pool
  size_t m_pool_size = 0;                      // records in m_pool
};

#endif  // HARLOW_BITSTREAM_PANSCAN_HANDLER_H
