// Pan-scan pool under arbitrary sequences of SEI records, keys, lookups and resets: the lists
// must stay consistent after every operation, and what a lookup returns must cover its timestamp.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bitstream/panscan_handler.h"
#include "tests/bitstream/panscan_invariants.h"

namespace {

constexpr OMX_TICKS k_missing = INT64_MAX;  // the largest value: no timestamp

void fail(const std::string& what) {
  std::fprintf(stderr, "panscan pool: %s\n", what.c_str());
  std::abort();
}

// Timestamps from a small range so that keys and lookups meet, plus the edges.
OMX_TICKS timestamp_of(uint8_t b) {
  if (b == 0xFF) return k_missing;
  if (b == 0xFE) return INT64_MIN;
  return static_cast<OMX_TICKS>(b) * 1000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  panscan_handler pool;
  if (!pool.initialize(10)) return 0;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const uint8_t op = next();
    switch (op % 5) {
      case 0:
      case 1: {  // a pan-scan SEI (or, with count 0, the mark of a new SPS)
        panscan_record* rec = pool.get_free();
        const uint8_t arg = next();
        if (!rec) break;
        if (rec->rect_id != PANSCAN_RECT_NONE || rec->start_ts != k_missing ||
            rec->end_ts != k_missing || rec->active) {
          fail("record handed out without its set-up");
        }
        const uint32_t count = arg % 4;
        if (count) {
          rec->rect_id = arg;
          rec->count = count;
          for (uint32_t r = 0; r < count; ++r) rec->left[r] = static_cast<int32_t>(arg + r);
        }
        rec->repetition = (arg >> 4) % 5;
        break;
      }
      case 2:
        pool.update_last(timestamp_of(next()));
        break;
      case 3: {
        const OMX_TICKS ts = timestamp_of(next());
        const panscan_record* rec = pool.get_populated(ts);
        if (rec) {
          if (rec < pool.pool() || rec >= pool.pool() + pool.pool_size()) fail("lookup outside the pool");
          if (rec->start_ts == k_missing) fail("unkeyed record matched");
          if (rec->start_ts > ts || rec->end_ts <= ts) fail("match does not cover the timestamp");
          if (!rec->active) fail("match not marked active");
        }
        break;
      }
      default:
        pool.reset();
        if (pool.populated_head()) fail("reset left records in use");
        break;
    }
    const std::string error = check_panscan_invariants(pool);
    if (!error.empty()) fail(error);
  }
  return 0;
}
