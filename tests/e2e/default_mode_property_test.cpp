// A seeded property test of the default input mode through the IL core: a client that cuts its
// stream at random (empty and one-byte buffers included, end of stream anywhere), flushes port
// 0, 1 and both, disables and enables either port (freeing every buffer until accepted and
// allocating a new population), pauses and resumes, and gives output buffers back late and in
// a shuffled order. Whatever it does: every buffer comes back exactly once for each time it
// was handed in, no freed buffer comes back, every accepted command ends in exactly one
// outcome, no error is reported, and the emulator sees no request it forbids (the sanitizer
// variants add: nothing touched after it was freed, no data race).
//
// Each round prints its seed first, so a failure (a crash included) names the round to run
// again: HARLOW_PROPERTY_SEED=<seed> HARLOW_PROPERTY_ROUNDS=1. More rounds by hand with
// HARLOW_PROPERTY_ROUNDS and HARLOW_PROPERTY_STEPS.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/hostile_client.h"
#include "tests/e2e/stream_slices.h"

namespace {

using namespace hostile;

// Rounds a run makes unless told otherwise: fewer under ThreadSanitizer, whose cost grows with
// every pmem mapping that the port disables make and release.
#if defined(__SANITIZE_THREAD__)
constexpr uint32_t k_default_rounds = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr uint32_t k_default_rounds = 4;
#else
constexpr uint32_t k_default_rounds = 10;
#endif
#else
constexpr uint32_t k_default_rounds = 10;
#endif

uint32_t setting(const char* name, uint32_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? static_cast<uint32_t>(std::strtoul(value, nullptr, 0))
                                            : fallback;
}

// Which buffers are with the client and which with the component, as the client sees it, and
// what would break the contract: a buffer handed back that was not handed in (twice, or after
// it was freed).
class ledger {
 public:
  // A buffer goes in; false when it is not the client's to give.
  bool hand_in(OMX_U32 port, OMX_BUFFERHEADERTYPE* h) {
    std::lock_guard<std::mutex> hold(m_);
    return with_component_[port].insert(h).second;
  }
  // The component refused it: still the client's.
  void refused(OMX_U32 port, OMX_BUFFERHEADERTYPE* h) {
    std::lock_guard<std::mutex> hold(m_);
    with_component_[port].erase(h);
  }
  // A callback gave it back.
  void came_back(OMX_U32 port, OMX_BUFFERHEADERTYPE* h) {
    std::lock_guard<std::mutex> hold(m_);
    if (with_component_[port].erase(h) == 0) ++unexpected_;
    back_[port].push_back(h);
  }
  // Takes one buffer the client holds on `port`, chosen by `pick` (null when none).
  template <typename Pick>
  OMX_BUFFERHEADERTYPE* take_back(OMX_U32 port, Pick pick) {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<OMX_BUFFERHEADERTYPE*>& back = back_[port];
    if (back.empty()) return nullptr;
    const size_t i = pick(back.size());
    OMX_BUFFERHEADERTYPE* h = back[i];
    back.erase(back.begin() + static_cast<long>(i));
    return h;
  }
  // A new population's buffer starts with the client.
  void add(OMX_U32 port, OMX_BUFFERHEADERTYPE* h) {
    std::lock_guard<std::mutex> hold(m_);
    back_[port].push_back(h);
  }
  // The port's buffers are all freed: none is the client's or the component's any more.
  void forget(OMX_U32 port) {
    std::lock_guard<std::mutex> hold(m_);
    unexpected_ += with_component_[port].size();
    with_component_[port].clear();
    back_[port].clear();
  }
  size_t with_component(OMX_U32 port) {
    std::lock_guard<std::mutex> hold(m_);
    return with_component_[port].size();
  }
  size_t held_back(OMX_U32 port) {
    std::lock_guard<std::mutex> hold(m_);
    return back_[port].size();
  }
  size_t unexpected() {
    std::lock_guard<std::mutex> hold(m_);
    return unexpected_;
  }

