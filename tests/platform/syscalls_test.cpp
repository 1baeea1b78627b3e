#include "platform/syscalls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "fd_count.h"

namespace sys = harlow::sys;

namespace {

class SyscallsTest : public ::testing::Test {
 protected:
  void SetUp() override { sys::clear_faults(); }
  void TearDown() override {
    sys::clear_faults();
    sys::install(nullptr);
  }
};

// Opens /dev/null through the seam; closes it when it was really opened.
int open_null() { return sys::open("/dev/null", O_RDONLY); }

TEST_F(SyscallsTest, PassesThroughToLibcByDefault) {
  int fd = open_null();
  ASSERT_GE(fd, 0);
  EXPECT_GE(::fcntl(fd, F_GETFD), 0);
  int dup_fd = sys::dup(fd);
  ASSERT_GE(dup_fd, 0);
  EXPECT_NE(dup_fd, fd);
  EXPECT_EQ(sys::close(dup_fd), 0);
  EXPECT_EQ(sys::close(fd), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

  int fds[2];
  ASSERT_EQ(sys::pipe(fds), 0);
  char out = 'x', in = 0;
  EXPECT_EQ(sys::write(fds[1], &out, 1), 1);
  EXPECT_EQ(sys::read(fds[0], &in, 1), 1);
  EXPECT_EQ(in, 'x');
  struct stat st;
  EXPECT_EQ(sys::fstat(fds[0], &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  sys::close(fds[0]);
  sys::close(fds[1]);

  void* p = sys::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  static_cast<char*>(p)[0] = 1;
  EXPECT_EQ(sys::munmap(p, 4096), 0);
}

TEST_F(SyscallsTest, IoctlReturnsNegativeErrnoLikeTheKernel) {
  EXPECT_EQ(sys::ioctl(-1, FIONREAD, nullptr), -EBADF);
  int fds[2];
  ASSERT_EQ(sys::pipe(fds), 0);
  int pending = -1;
  EXPECT_EQ(sys::ioctl(fds[0], FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0);
  // A terminal request on a pipe: libc's -1 comes back as -ENOTTY, not -1.
  struct termios tio;
  EXPECT_EQ(sys::ioctl(fds[0], TCGETS, &tio), -ENOTTY);
  sys::close(fds[0]);
  sys::close(fds[1]);
}

// One call kind made to fail: what it returns and the errno it leaves.
struct failing_call {
  const char* name;
  sys::call which;
  int (*make)();  // issues the call; returns its result folded to an int (-1 for MAP_FAILED)
  int expected;   // the result under the fault
};

int do_open() { return open_null(); }
int do_close() { return sys::close(1000); }
int do_dup() { return sys::dup(0); }
int do_ioctl() { return sys::ioctl(0, FIONREAD, nullptr); }
int do_mmap() {
  void* p = sys::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? -1 : 0;
}
int do_munmap() { return sys::munmap(nullptr, 4096); }
int do_pipe() {
  int fds[2];
  return sys::pipe(fds);
}
int do_read() {
  char c;
  return static_cast<int>(sys::read(0, &c, 0));
}
int do_write() { return static_cast<int>(sys::write(1, "", 0)); }
int do_fstat() {
  struct stat st;
  return sys::fstat(0, &st);
}

const failing_call k_failing_calls[] = {
    {"open", sys::call::open, do_open, -1},       {"close", sys::call::close, do_close, -1},
    {"dup", sys::call::dup, do_dup, -1},          {"ioctl", sys::call::ioctl, do_ioctl, -71},
    {"mmap", sys::call::mmap, do_mmap, -1},       {"munmap", sys::call::munmap, do_munmap, -1},
    {"pipe", sys::call::pipe, do_pipe, -1},       {"read", sys::call::read, do_read, -1},
    {"write", sys::call::write, do_write, -1},    {"fstat", sys::call::fstat, do_fstat, -1},
};

TEST_F(SyscallsTest, EveryCallCanBeMadeToFailOnce) {
  for (const failing_call& c : k_failing_calls) {
    SCOPED_TRACE(c.name);
    sys::clear_faults();
    sys::fault f;
    f.which = c.which;
    f.error = 71;  // EPROTO: a value no real call here would produce
    sys::inject(f);
    errno = 0;
    int before = harlow::test::open_fd_count();
    EXPECT_EQ(c.make(), c.expected);
    if (c.which != sys::call::ioctl) {
      EXPECT_EQ(errno, 71);
    }
    EXPECT_EQ(harlow::test::open_fd_count(), before);
    EXPECT_EQ(sys::faults_fired(), 1);
    // Gone after one use: the call reaches libc again.
    errno = 0;
    int r = c.make();
    if (c.which == sys::call::ioctl) {
      EXPECT_NE(r, -71);
    } else {
      EXPECT_NE(errno, 71);
    }
    EXPECT_EQ(sys::faults_fired(), 1);
    if ((c.which == sys::call::open || c.which == sys::call::dup) && r > 0) sys::close(r);
  }
}

// A fault description and which of a sequence of calls it should fail.
struct match_case {
  const char* name;
  sys::fault f;
  std::vector<bool> fails;  // per call of the sequence, whether it fails
};

TEST_F(SyscallsTest, OpenFaultsMatchByPathAndHonourSkipAndCount) {
  auto fault_on = [](const char* path, int skip, int count) {
    sys::fault f;
    f.which = sys::call::open;
    f.path = path;
    f.skip = skip;
    f.count = count;
    return f;
  };
  const match_case cases[] = {
      {"any path", fault_on(nullptr, 0, 1), {true, false, false}},
      {"empty path", fault_on("", 0, 1), {true, false, false}},
      {"this path", fault_on("/dev/null", 0, 1), {true, false, false}},
      {"other path", fault_on("/dev/zero", 0, 1), {false, false, false}},
      {"skip one", fault_on("/dev/null", 1, 1), {false, true, false}},
      {"count two", fault_on(nullptr, 0, 2), {true, true, false}},
      {"skip and count", fault_on(nullptr, 1, 2), {false, true, true}},
  };
  for (const match_case& c : cases) {
    SCOPED_TRACE(c.name);
    sys::clear_faults();
    sys::inject(c.f);
    for (size_t i = 0; i < c.fails.size(); ++i) {
      int fd = open_null();
      EXPECT_EQ(fd < 0, c.fails[i]) << "call " << i;
      if (fd >= 0) sys::close(fd);
    }
  }
}

TEST_F(SyscallsTest, InjectedPathIsCopied) {
  std::string path = "/dev/null";
  sys::fault f;
  f.which = sys::call::open;
  f.path = path.c_str();
  sys::inject(f);
  path.assign("/dev/zero");  // the caller's string changes after inject
  EXPECT_EQ(open_null(), -1);
}

TEST_F(SyscallsTest, IoctlFaultsMatchByRequestCode) {
  int fds[2];
  ASSERT_EQ(sys::pipe(fds), 0);
  sys::fault f;
  f.which = sys::call::ioctl;
  f.request = FIONBIO;
  f.error = 512;
  sys::inject(f);
  int pending = 0;
  EXPECT_EQ(sys::ioctl(fds[0], FIONREAD, &pending), 0);  // other code: untouched
  EXPECT_EQ(sys::ioctl(fds[0], FIONBIO, &pending), -512);
  EXPECT_EQ(sys::ioctl(fds[0], FIONBIO, &pending), 0);
  f.request = 0;  // every code
  f.error = 4;
  sys::inject(f);
  EXPECT_EQ(sys::ioctl(fds[0], FIONREAD, &pending), -4);
  EXPECT_EQ(sys::faults_fired(), 2);
  sys::close(fds[0]);
  sys::close(fds[1]);
}

TEST_F(SyscallsTest, ZeroFdHandsOutDescriptorZeroWithoutOpening) {
  int before = harlow::test::open_fd_count();
  sys::fault f;
  f.which = sys::call::open;
  f.path = "/dev/null";
  f.zero_fd = true;
  sys::inject(f);
  EXPECT_EQ(open_null(), 0);
  EXPECT_EQ(harlow::test::open_fd_count(), before);
  int fd = open_null();  // once only
  EXPECT_GT(fd, 0);
  sys::close(fd);

  f.which = sys::call::pipe;
  f.path = nullptr;
  sys::inject(f);
  int fds[2] = {-1, -1};
  EXPECT_EQ(sys::pipe(fds), 0);
  EXPECT_EQ(fds[0], 0);
  EXPECT_EQ(fds[1], 0);
  EXPECT_EQ(harlow::test::open_fd_count(), before);
  ASSERT_EQ(sys::pipe(fds), 0);
  EXPECT_GT(fds[0], 0);
  EXPECT_GT(fds[1], 0);
  sys::close(fds[0]);
  sys::close(fds[1]);
}

// A table that answers open and ioctl itself and leaves every other entry to libc.
std::atomic<int> g_table_opens{0};
int table_open(const char*, int, mode_t) {
  ++g_table_opens;
  return 77;
}
int table_ioctl(int fd, unsigned long request, void*) {
  return fd == 77 && request == 5 ? 123 : -EINVAL;
}

TEST_F(SyscallsTest, InstalledTableIsUsedAndNullEntriesFallToLibc) {
  static const sys::ops table = {table_open, nullptr, nullptr, table_ioctl, nullptr,
                                 nullptr,    nullptr, nullptr, nullptr,     nullptr};
  g_table_opens = 0;
  sys::install(&table);
  EXPECT_EQ(&sys::current(), &table);
  EXPECT_EQ(sys::open("/anything", O_RDONLY), 77);
  EXPECT_EQ(sys::ioctl(77, 5, nullptr), 123);
  int fds[2];
  ASSERT_EQ(sys::pipe(fds), 0);  // libc's
  EXPECT_EQ(sys::close(fds[0]), 0);
  EXPECT_EQ(sys::close(fds[1]), 0);

  // A fault that fires does not reach the table.
  sys::fault f;
  f.which = sys::call::open;
  sys::inject(f);
  EXPECT_EQ(sys::open("/anything", O_RDONLY), -1);
  EXPECT_EQ(g_table_opens.load(), 1);

  sys::install(nullptr);
  EXPECT_EQ(&sys::current(), &sys::libc());
  int fd = open_null();
  EXPECT_NE(fd, 77);
  EXPECT_GE(fd, 0);
  sys::close(fd);
}

TEST_F(SyscallsTest, FaultFiresExactlyCountTimesAcrossThreads) {
  constexpr int k_threads = 8;
  constexpr int k_calls = 200;
  constexpr int k_count = 300;
  sys::fault f;
  f.which = sys::call::fstat;
  f.count = k_count;
  sys::inject(f);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&failed] {
      struct stat st;
      for (int i = 0; i < k_calls; ++i) {
        if (sys::fstat(1, &st) != 0) ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), k_count);
  EXPECT_EQ(sys::faults_fired(), k_count);
}

}  // namespace
