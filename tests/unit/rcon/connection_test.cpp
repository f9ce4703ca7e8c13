#include "rcon/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fake_server.h"

namespace corvane::rcon {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Peer;

constexpr auto kShortWait = 300ms;

TEST(Connection, IdsAdvanceOncePerAttemptAndPerPacket) {
  std::optional<Pkg> loginSeen, commandSeen;
  FakeServer server([&](Peer& peer) {
    loginSeen = peer.read();
    peer.answer(loginSeen->ID, SERVERDATA_AUTH_RESPONSE, "");
    commandSeen = peer.read();
    // An answer with another ID and bytes that are not UTF-8 comes back as it is.
    peer.answer(999, SERVERDATA_RESPONSE_VALUE,
                "\xa7"
                "a\xff ok");
  });

  // One source across connections: a failed attempt uses up an ID the next one does not reuse.
  IdSource ids;
  EXPECT_FALSE(NewConnection("127.0.0.1:" + std::to_string(testing::closedPort()), "pw", ids).ok());
  EXPECT_EQ(ids.uniqueID.load(), 1);

  auto connection = NewConnection(server.address(), "s3cret", ids);
  ASSERT_TRUE(connection.ok()) << connection.error().text();
  EXPECT_EQ(connection.value()->SendCommand("list").value(),
            "\xa7"
            "a\xff ok");
  EXPECT_EQ(loginSeen->ID, 3);
  EXPECT_EQ(loginSeen->Type, SERVERDATA_AUTH);
  EXPECT_EQ(loginSeen->Body, "s3cret");
  EXPECT_EQ(commandSeen->ID, 4);
  EXPECT_EQ(commandSeen->Type, SERVERDATA_EXECCOMMAND);
  EXPECT_EQ(commandSeen->Body, "list");
}

TEST(Connection, LoginAnswersThatRefuse) {
  struct Case {
    const char* name;
    bool sameId;
    int32_t type;
    ConnectFailure why;
  };
  for (const Case c :
       {Case{"refusal with ID -1", false, SERVERDATA_AUTH_RESPONSE, ConnectFailure::WrongPassword},
        Case{"a command answer first", true, SERVERDATA_RESPONSE_VALUE, ConnectFailure::Other}}) {
    SCOPED_TRACE(c.name);
    FakeServer server([&](Peer& peer) {
      auto login = peer.read();
      peer.answer(c.sameId ? login->ID : -1, c.type, "");
    });
    IdSource ids;
    auto connection = NewConnection(server.address(), "s3cret", ids);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error().text(), "incorrect password");
    EXPECT_EQ(connection.why(), c.why);
  }
}

TEST(Connection, ConnectFailuresSayWhy) {
  const std::string refused = "127.0.0.1:" + std::to_string(testing::closedPort());
  struct Case {
    std::string addr;
    std::string error;
    ConnectFailure why;
  };
  const Case cases[] = {
      {refused, "connect to " + refused + ": Connection refused", ConnectFailure::Refused},
      {"127.0.0.1", "address 127.0.0.1: missing port in address", ConnectFailure::Other},
      {"127.0.0.1:http", "address 127.0.0.1:http: invalid port", ConnectFailure::Other},
      {"127.0.0.1:65536", "address 127.0.0.1:65536: invalid port", ConnectFailure::Other},
  };
  for (const auto& c : cases) {
    IdSource ids;
    auto connection = NewConnection(c.addr, "s3cret", ids);
    ASSERT_FALSE(connection.ok()) << c.addr;
    EXPECT_EQ(connection.error().text(), c.error);
    EXPECT_EQ(connection.why(), c.why) << c.addr;
  }
}

TEST(Connection, EmptyHostMeansThisMachine) {
  FakeServer server([](Peer& peer) { peer.login(); });
  // Appended rather than "+"-joined: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
  IdSource ids;
  auto connection =
      NewConnection(std::string(":").append(std::to_string(server.port())), "pw", ids);
  EXPECT_TRUE(connection.ok()) << connection.error().text();
}

