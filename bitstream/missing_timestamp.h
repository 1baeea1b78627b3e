// The timestamp value that stands for "no timestamp", shared by the stream parser, the pan-scan
// pool, the framer and the output timing.
#ifndef HARLOW_BITSTREAM_MISSING_TIMESTAMP_H
#define HARLOW_BITSTREAM_MISSING_TIMESTAMP_H

#include <cstdint>

// Timestamps are signed 64-bit microseconds; the largest value marks one as missing.
inline constexpr int64_t k_missing_ts = INT64_MAX;

#endif  // HARLOW_BITSTREAM_MISSING_TIMESTAMP_H
