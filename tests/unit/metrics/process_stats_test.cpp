#include "metrics/process_stats.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "common/unique_fd.h"

namespace corvane::metrics {
namespace {

// The descriptors open, as a listing of /proc/self/fd counts them.
double listedDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  double count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the listing's own
}

TEST(ProcessStatsTest, OpenDescriptorsCountsEachOne) {
  const auto before = readProcessStats();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->openFds, listedDescriptors());
  std::vector<UniqueFd> opened;
  for (int i = 0; i < 300; ++i) opened.emplace_back(::dup(STDERR_FILENO));
  const auto after = readProcessStats();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->openFds, before->openFds + 300);
  EXPECT_EQ(after->openFds, listedDescriptors());
}

}  // namespace
}  // namespace corvane::metrics
