/*
 * Checks a panscan record pool by running scripted call sequences and by driving it directly at
 * its limits. A script is a list of steps built by small helpers; the runner plays it on a pool of
 * its own and, after each step, verifies both linked lists and the number of records in use. Step
 * order carries meaning: a record from get_free has no start time until update_last gives it one,
 * and a lookup may release records as a side effect. The rectangle count doubles as a record's
 * identity, so a lookup step names the record it expects by that count.
 */
#include "bitstream/panscan_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "tests/bitstream/panscan_invariants.h"

namespace {

constexpr OMX_TICKS kMissing = INT64_MAX;  // the largest value: no timestamp

// One step of a script run against a pool of ten records.
enum class op {
  sei,    // get_free, then filled as the SEI reader fills a record: `count` rectangles, `rep`
  mark,   // get_free left without rectangles, as a new SPS or a cancelled SEI leaves it, `rep`
  key,    // update_last(ts)
  look,   // get_populated(ts), expecting `expect`
  reset,  // reset()
};

// What a lookup must give: no record, a record carrying no rectangles, or one with `count`.
constexpr int kNull = -1;
// A lookup expecting 0 is judged by rect_id alone, so a sei step needs at least one rectangle to
// be recognised later.
constexpr int kNone = 0;

struct step {
  op what;
  OMX_TICKS ts;
  int count;        // sei: rectangles; look: kNull, kNone or the expected count
  uint32_t rep;     // sei: stored repetition
  size_t in_use;    // records in use after the step
};

struct script {
  const char* name;
  std::vector<step> steps;
};

step sei(int count, uint32_t rep, size_t in_use) { return {op::sei, 0, count, rep, in_use}; }
step mark(uint32_t rep, size_t in_use) { return {op::mark, 0, 0, rep, in_use}; }
step key(OMX_TICKS ts, size_t in_use) { return {op::key, ts, 0, 0, in_use}; }
step look(OMX_TICKS ts, int expect, size_t in_use) { return {op::look, ts, expect, 0, in_use}; }
step reset(size_t in_use) { return {op::reset, 0, 0, 0, in_use}; }

// Rectangle offsets that tell records apart: record with `count` rectangles, rectangle i.
int32_t offset_of(int count, int i, int side) { return count * 100 + i * 10 + side; }

// Leaves start_ts and end_ts alone, so the record stays unkeyed until update_last. The id 7 only
// has to differ from PANSCAN_RECT_NONE.
void fill(panscan_record* rec, int count, uint32_t rep) {
  rec->rect_id = 7;
  rec->cancel = 0;
  rec->count = static_cast<uint32_t>(count);
  for (int i = 0; i < count; ++i) {
    rec->left[i] = offset_of(count, i, 1);
    rec->right[i] = offset_of(count, i, 2);
    rec->top[i] = offset_of(count, i, 3);
    rec->bottom[i] = offset_of(count, i, 4);
  }
  rec->repetition = rep;
}

class PanscanPool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pool.initialize(10)); }

  // Runs `s` on a fresh pool of ten, checking the lists and the in-use count after every step.
  static void run(const script& s) {
    // Hides the fixture's member of the same name, so each script begins with ten free records and
    // nothing left by the previous one.
    panscan_handler pool;
    ASSERT_TRUE(pool.initialize(10));
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const step& st = s.steps[i];
      SCOPED_TRACE(std::string(s.name) + ", step " + std::to_string(i));
      switch (st.what) {
        case op::sei: {
          panscan_record* rec = pool.get_free();
          ASSERT_NE(rec, nullptr);
          // Must hold for a reused record too: when a second SEI arrives before the key, get_free
          // returns the record that fill has just given an id.
          EXPECT_EQ(rec->rect_id, PANSCAN_RECT_NONE);
          EXPECT_EQ(rec->start_ts, kMissing);
          EXPECT_EQ(rec->end_ts, kMissing);
          fill(rec, st.count, st.rep);
          break;
        }
        case op::mark: {
          panscan_record* rec = pool.get_free();
          ASSERT_NE(rec, nullptr);
          // rect_id keeps the PANSCAN_RECT_NONE from get_free, which is what a later lookup
          // expecting kNone tests.
          rec->cancel = 1;
          rec->repetition = st.rep;
          break;
        }
        case op::key:
          pool.update_last(st.ts);
          break;
        case op::look: {
          // The result may already be back on the free list, so it is read within this step,
          // before a later get_free can hand it out again.
          const panscan_record* rec = pool.get_populated(st.ts);
          if (st.count == kNull) {
            EXPECT_EQ(rec, nullptr);
          } else if (st.count == kNone) {
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->rect_id, PANSCAN_RECT_NONE);
          } else {
            ASSERT_NE(rec, nullptr);
            EXPECT_NE(rec->rect_id, PANSCAN_RECT_NONE);
            ASSERT_EQ(rec->count, static_cast<uint32_t>(st.count));
            // The record is intact even when the lookup has just released it.
            for (int r = 0; r < st.count; ++r) {
              EXPECT_EQ(rec->left[r], offset_of(st.count, r, 1));
              EXPECT_EQ(rec->bottom[r], offset_of(st.count, r, 4));
            }
          }
          break;
        }
        case op::reset:
          pool.reset();
          break;
      }
      panscan_lists lists;
      // Comes before the count because the helper writes `lists` only when it finds no error.
      ASSERT_EQ(check_panscan_invariants(pool, &lists), "");
      EXPECT_EQ(lists.in_use, st.in_use);
    }
  }

  panscan_handler pool;
};

