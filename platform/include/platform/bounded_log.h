// An append-only record that keeps only its newest entries: a long run holds a fixed amount of
// memory, while the count of everything appended since the last clear stays exact (for waits
// and counters that must see every entry). Not thread-safe: its owner's lock guards it.
#ifndef HARLOW_PLATFORM_BOUNDED_LOG_H
#define HARLOW_PLATFORM_BOUNDED_LOG_H

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace harlow {

template <typename T, size_t Limit>
class bounded_log {
  static_assert(Limit > 0, "a bounded log keeps at least one entry");

 public:
  static constexpr size_t limit = Limit;

  // Appends `item`, dropping the oldest kept entry when `Limit` are kept already.
  void push(T item) {
    if (items_.size() == Limit) items_.pop_front();
    items_.push_back(std::move(item));
    ++total_;
  }
  void clear() {
    items_.clear();
    total_ = 0;
  }
  // Entries appended since the last clear, kept or dropped.
  size_t total() const { return total_; }
  // The kept entries, oldest first (the last min(total(), Limit) appended).
  const std::deque<T>& kept() const { return items_; }
  std::vector<T> copy() const { return std::vector<T>(items_.begin(), items_.end()); }

 private:
  std::deque<T> items_;  // newest at the back
  size_t total_ = 0;     // appended since the last clear
};

}  // namespace harlow

#endif  // HARLOW_PLATFORM_BOUNDED_LOG_H
