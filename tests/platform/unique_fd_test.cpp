// A descriptor owned by a unique_fd has one owner: it cannot be handed to a second one as a
// plain number, and moving it leaves the source holding nothing.
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <type_traits>
#include <utility>

#include "fd_count.h"

namespace {

using harlow::sys::unique_fd;

// Whether `owner.reset(value)` compiles for a value of type T.
template <typename T, typename = void>
struct can_reset_from : std::false_type {};
template <typename T>
struct can_reset_from<T, std::void_t<decltype(std::declval<unique_fd&>().reset(
                             std::declval<T&>()))>> : std::true_type {};

// Taking a plain descriptor is the one way in; another owner is not a plain descriptor.
static_assert(can_reset_from<int>::value, "reset takes a descriptor");
static_assert(!can_reset_from<unique_fd>::value, "reset(other owner) would give two owners");
static_assert(!std::is_convertible_v<unique_fd, int>, "an owner does not read as a plain int");
static_assert(!std::is_constructible_v<unique_fd, const unique_fd&>, "no copies");

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, MoveLeavesOneOwnerAndEachDescriptorClosesOnce) {
  const int before = harlow::test::open_fd_count();
  ASSERT_GE(before, 0);
  {
    unique_fd a(open_null());
    unique_fd b(open_null());
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    const int a_fd = a.get();
    EXPECT_EQ(harlow::test::open_fd_count(), before + 2);

    // b's old descriptor closes; a's moves over and a holds nothing.
    b = std::move(a);
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(a.get(), -1);
    EXPECT_EQ(b.get(), a_fd);
    EXPECT_EQ(harlow::test::open_fd_count(), before + 1);

    // Handing the number over by hand: released first, so only the new owner closes it.
    unique_fd c;
    c.reset(b.release());
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(c.get(), a_fd);
    EXPECT_EQ(harlow::test::open_fd_count(), before + 1);
  }
  EXPECT_EQ(harlow::test::open_fd_count(), before);
}

TEST(UniqueFdTest, NegativeValuesHoldNothing) {
  unique_fd fd(-7);
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(fd.get(), -1);
  fd.reset(-2);
  EXPECT_EQ(fd.get(), -1);
  EXPECT_EQ(fd.release(), -1);
}

}  // namespace