// In the first script the second key ends the older record at 66666. Lookups at 0 and 33333 give 2
// rectangles with two records in use; the one at 66666 gives 1 rectangle and leaves one in use, so
// an interval excludes its end. With repetition 0 the first matching lookup already releases the
// record, yet still returns it. A stored repetition of 4 serves lookups at 0, 33333 and 66666, the
// third releasing it.
const script kScripts[] = {
    {"a newer record closes the older one",
     {sei(2, 1, 1), key(0, 1), sei(1, 1, 2), key(66666, 2), look(0, 2, 2), look(33333, 2, 2),
      look(66666, 1, 1), look(99999, 1, 1)}},
    {"repetition 0 applies to one picture",
     {sei(2, 0, 1), key(1000, 1), look(1000, 2, 0), look(1000, kNull, 0)}},
    {"repetition period 2 lasts three lookups",
     {sei(1, 4, 1), key(0, 1), look(0, 1, 1), look(33333, 1, 1), look(66666, 1, 0),
      look(99999, kNull, 0)}},
    {"a cancel ends the older rectangles",
     {sei(2, 1, 1), key(0, 1), mark(1, 2), key(500, 2), look(0, 2, 2), look(500, kNone, 1),
      look(900, kNone, 1)}},
    {"a second SEI before the key replaces the first",
     {sei(2, 1, 1), sei(1, 1, 1), mark(0, 1), sei(3, 1, 1), key(0, 1), look(0, 3, 1)}},
    {"an unreturned record starting later stays",
     {sei(1, 1, 1), key(200, 1), look(100, kNull, 1), look(200, 1, 1)}},
    {"a returned record is moved back to an earlier picture",
     {sei(1, 1, 1), key(200, 1), look(200, 1, 1), look(100, 1, 1), look(150, 1, 1)}},
    {"an unkeyed record never matches",
     {sei(1, 1, 1), look(0, kNull, 1), look(INT64_MIN, kNull, 1), look(kMissing - 1, kNull, 1),
      key(10, 1), look(10, 1, 1)}},
    {"an unkeyed newest record leaves the older one open",
     {sei(1, 1, 1), key(0, 1), sei(2, 1, 2), look(5, 1, 2), look(5000000, 1, 2), key(6000000, 2),
      look(6000000, 2, 1)}},
    {"an expired record behind the unkeyed newest is released",
     {sei(1, 1, 1), key(0, 1), sei(2, 1, 2), key(100, 2), sei(3, 1, 3), look(200, 2, 2),
      look(300, 2, 2)}},
    {"a key without timestamp ends the older record's repetition",
     {sei(1, 1, 1), key(0, 1), sei(2, 1, 2), key(kMissing, 2), look(5, 1, 1), look(5, kNull, 1)}},
    {"reset releases every record in use",
     {sei(1, 1, 1), key(0, 1), sei(2, 1, 2), key(100, 2), sei(3, 1, 3), reset(0), look(0, kNull, 0),
      sei(2, 1, 1), key(50, 1), look(50, 2, 1), reset(0), reset(0)}},
    {"an unkeyed record can be keyed later than its lookups",
     {sei(1, 1, 1), key(0, 1), sei(2, 0, 2), look(10, 1, 2), key(20, 2), look(20, 2, 0)}},
};

