#include "rcon/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/joined.h"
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
  threads.reserve(8);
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

// Player names of 3 to 16 characters, every seventh with letters outside ASCII, so that the
// characters vanilla counts and the bytes on the wire differ.
std::vector<std::string> playerNames(size_t n) {
  const char* const accents[] = {"é", "ß", "Ø", "ж", "字", "ñ"};
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) {
    std::string name = "p" + std::to_string(i);
    if (i % 7 == 0) name += accents[i % std::size(accents)];
    while (name.size() < 3 + i % 14) name += static_cast<char>('a' + i % 26);
    names.push_back(name);
  }
  return names;
}

// Vanilla's "list" answer.
std::string vanillaList(size_t n) {
  return "There are " + std::to_string(n) + " of a max of 5000 players online: " +
         joined(playerNames(n), ", ");
}

// EssentialsX's "list" answer, one line for the group that holds everyone.
std::string essentialsList(size_t n) {
  return "§6There are §c" + std::to_string(n) + "§6 out of maximum §c5000§6 players online.\n" +
         "§6Default§r: " + joined(playerNames(n), "§f, ") + "§f\n";
}

// The packet bodies vanilla's remote console sends a text in: 4096 UTF-16 code units each (the
// names here stay inside the BMP, one unit per character).
std::vector<std::string> vanillaParts(const std::string& text) {
  std::vector<std::string> parts(1);
  size_t units = 0;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : 3;
    if (units == 4096) {
      parts.emplace_back();
      units = 0;
    }
    parts.back() += text.substr(at, length);
    ++units;
    at += length;
  }
  return parts;
}

// What a server of this kind does after the parts of an answer: answer the end marker, in its
// turn, as a request of an unknown type.
void answerMarker(Peer& peer, std::vector<Pkg>& seen) {
  auto marker = peer.read();
  if (!marker) return;
  seen.push_back(*marker);
  if (marker->Type == SERVERDATA_RESPONSE_VALUE) {
    peer.answer(marker->ID, SERVERDATA_RESPONSE_VALUE, "Unknown request 0");
  }
}

TEST(Connection, AnswersSplitIntoPartsAreReadWhole) {
  const std::string bigPart(kMaxBodySize, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::chrono::milliseconds pause{0};  // between the writes of a part's bytes
  };
  const std::vector<Case> cases = {
      {"vanilla, 400 players", vanillaParts(vanillaList(400))},
      {"vanilla, 3000 players", vanillaParts(vanillaList(3000))},
      {"EssentialsX, 400 players", vanillaParts(essentialsList(400))},
      {"exactly one full part", {std::string(4096, 'a')}},
      {"packets of the largest size", {bigPart, bigPart, bigPart, "end"}},
      {"arriving slowly", vanillaParts(vanillaList(400)), 40ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Pkg> seen;
    {
      FakeServer server([&](Peer& peer) {
        peer.login();
        auto request = peer.read();
        seen.push_back(*request);
        for (const auto& part : c.parts) {
          const std::string bytes = encodePkg(request->ID, 0, part).value();
          const size_t chunk = c.pause.count() == 0 ? bytes.size() : 1500;
          for (size_t at = 0; at < bytes.size(); at += chunk) {
            peer.write(std::string_view(bytes).substr(at, chunk));
            std::this_thread::sleep_for(c.pause);
          }
        }
        answerMarker(peer, seen);
        // The next command gets its own answer, of one packet: no marker follows it.
        request = peer.read();
        seen.push_back(*request);
        peer.answer(request->ID, 0, "§6TPS from last 1m, 5m, 15m: §a20.0, §a20.0, §a20.0");
        if (auto extra = peer.read()) seen.push_back(*extra);
      });
      IdSource ids;
      auto connection = NewConnection(server.address(), "pw", ids);
      ASSERT_TRUE(connection.ok()) << connection.error().text();
      auto answer = connection.value()->SendCommand("list");
      ASSERT_TRUE(answer.ok()) << answer.error().text();
      std::string whole;
      for (const auto& part : c.parts) whole += part;
      EXPECT_EQ(answer.value(), whole);
      EXPECT_EQ(connection.value()->SendCommand("tps").value(),
                "§6TPS from last 1m, 5m, 15m: §a20.0, §a20.0, §a20.0");
    }  // the connection closes, which ends the session
    // The login took 2 and the commands 3 and 4; the marker's ID is none of the sequence's.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].ID, 3);
    EXPECT_EQ(seen[1].ID, markerIdOf(3));
    EXPECT_EQ(seen[1].Type, SERVERDATA_RESPONSE_VALUE);
    EXPECT_EQ(seen[1].Body, "");
    EXPECT_EQ(seen[2].ID, 4);
    EXPECT_EQ(seen[2].Body, "tps");
  }
}

TEST(Connection, SplitAnswersThatGoWrongFailTheCommand) {
  struct Case {
    const char* name;
    std::function<void(Peer&, int32_t id, std::vector<Pkg>& seen)> rest;  // after 4096 bytes
    std::string error;
    bool staysOpen = true;  // until the client closes
  };
  const std::string part(4096, 'a');
  const Case cases[] = {
      {"never ends",
       [&](Peer& peer, int32_t id, std::vector<Pkg>&) {
         peer.read();  // the marker, left unanswered
         peer.answer(id, 0, part);
       },
       "the answer did not end within 300 ms"},
      {"ends with garbage",
       [&](Peer& peer, int32_t id, std::vector<Pkg>&) {
         peer.answer(id, 0, part);
         peer.write(std::string("\x05\0\0\0garbage", 11));
       },
       "invalid RCON packet size 5"},
      {"a part of another ID",
       [&](Peer& peer, int32_t id, std::vector<Pkg>& seen) {
         peer.answer(id + 1, 0, part);
         answerMarker(peer, seen);
       },
       "the answer mixes packets of IDs 3 and 4"},
      {"a packet of another ID between parts",
       [&](Peer& peer, int32_t id, std::vector<Pkg>& seen) {
         peer.answer(-1, 2, "");
         peer.answer(id, 0, "rest");
         answerMarker(peer, seen);
       },
       "the answer mixes packets of IDs 3 and -1"},
      {"longer than the limit",
       [&](Peer& peer, int32_t id, std::vector<Pkg>& seen) {
         const std::string big(kMaxBodySize, 'b');
         for (size_t sent = 0; sent <= kMaxAnswerSize; sent += big.size()) peer.answer(id, 0, big);
         answerMarker(peer, seen);
       },
       "the answer is longer than 1048576 bytes"},
      {"closed after a part",
       [&](Peer& peer, int32_t id, std::vector<Pkg>&) { peer.answer(id, 0, part); },
       "connection closed by the server",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Pkg> seen;
    FakeServer server([&](Peer& peer) {
      peer.login();
      auto request = peer.read();
      peer.answer(request->ID, 0, part);
      c.rest(peer, request->ID, seen);
      while (c.staysOpen && peer.read()) {
      }
    });
    IdSource ids;
    auto connection = NewConnection(server.address(), "pw", ids, kShortWait);
    ASSERT_TRUE(connection.ok()) << connection.error().text();
    auto answer = connection.value()->SendCommand("list");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().text(), "read from " + server.address() + ": " + c.error);
    EXPECT_EQ(connection.value()->SendCommand("tps").error(), answer.error());
  }
}

}  // namespace
}  // namespace corvane::rcon
