// Consistency check of a panscan_handler's two lists, shared by its tests and its fuzz target.
#ifndef HARLOW_TESTS_BITSTREAM_PANSCAN_INVARIANTS_H
#define HARLOW_TESTS_BITSTREAM_PANSCAN_INVARIANTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "bitstream/panscan_handler.h"

// Counts of the two lists, valid when the check passed.
struct panscan_lists {
  size_t in_use = 0;
  size_t free = 0;
};

// Walks one list from `head`, checking that every link points into the pool, that each record is
// seen once over both lists, that prev mirrors next and that the walk ends at `tail`. Appends
// what is wrong to `error`.
inline size_t walk_panscan_list(const panscan_handler& pool, const panscan_record* head,
                                const panscan_record* tail, const char* name,
                                std::vector<int>& seen, std::string& error) {
  const panscan_record* const base = pool.pool();
  const size_t n = pool.pool_size();
  size_t count = 0;
  const panscan_record* prev = nullptr;
  for (const panscan_record* r = head; r; r = r->next) {
    if (r < base || r >= base + n) {
      error += std::string(name) + ": link outside the pool; ";
      return count;
    }
    const size_t i = static_cast<size_t>(r - base);
    if (seen[i]++) {
      error += std::string(name) + ": record " + std::to_string(i) + " listed twice; ";
      return count;
    }
    if (r->prev != prev) error += std::string(name) + ": prev link of " + std::to_string(i) + " wrong; ";
    prev = r;
    ++count;
  }
  if (prev != tail) error += std::string(name) + ": tail is not the last record; ";
  return count;
}

// Empty string when the pool is consistent: every record in exactly one list, links mirrored,
// ends right, and only the newest record in use may be unkeyed.
inline std::string check_panscan_invariants(const panscan_handler& pool, panscan_lists* lists = nullptr) {
  std::string error;
  std::vector<int> seen(pool.pool_size(), 0);
  panscan_lists l;
  l.in_use = walk_panscan_list(pool, pool.populated_head(), pool.populated_tail(), "in use", seen, error);
  l.free = walk_panscan_list(pool, pool.free_head(), pool.free_tail(), "free", seen, error);
  if (!error.empty()) return error;
  if (l.in_use + l.free != pool.pool_size()) error += "a record is in no list; ";
  for (const panscan_record* r = pool.populated_head(); r; r = r->next) {
    if (r->next && r->start_ts == INT64_MAX) error += "unkeyed record is not the newest; ";
  }
  if (lists) *lists = l;
  return error;
}

#endif  // HARLOW_TESTS_BITSTREAM_PANSCAN_INVARIANTS_H
