#include "platform/memory_heap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/syscalls.h"

namespace {

// A heap that tells when it is destroyed, the way a component's own heap derives from the base.
class watched_heap : public android::MemoryHeapBase {
 public:
  explicit watched_heap(bool* destroyed) : m_destroyed(destroyed) {}
  ~watched_heap() override { *m_destroyed = true; }

 private:
  bool* m_destroyed;  // set by the destructor; owned by the test
};

// The last descriptor closed through the seam, so the test knows the heap used it.
std::atomic<int> g_last_closed{-1};
int recording_close(int fd) {
  g_last_closed = fd;
  return harlow::sys::libc().close(fd);
}
const harlow::sys::ops k_recording = {nullptr, recording_close, nullptr, nullptr, nullptr,
                                      nullptr, nullptr,         nullptr, nullptr, nullptr};

class MemoryHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_last_closed = -1;
    harlow::sys::install(&k_recording);
    m_map = ::mmap(nullptr, k_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m_map, MAP_FAILED);
    m_fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(m_fd, 0);
  }
  void TearDown() override {
    harlow::sys::install(nullptr);
    ::munmap(m_map, k_size);
    if (::fcntl(m_fd, F_GETFD) >= 0 && g_last_closed != m_fd) ::close(m_fd);
  }

  static constexpr size_t k_size = 8192;
  void* m_map = nullptr;  // the mapping the heap describes; the test unmaps it
  int m_fd = -1;          // the descriptor handed to init
};

TEST_F(MemoryHeapTest, LastStrongReferenceDestroysAndClosesButDoesNotUnmap) {
  bool destroyed = false;
  {
    android::sp<watched_heap> heap = new watched_heap(&destroyed);
    EXPECT_EQ(heap->getStrongCount(), 1);
    EXPECT_EQ(heap->getHeapID(), -1);
    ASSERT_EQ(heap->init(m_fd, m_map, k_size, 0, "/dev/pmem_tarv"), 0);
    EXPECT_EQ(heap->getHeapID(), m_fd);
    EXPECT_EQ(heap->getBase(), m_map);
    EXPECT_EQ(heap->getSize(), k_size);
    EXPECT_EQ(heap->getFlags(), 0u);
    EXPECT_EQ(heap->getOffset(), 0u);
    EXPECT_STREQ(heap->getDevice(), "/dev/pmem_tarv");

    android::sp<android::MemoryHeapBase> base_copy = heap;  // a copy through the base type
    android::sp<watched_heap> moved;
    {
      android::sp<watched_heap> copy = heap;
      EXPECT_EQ(heap->getStrongCount(), 3);
      moved = std::move(copy);
      EXPECT_EQ(heap->getStrongCount(), 3);
    }
    heap.clear();
    moved = nullptr;
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(base_copy->getStrongCount(), 1);
    EXPECT_GE(::fcntl(m_fd, F_GETFD), 0);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(g_last_closed.load(), m_fd);
  EXPECT_EQ(::fcntl(m_fd, F_GETFD), -1);
  // The mapping is still there: whoever made it unmaps it.
  std::memset(m_map, 0x11, k_size);
  EXPECT_EQ(static_cast<unsigned char*>(m_map)[k_size - 1], 0x11);
}

TEST_F(MemoryHeapTest, SecondInitIsRefusedAndLeavesItsDescriptorAlone) {
  android::sp<android::MemoryHeapBase> heap = new android::MemoryHeapBase();
  EXPECT_EQ(heap->init(-1, m_map, k_size), -EINVAL);
  EXPECT_EQ(heap->getHeapID(), -1);
  ASSERT_EQ(heap->init(m_fd, m_map, k_size, 3), 0);
  EXPECT_EQ(heap->getFlags(), 3u);
  EXPECT_EQ(heap->getDevice(), nullptr);
  int other = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(heap->init(other, nullptr, 1), -EINVAL);
  EXPECT_EQ(heap->getHeapID(), m_fd);
  EXPECT_EQ(heap->getSize(), k_size);
  heap.clear();
  EXPECT_EQ(g_last_closed.load(), m_fd);
  EXPECT_GE(::fcntl(other, F_GETFD), 0);
  ::close(other);
}

TEST_F(MemoryHeapTest, HeapWithoutDescriptorClosesNothing) {
  bool destroyed = false;
  { android::sp<watched_heap> heap = new watched_heap(&destroyed); }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(g_last_closed.load(), -1);
}

TEST_F(MemoryHeapTest, CopiesOnSeveralThreadsDestroyOnce) {
  bool destroyed = false;
  android::sp<watched_heap> heap = new watched_heap(&destroyed);
  ASSERT_EQ(heap->init(m_fd, m_map, k_size), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([copy = heap] {
      for (int i = 0; i < 2000; ++i) {
        android::sp<watched_heap> local = copy;
        android::sp<watched_heap> other;
        other = local;
        EXPECT_GE(other->getStrongCount(), 3);
      }
    });
  }
  heap.clear();  // the threads' copies keep it alive
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(g_last_closed.load(), m_fd);
}

}  // namespace
