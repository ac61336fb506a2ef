#include "base/resources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace pexa {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_fd() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(Fd, ClosesOnceWhoeverHoldsIt) {
  const int a = open_fd();
  {
    Fd first(a);
    Fd moved(std::move(first));
    EXPECT_EQ(first.get(), -1);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(moved.get(), a);
    first = Fd();  // the moved-from holder has nothing left to close
    EXPECT_TRUE(is_open(a));
  }
  EXPECT_FALSE(is_open(a));

  const int b = open_fd();
  const int c = open_fd();
  Fd held(b);
  held = Fd(c);  // taking another closes the one held
  EXPECT_FALSE(is_open(b));
  held.reset();
  EXPECT_FALSE(is_open(c));
  EXPECT_EQ(held.get(), -1);

  const int d = open_fd();
  int given_up = -1;
  {
    Fd held_d(d);
    given_up = held_d.release();
  }
  EXPECT_EQ(given_up, d);
  EXPECT_TRUE(is_open(d));
  ::close(d);
}

}  // namespace
}  // namespace pexa