TEST_F(PanscanPool, Scripts) {
  // A failed ASSERT leaves only the current run, so the remaining scripts are still played.
  for (const script& s : kScripts) run(s);
}

TEST_F(PanscanPool, TenKeyedRecordsExhaustThePool) {
  harlow::log::clear_capture();
  for (int i = 0; i < 10; ++i) {
    panscan_record* rec = pool.get_free();
    ASSERT_NE(rec, nullptr) << i;
    fill(rec, 1, 1);
    // Without a key here, the next get_free would return this same record and the pool would never
    // fill.
    pool.update_last(1000 * i);
    ASSERT_EQ(check_panscan_invariants(pool), "");
  }
  EXPECT_EQ(pool.get_free(), nullptr);
  ASSERT_EQ(check_panscan_invariants(pool), "");
  // A lookup past the first interval frees that record for the next SEI.
  const panscan_record* rec = pool.get_populated(1500);
  ASSERT_NE(rec, nullptr);
  // Record i starts at 1000 * i and ends where the next begins. At 1500 record 0 (0 to 1000) has
  // expired and record 1 (1000 to 2000) matches.
  EXPECT_EQ(rec->start_ts, 1000);
  EXPECT_EQ(rec->end_ts, 2000);
  EXPECT_NE(pool.get_free(), nullptr);
  // The previous call took the one released record, leaving it unkeyed and newest. This call
  // reuses it instead of failing on an empty free list, so the count stays at ten.
  EXPECT_EQ(pool.get_free(), pool.populated_tail()) << "the unkeyed newest is handed out again";
  panscan_lists lists;
  ASSERT_EQ(check_panscan_invariants(pool, &lists), "");
  EXPECT_EQ(lists.in_use, 10u);
}

TEST_F(PanscanPool, FreeListTakesFromTheHeadAndReturnsToTheTail) {
  const panscan_record* first = pool.free_head();
  const panscan_record* last = pool.free_tail();
  EXPECT_EQ(first, pool.pool());
  EXPECT_EQ(last, pool.pool() + 9);
  EXPECT_EQ(pool.get_free(), first);
  pool.update_last(0);
  pool.reset();
  // reset appends behind the nine records that were never taken, so the released one is the last
  // to be reused.
  EXPECT_EQ(pool.free_tail(), first);
  EXPECT_EQ(pool.free_head(), pool.pool() + 1);
  EXPECT_EQ(check_panscan_invariants(pool), "");
}

// Every call must tolerate a handler that was never initialized: lookups give null, and
// update_last and reset leave both lists empty.
TEST(PanscanPoolSetUp, WithoutPoolNothingIsHandedOut) {
  panscan_handler pool;
  EXPECT_EQ(pool.get_free(), nullptr);
  EXPECT_EQ(pool.get_populated(0), nullptr);
  pool.update_last(0);
  pool.reset();
  EXPECT_EQ(pool.pool_size(), 0u);
  EXPECT_EQ(check_panscan_invariants(pool), "");
}

TEST(PanscanPoolSetUp, InitializeRefusesASecondPoolAndBadCounts) {
  panscan_handler pool;
  EXPECT_FALSE(pool.initialize(0));
  EXPECT_FALSE(pool.initialize(-3));
  EXPECT_EQ(pool.pool_size(), 0u);
  ASSERT_TRUE(pool.initialize(10));
  panscan_record* rec = pool.get_free();
  ASSERT_NE(rec, nullptr);
  // Drops earlier output, so the message found below can only come from initialize(4).
  harlow::log::clear_capture();
  EXPECT_FALSE(pool.initialize(4));
  EXPECT_TRUE(harlow::log::captured_contains("ERROR: Old panscan memory must be freed to allocate new"));
  // The old pool and what it holds stay.
  EXPECT_EQ(pool.pool_size(), 10u);
  // The record taken before the refused call is still the only one in use.
  EXPECT_EQ(pool.populated_head(), rec);
  EXPECT_EQ(check_panscan_invariants(pool), "");
}

// Reads the records before any get_free, so the values are those initialize left.
TEST(PanscanPoolSetUp, RecordsStartZeroFilled) {
  panscan_handler pool;
  ASSERT_TRUE(pool.initialize(3));
  for (size_t i = 0; i < pool.pool_size(); ++i) {
    const panscan_record& r = pool.pool()[i];
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.repetition, 0u);
    EXPECT_EQ(r.left[0], 0);
    EXPECT_EQ(r.active, 0);
  }
}

}  // namespace