 private:
  std::mutex m_;
  std::set<OMX_BUFFERHEADERTYPE*> with_component_[2];  // m_
  std::vector<OMX_BUFFERHEADERTYPE*> back_[2];         // m_; returned, not handed in again
  size_t unexpected_ = 0;                              // m_
};

class DefaultModeProperty : public HostileClient {
 protected:
  // One round: `steps` random actions on a fresh component, then Idle and Loaded.
  void run_round(uint32_t seed, uint32_t steps);
};

void DefaultModeProperty::run_round(uint32_t seed, uint32_t steps) {
  std::mt19937 rng(seed);
  auto pick = [&rng](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  const bool avc = seed % 2 == 0;
  client c(avc ? kAvc : kMpeg4, false);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.to_executing());
  ledger book;
  for (auto* h : c.inputs) book.add(kIn, h);
  for (auto* h : c.outputs) book.add(kOut, h);
  c.after_empty = [&book](OMX_BUFFERHEADERTYPE* h) { book.came_back(kIn, h); };
  c.after_fill = [&book](OMX_BUFFERHEADERTYPE* h) { book.came_back(kOut, h); };
  stream_slices slices(avc, false, seed);

  // Outcomes every accepted command is owed, counted as the client's events.
  std::map<std::pair<OMX_U32, OMX_U32>, size_t> owed;  // (command, data) -> count
  const size_t events_from = c.events().size();
  auto send_command = [&](OMX_COMMANDTYPE cmd, OMX_U32 param) {
    const OMX_ERRORTYPE r = c.comp()->SendCommand(c.handle(), cmd, param, nullptr);
    EXPECT_EQ(r, OMX_ErrorNone) << "command " << cmd << " " << param;
    if (r != OMX_ErrorNone) return;
    if (cmd == OMX_CommandFlush && param == OMX_ALL) {
      ++owed[{cmd, kIn}];
      ++owed[{cmd, kOut}];
    } else {
      ++owed[{cmd, param}];
    }
  };
  bool paused = false;

  // Every buffer of `port` freed until accepted, then a new population and the port enabled.
  auto disable_and_enable = [&](OMX_U32 port) {
    const size_t from = c.events().size();
    send_command(OMX_CommandPortDisable, port);
    std::vector<OMX_BUFFERHEADERTYPE*>& buffers = port == kIn ? c.inputs : c.outputs;
    ASSERT_TRUE(c.free_each(port, buffers));
    book.forget(port);
    ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandPortDisable, port), from));
    send_command(OMX_CommandPortEnable, port);
    const OMX_PARAM_PORTDEFINITIONTYPE def = c.port(port);
    for (OMX_U32 i = 0; i < def.nBufferCountActual; ++i) {
      OMX_BUFFERHEADERTYPE* h = nullptr;
      ASSERT_EQ(c.comp()->AllocateBuffer(c.handle(), &h, port, &c, def.nBufferSize),
                OMX_ErrorNone);
      buffers.push_back(h);
      book.add(port, h);
    }
    ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandPortEnable, port), from));
  };
  auto feed = [&](OMX_BUFFERHEADERTYPE* h) {
    const std::vector<uint8_t> bytes = slices.next();
    const OMX_U32 flags = pick(20) == 0 ? OMX_BUFFERFLAG_EOS : 0;
    ASSERT_TRUE(book.hand_in(kIn, h));
    const OMX_ERRORTYPE r = c.send(h, bytes, flags, static_cast<OMX_S64>(pick(1u << 20)));
    if (r != OMX_ErrorNone) book.refused(kIn, h);
    EXPECT_EQ(r, OMX_ErrorNone) << "EmptyThisBuffer";
  };
  auto give_back = [&](OMX_BUFFERHEADERTYPE* h) {
    ASSERT_TRUE(book.hand_in(kOut, h));
    const OMX_ERRORTYPE r = c.comp()->FillThisBuffer(c.handle(), h);
    if (r != OMX_ErrorNone) book.refused(kOut, h);
    EXPECT_EQ(r, OMX_ErrorNone) << "FillThisBuffer";
  };

  // Input to the framer, or a few output buffers back, late and in any order; false when the
  // client holds none of that kind.
  auto some = [&](OMX_U32 port, const std::function<void(OMX_BUFFERHEADERTYPE*)>& hand) {
    const size_t n = 1 + pick(4);
    size_t given = 0;
    for (; given < n; ++given) {
      OMX_BUFFERHEADERTYPE* h = book.take_back(port, pick);
      if (h == nullptr) break;
      hand(h);
    }
    return given != 0;
  };
  auto feed_some = [&] { return some(kIn, feed); };
  auto give_back_some = [&] { return some(kOut, give_back); };
  for (uint32_t step = 0; step < steps && !HasFatalFailure(); ++step) {
    const size_t seen = c.callbacks();
    const uint32_t roll = static_cast<uint32_t>(pick(100));
    if (roll < 46) {
      if (feed_some() || give_back_some()) continue;
    } else if (roll < 72) {
      if (give_back_some() || feed_some()) continue;
    } else if (roll < 80) {
      const OMX_U32 ports[] = {kIn, kOut, OMX_ALL};
      send_command(OMX_CommandFlush, ports[pick(3)]);
      continue;
    } else if (roll < 86) {
      paused = !paused;
      send_command(OMX_CommandStateSet, paused ? OMX_StatePause : OMX_StateExecuting);
      continue;
    } else if (roll < 95) {
      disable_and_enable(kIn);
      continue;
    } else {
      disable_and_enable(kOut);
      continue;
    }
    // Every buffer is with the component. Executing, the driver has output buffers and decodes,
    // so buffers come back by themselves; paused, nothing comes back until a command moves on.
    if (!paused) {
      ASSERT_TRUE(c.wait([&] { return c.callbacks() > seen; })) << "no buffer came back";
    }
  }

  // Idle: every buffer back with the client.
  send_command(OMX_CommandStateSet, OMX_StateIdle);
  ASSERT_TRUE(c.wait_event(cmd_done(OMX_CommandStateSet, OMX_StateIdle), events_from));
  c.fence();
  EXPECT_EQ(book.with_component(kIn), 0u) << "input buffers still held at Idle";
  EXPECT_EQ(book.with_component(kOut), 0u) << "output buffers still held at Idle";
  EXPECT_EQ(book.unexpected(), 0u) << "buffers came back that were not handed in";

  // Each accepted command had exactly one outcome, and nothing went wrong.
  std::map<std::pair<OMX_U32, OMX_U32>, size_t> had;
  const std::vector<client_event> all = c.events();
  for (size_t i = events_from; i < all.size(); ++i) {
    EXPECT_NE(all[i].event, OMX_EventError) << std::hex << all[i].data1;
    if (all[i].event == OMX_EventCmdComplete) ++had[{all[i].data1, all[i].data2}];
  }
  EXPECT_EQ(had, owed);
  c.after_empty = nullptr;
  c.after_fill = nullptr;
  ASSERT_TRUE(c.to_loaded());
  ASSERT_TRUE(emu::violations().empty()) << first_violation();
}

TEST_F(DefaultModeProperty, AnyClientSequenceKeepsTheBufferAndCommandContracts) {
  const uint32_t first = setting("HARLOW_PROPERTY_SEED", 1616);
  const uint32_t rounds = setting("HARLOW_PROPERTY_ROUNDS", k_default_rounds);
  const uint32_t steps = setting("HARLOW_PROPERTY_STEPS", 300);
  for (uint32_t round = 0; round < rounds && !HasFatalFailure(); ++round) {
    const uint32_t seed = first + round;
    std::fprintf(stderr, "default-mode property round: HARLOW_PROPERTY_SEED=%u\n", seed);
    SCOPED_TRACE("HARLOW_PROPERTY_SEED=" + std::to_string(seed));
    run_round(seed, steps);
  }
}

}  // namespace
