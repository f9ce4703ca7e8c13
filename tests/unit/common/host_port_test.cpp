#include "common/host_port.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane {
namespace {

// The texts on which the two forms part ways, and one both read alike.
TEST(HostPortTest, TheFormsDifferInTheHostAndThePortsWidthOnly) {
  struct Case {
    std::string_view text;
    HostPortForm form;
    std::string_view hostOrError;  // the host read, or the refusal
    uint16_t port;
  };
  const Case cases[] = {
      {"::1:25575", HostPortForm::Connect, "::1", 25575},
      {"::1:25575", HostPortForm::Listen, "too many colons in address", 0},
      {"[::1]:80", HostPortForm::Connect, "::1", 80},
      {"[::1]:80", HostPortForm::Listen, "::1", 80},
      {"[::1:80", HostPortForm::Connect, "[::1", 80},
      {"[::1:80", HostPortForm::Listen, "missing ']' in address", 0},
      {"host:000080", HostPortForm::Connect, "host", 80},
      {"host:000080", HostPortForm::Listen, "invalid port", 0},
      {"host:65536", HostPortForm::Connect, "invalid port", 0},
      {"host:+80", HostPortForm::Connect, "invalid port", 0},
      {"host", HostPortForm::Connect, "missing port in address", 0},
      {":8080", HostPortForm::Listen, "", 8080},
  };
  for (const Case& c : cases) {
    const Result<HostPort> read = readHostPort(c.text, c.form);
    const std::string got = read ? std::string(read.value().host) : read.error().text();
    EXPECT_EQ(got, c.hostOrError) << c.text;
    if (read) {
      EXPECT_EQ(read.value().port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane
