#include "metrics/process_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <vector>

#include "common/unique_fd.h"

namespace corvane::metrics {
namespace {

// The descriptors open, as a listing of /proc/self/fd counts them.
double listedDescriptors() {
  const std::filesystem::directory_iterator listing("/proc/self/fd");
  const auto count = std::distance(begin(listing), end(listing));
  return static_cast<double>(count) - 1;  // the listing's own
}

TEST(ProcessStatsTest, OpenDescriptorsCountsEachOne) {
  const auto before = readProcessStats();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->openFds, listedDescriptors());
  std::vector<UniqueFd> opened;
  opened.reserve(300);
  for (int i = 0; i < 300; ++i) opened.emplace_back(::dup(STDERR_FILENO));
  const auto after = readProcessStats();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->openFds, before->openFds + 300);
  EXPECT_EQ(after->openFds, listedDescriptors());
}

}  // namespace
}  // namespace corvane::metrics
