// The open-file limit on Windows: the C runtime's descriptors are counted, the room left is
// told against the table's size, and the trying leaves no descriptor behind.
#include "core/base/open_files.h"

#include <fcntl.h>
#include <io.h>

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

// Descriptors on the NUL device, held for one test.
class Held {
 public:
  explicit Held(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const int fd = _wopen(L"NUL", _O_RDONLY | _O_NOINHERIT);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    for (const int fd : fds_) _close(fd);
  }
  size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

TEST(WindowsOpenFiles, CountsTheDescriptorsOpenNow) {
  const std::optional<size_t> before = open_file_count();
  ASSERT_TRUE(before);
  {
    Held two(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(open_file_count(), std::optional<size_t>(*before + 2));
  }
  EXPECT_EQ(open_file_count(), before) << "counting leaves nothing open";
}

TEST(WindowsOpenFiles, TheRoomLeftInTheTable) {
  const std::optional<size_t> limit = open_file_limit();
  ASSERT_TRUE(limit);
  EXPECT_EQ(open_file_hard_limit(), limit) << "no setting raises the runtime's table";
  Held some(5);
  const std::optional<size_t> held = open_file_count();
  ASSERT_TRUE(held);
  ASSERT_LT(*held, *limit);
  const size_t room = *limit - *held;
  struct Case {
    const char* name;
    size_t more;
    bool short_of_room;
  };
  const Case cases[] = {
      {"nothing more", 0, false},
      {"exactly the room left", room, false},
      {"one past it", room + 1, true},
      {"more than the whole table", *limit + 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<OpenFileShortfall> shortfall = open_file_shortfall(c.more);
    ASSERT_EQ(shortfall.has_value(), c.short_of_room);
    if (shortfall) {
      EXPECT_EQ(shortfall->limit, *limit);
      EXPECT_EQ(shortfall->held, *held);
    }
    EXPECT_EQ(open_file_count(), held) << "the trying closed what it took";
  }
}

// Below the highest free number the trying reaches, the numbers it could not take are the
// open ones.
TEST(WindowsOpenFiles, TryingStopsOnceThereIsRoom) {
  Held some(3);
  const std::optional<size_t> held = open_file_count();
  ASSERT_TRUE(held);
  const std::optional<detail::TriedNumbers> tried = detail::try_descriptor_numbers(1);
  ASSERT_TRUE(tried);
  EXPECT_TRUE(tried->found_free);
  EXPECT_LE(tried->open, *held);
  // Asked for more than the table has free, it tries every number: the whole count.
  const std::optional<detail::TriedNumbers> all = detail::try_descriptor_numbers(*open_file_limit());
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->found_free);
  EXPECT_EQ(all->open, *held);
}

}  // namespace
}  // namespace varnalo::core