TEST(Connection, ReassemblesSplitAndJoinedAnswers) {
  FakeServer splitting([](Peer& peer) {
    peer.login();
    auto request = peer.read();
    const std::string bytes = encodePkg(request->ID, 0, "There are 0 of a max of 20").value();
    for (const char byte : bytes) {
      peer.write(std::string_view(&byte, 1));
      std::this_thread::sleep_for(1ms);
    }
    // Two answers in one write: each command takes its own.
    request = peer.read();
    peer.write(encodePkg(request->ID, 0, "one").value() +
               encodePkg(request->ID + 1, 0, "two").value());
    peer.read();
  });
  IdSource ids;
  auto connection = NewConnection(splitting.address(), "pw", ids);
  ASSERT_TRUE(connection.ok()) << connection.error().text();
  EXPECT_EQ(connection.value()->SendCommand("list").value(), "There are 0 of a max of 20");
  EXPECT_EQ(connection.value()->SendCommand("a").value(), "one");
  EXPECT_EQ(connection.value()->SendCommand("b").value(), "two");
}

TEST(Connection, FailuresEndTheConnection) {
  struct Case {
    const char* name;
    std::string reply;  // what the server writes for the first command
    bool thenClose;
    std::string error;
  };
  const Case cases[] = {
      {"oversized packet", std::string("\x01\x00\x01\x00", 4), false,
       "invalid RCON packet size 65537"},
      {"undersized packet", std::string("\x09\0\0\0\0\0\0\0\0\0\0\0\0", 13), false,
       "invalid RCON packet size 9"},
      {"closed mid-packet", std::string("\x0e\0\0\0\x03", 5), true,
       "connection closed by the server"},
      {"never answers", "", false, "no answer within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> commandsSeen{0};
    {
      FakeServer server([&](Peer& peer) {
        peer.login();
        if (!peer.read()) return;
        ++commandsSeen;
        peer.write(c.reply);
        if (c.thenClose) return;
        while (peer.read()) ++commandsSeen;
      });
      IdSource ids;
      auto connection = NewConnection(server.address(), "s3cret", ids, kShortWait);
      ASSERT_TRUE(connection.ok()) << connection.error().text();
      auto answer = connection.value()->SendCommand("list");
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().text(), "read from " + server.address() + ": " + c.error);
      // Later commands fail alike without reaching the server: the stream is out of step.
      auto again = connection.value()->SendCommand("tps");
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error(), answer.error());
    }
    EXPECT_EQ(commandsSeen.load(), 1) << "a command went out after a failure";
  }
}

TEST(Connection, SilentLoginIsBounded) {
  FakeServer server([](Peer& peer) {
    peer.read();
    peer.read();
  });
  IdSource ids;
  auto connection = NewConnection(server.address(), "s3cret", ids, kShortWait);
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().text(),
            "read from " + server.address() + ": no answer within 300 ms");
  EXPECT_EQ(connection.why(), ConnectFailure::TimedOut);
  EXPECT_THAT(connection.error().text(), Not(HasSubstr("s3cret")));
}

TEST(Connection, ThreadsSharingAConnectionEachGetTheirOwnAnswer) {
  FakeServer server([](Peer& peer) {
    peer.login();
    while (auto request = peer.read()) {
      std::this_thread::sleep_for(2ms);  // leaves room for other requests to queue up
      peer.answer(request->ID, 0, "answer to " + request->Body);
    }
  });
  IdSource ids;
  auto connection = NewConnection(server.address(), "pw", ids);
  ASSERT_TRUE(connection.ok());
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string cmd = "cmd " + std::to_string(t) + "." + std::to_string(i);
        if (connection.value()->SendCommand(cmd).value() != "answer to " + cmd) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace corvane::rcon
