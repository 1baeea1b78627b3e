// The table of pending input timestamps behind the debug timestamp check.
#include "buffers/ts_arr_list.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using harlow::ts_arr_list;

TEST(TsArrList, PopsTheSmallestAndReusesTheLowestFreeSlot) {
  ts_arr_list list;
  ASSERT_TRUE(list.insert_ts(5));
  ASSERT_TRUE(list.insert_ts(3));
  ASSERT_TRUE(list.insert_ts(3));
  long long ts = -1;
  // Slot 1 wins the tie: slots 0 (5) and 2 (3) stay.
  ASSERT_TRUE(list.pop_min_ts(ts));
  EXPECT_EQ(ts, 3);
  // The freed slot is the lowest free one: 1 goes there, and a later pop finds it before the 3
  // of slot 2 only because it is smaller.
  ASSERT_TRUE(list.insert_ts(1));
  std::vector<long long> order;
  while (list.pop_min_ts(ts)) order.push_back(ts);
  EXPECT_EQ(order, (std::vector<long long>{1, 3, 5}));
  ts = 99;
  EXPECT_FALSE(list.pop_min_ts(ts));
  EXPECT_EQ(ts, 0);
}

TEST(TsArrList, NegativeAndLargestValuesOrderAsSigned) {
  ts_arr_list list;
  for (long long v : {0LL, -7LL, 0x7FFFFFFFFFFFFFFFLL, -0x7FFFFFFFFFFFFFFFLL - 1}) {
    ASSERT_TRUE(list.insert_ts(v));
  }
  long long ts = 0;
  std::vector<long long> order;
  while (list.pop_min_ts(ts)) order.push_back(ts);
  EXPECT_EQ(order,
            (std::vector<long long>{-0x7FFFFFFFFFFFFFFFLL - 1, -7, 0, 0x7FFFFFFFFFFFFFFFLL}));
}

TEST(TsArrList, AFullTableDropsAndAResetEmptiesIt) {
  ts_arr_list list;
  for (int i = 0; i < ts_arr_list::k_slots; ++i) ASSERT_TRUE(list.insert_ts(100 + i));
  EXPECT_FALSE(list.insert_ts(1));
  long long ts = 0;
  ASSERT_TRUE(list.pop_min_ts(ts));
  EXPECT_EQ(ts, 100);  // the dropped 1 was never stored
  EXPECT_TRUE(list.insert_ts(1));
  EXPECT_TRUE(list.reset_ts_list());
  EXPECT_FALSE(list.pop_min_ts(ts));
  for (int i = 0; i < ts_arr_list::k_slots; ++i) EXPECT_TRUE(list.insert_ts(i));
}

// Inserts on one thread, pops on another, resets on a third: every pop returns a value that was
// inserted, and the table ends consistent.
TEST(TsArrList, ThreeThreadsShareTheTable) {
  ts_arr_list list;
  constexpr int k_rounds = 5000;
  std::thread inserter([&] {
    for (int i = 0; i < k_rounds; ++i) (void)list.insert_ts(1000 + i % 32);
  });
  int bad = 0;
  std::thread popper([&] {
    long long ts = 0;
    for (int i = 0; i < k_rounds; ++i) {
      if (list.pop_min_ts(ts) && (ts < 1000 || ts >= 1032)) ++bad;
    }
  });
  for (int i = 0; i < 100; ++i) list.reset_ts_list();
  inserter.join();
  popper.join();
  EXPECT_EQ(bad, 0);
  list.reset_ts_list();
  for (int i = 0; i < ts_arr_list::k_slots; ++i) EXPECT_TRUE(list.insert_ts(i));
  EXPECT_FALSE(list.insert_ts(0));
}

}  // namespace
