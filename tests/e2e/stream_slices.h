// Input for the end-to-end tests that cut a stream at random: a seeded source of input buffer
// contents in either input mode.
#ifndef HARLOW_TESTS_E2E_STREAM_SLICES_H
#define HARLOW_TESTS_E2E_STREAM_SLICES_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/e2e/hostile_client.h"

namespace hostile {

// The next buffer's bytes. In the default mode a slice of an endless stream of pictures (each
// opening with its start code), cut anywhere: empty and one-byte slices come often, the rest
// are up to `max_bytes` long, so one buffer may hold a piece of a picture or many pictures.
// In frame mode one whole frame per buffer, of varying length, or now and then an empty
// buffer. Deterministic for a seed.
class stream_slices {
 public:
  stream_slices(bool avc, bool frame_mode, uint32_t seed, size_t max_bytes = 4096)
      : avc_(avc), frame_mode_(frame_mode), max_bytes_(max_bytes), rng_(seed) {}

  std::vector<uint8_t> next() {
    const uint32_t kind = pick(10);
    if (kind == 0) return {};
    if (frame_mode_) return frame(pictures_++ + pick(64));
    const size_t length = kind == 1 ? 1 : 2 + pick(static_cast<uint32_t>(max_bytes_ - 1));
    while (pending_.size() < length) {
      const std::vector<uint8_t> p = picture(avc_, pictures_++);
      pending_.insert(pending_.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> slice(pending_.begin(), pending_.begin() + static_cast<long>(length));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(length));
    return slice;
  }

  // A number below `n`.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

 private:
  bool avc_;
  bool frame_mode_;
  size_t max_bytes_;
  std::mt19937 rng_;
  size_t pictures_ = 0;
  std::vector<uint8_t> pending_;  // stream bytes cut but not handed out yet
};

}  // namespace hostile

#endif  // HARLOW_TESTS_E2E_STREAM_SLICES_H
