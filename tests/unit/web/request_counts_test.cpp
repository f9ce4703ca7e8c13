#include "web/request_counts.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvane::web {
namespace {

TEST(RequestCountsTest, ThreadsCountingAtOnceLoseNothing) {
  RequestCounts counts;
  std::vector<std::thread> threads;
  // More threads than shards, so that some share one.
  threads.reserve(12);
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&counts, t] {
      for (int i = 0; i < 10'000; ++i) counts.add(static_cast<size_t>(t % 2 + 1), 200);
      counts.add(3, t % 2 ? 404 : 299);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<RequestCounts::Count> expected = {
      {1, 200, 60'000}, {2, 200, 60'000}, {3, 404, 6}, {3, 0, 6}};
  EXPECT_EQ(counts.read(), expected);
}

TEST(RequestCountsTest, NoAnswerAndUnknownRoutesAreNotCounted) {
  RequestCounts counts;
  counts.add(1, 0);
  counts.add(RequestCounts::kRoutes, 200);
  counts.add(0, 301);
  const std::vector<RequestCounts::Count> expected = {{0, 301, 1}};
  EXPECT_EQ(counts.read(), expected);
}

}  // namespace
}  // namespace corvane::web
