#include "rcon/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::rcon {
namespace {

using namespace std::string_literals;

TEST(Packet, EncodesRequestsByteForByte) {
  EXPECT_EQ(encodePkg(3, SERVERDATA_EXECCOMMAND, "list").value(),
            "\x0e\0\0\0\x03\0\0\0\x02\0\0\0list\0\0"s);
  EXPECT_EQ(encodePkg(4, SERVERDATA_EXECCOMMAND, "tps").value().substr(0, 4), "\x0d\0\0\0"s);
  EXPECT_EQ(encodePkg(2, SERVERDATA_AUTH, "").value(), "\x0a\0\0\0\x02\0\0\0\x03\0\0\0\0\0"s);
  EXPECT_EQ(encodePkg(-1, 2, "").value().substr(4, 4), "\xff\xff\xff\xff"s);
}

TEST(Packet, BodyMustFitTheSizeBound) {
  EXPECT_TRUE(encodePkg(1, 2, std::string(kMaxBodySize, 'x')).ok());
  EXPECT_FALSE(encodePkg(1, 2, std::string(kMaxBodySize + 1, 'x')).ok());
}

// The header of a packet whose size field says `size`, with ID 7 and type 0.
std::string header(int32_t size) {
  std::string bytes(12, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<uint32_t>(size) >> (8 * i));
  bytes[4] = 7;
  return bytes;
}

TEST(Packet, TakesWholePacketsOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    enum { Incomplete, Packet, Invalid } outcome;
    std::string body = "";
  };
  const Case cases[] = {
      {"nothing yet", "", Case::Incomplete},
      {"part of the size", "\x0a\0"s, Case::Incomplete},
      {"one byte short", header(10) + "\0"s, Case::Incomplete},
      {"empty body", header(10) + "\0\0"s, Case::Packet, ""},
      {"body not UTF-8", header(16) + "\xff\xfe\xc2 ok\0\0"s, Case::Packet, "\xff\xfe\xc2 ok"},
      {"largest size, still arriving", header(kMaxPacketSize), Case::Incomplete},
      {"size below the bound", header(9) + "\0"s, Case::Invalid},
      {"size beyond the bound", header(kMaxPacketSize + 1), Case::Invalid},
      {"negative size", header(-14), Case::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.bytes;
    auto taken = takePkg(buffer);
    ASSERT_EQ(taken.ok(), c.outcome != Case::Invalid);
    if (c.outcome == Case::Invalid) continue;
    ASSERT_EQ(taken.value().has_value(), c.outcome == Case::Packet);
    if (c.outcome == Case::Incomplete) {
      EXPECT_EQ(buffer, c.bytes);
      continue;
    }
    EXPECT_EQ(taken.value()->ID, 7);
    EXPECT_EQ(taken.value()->Body, c.body);
    EXPECT_TRUE(buffer.empty());
  }
}

TEST(Packet, SplitsJoinedPackets) {
  std::string buffer =
      encodePkg(5, 0, "first").value() + encodePkg(6, 0, "second").value() + "\x0a";
  std::vector<Pkg> taken;
  for (auto next = takePkg(buffer); next.ok() && next.value(); next = takePkg(buffer)) {
    taken.push_back(*next.value());
  }
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].Body, "first");
  EXPECT_EQ(taken[1].ID, 6);
  EXPECT_EQ(taken[1].Body, "second");
  EXPECT_EQ(buffer, "\x0a");
}

}  // namespace
}  // namespace corvane::rcon
