#include "web/query_parameters.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::web {
namespace {

TEST(QueryParameterTest, DecodesTheFirstValueOfTheExactName) {
  struct Case {
    const char* target;
    const char* name;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"/api/?type=server_info", "type", "server_info"},
      {"/api/", "type", ""},
      {"/api/?type", "type", ""},
      {"/api/?time=2024/05/01+08:00:00", "time", "2024/05/01 08:00:00"},
      {"/api/?time=2024%2F05%2F01%2008:00:00", "time", "2024/05/01 08:00:00"},
      {"/api/?x=%2B", "x", "+"},
      {"/api/?type=a&type=b", "type", "a"},
      {"/api/?TYPE=server_info", "type", ""},
      {"/api/?ty%70e=server_info", "type", "server_info"},
      {"/api/?a=1&&type=x", "type", "x"},
      {"/api/?type=%zz&type=server_info", "type", "server_info"},
      {"/api/?type=a=b", "type", "a=b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queryParameter(c.target, c.name), c.value) << c.target;
  }
}

}  // namespace
}  // namespace corvane::web
