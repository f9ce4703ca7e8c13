#pragma once
// The RCON client: one TCP connection to the game server's remote-console port, logged in once,
// then used for console commands and their text answers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/mutex.h"
#include "common/result.h"
#include "rcon/packet.h"

namespace corvane::rcon {

// The request IDs of one client: every connection attempt and every packet sent advances
// `uniqueID` by one, and the advanced value is the one that step uses. The IDs go on across
// connections, so a reconnected client never reuses the last connection's IDs.
struct IdSource {
  std::atomic<int32_t> uniqueID{0};
  int32_t advance() { return uniqueID.fetch_add(1) + 1; }
};

// How long connecting, and then each answer (every part of it), may take before the operation
// fails.
inline constexpr std::chrono::milliseconds kWaitLimit{10'000};

// A packet body this long may be one part of a longer answer.
inline constexpr size_t kSplitAt = 4096;
// The longest answer taken, all parts together: far more than a list of thousands of players.
inline constexpr size_t kMaxAnswerSize = size_t{1} << 20;

// The ID of the end marker sent after the first part of the answer to the command with ID `id`:
// negative, so never a command's, and never -1, the ID of a refused login.
constexpr int32_t markerIdOf(int32_t id) { return ~id; }

// Why a connection attempt failed, in the terms an operator acts on.
enum class ConnectFailure {
  Refused,        // nothing listens there, or a firewall turns the connection away
  TimedOut,       // no answer to the connect or to the login in time
  NameNotFound,   // the host name does not resolve
  WrongPassword,  // the login was answered with ID -1
  Other,          // anything else: the error text says what
};

// The outcome of connecting or of a step of it: a Result that, on failure, also says which kind
// of failure it was.
template <class T>
class [[nodiscard]] Attempt : public Result<T> {
 public:
  Attempt(T value) : Result<T>(std::move(value)) {}  // NOLINT: implicit like Result's
  Attempt(Error error, ConnectFailure why = ConnectFailure::Other)  // NOLINT: implicit likewise
      : Result<T>(std::move(error)), why_(why) {}

  // The kind of failure; Other after a success.
  [[nodiscard]] ConnectFailure why() const { return why_; }

 private:
  ConnectFailure why_ = ConnectFailure::Other;
};

// One open, logged-in connection. Several threads may share it: exchanges (a request and its
// answer) take turns, so an answer always goes to the request it follows. After the first failure
// every later command fails with the same error, since the stream can no longer be trusted to be
// in step.
//
// Servers of this kind split a long answer into packets of 4096 characters (vanilla and the
// servers built on it) or 4096 bytes (Forge, NeoForge), all with the command's ID, and say
// nothing of where it ends. So a packet of fewer than kSplitAt bytes is the whole answer, as it has
// always been taken; after a longer one the connection sends an end marker, an empty packet of
// type 0 with an ID outside the command IDs, which the server (one packet at a time, in order)
// answers only after the last part, with its "Unknown request 0" reply. The parts before that
// reply are the answer.
class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one console command and gives the body of its answer, unchanged (colour codes included).
  Result<std::string> SendCommand(std::string_view cmd);

 private:
  friend Attempt<std::shared_ptr<Connection>> NewConnection(std::string_view addr,
                                                            std::string_view pass, IdSource& ids,
                                                            std::chrono::milliseconds waitLimit);

  Connection(int conn, std::string addr, IdSource& ids, std::chrono::milliseconds waitLimit);

  // The login exchange.
  Attempt<std::monostate> auth(std::string_view pass);
  // Writes one request with a fresh ID and gives that ID.
  Result<int32_t> sendCommand(int32_t typ, std::string_view body);
  // Writes one packet whole.
  Status writePkg(int32_t id, int32_t typ, std::string_view body);
  // Reads one whole packet, however TCP splits or joins it, by `deadline`. A read that fails
  // because the deadline passed is a TimedOut failure whose text ends in `late`.
  Attempt<Pkg> readPkg(std::chrono::steady_clock::time_point deadline,
                       std::string_view late = "no answer within") REQUIRES(exchange_);
  // Reads the rest of an answer whose first part is `first`, up to the marker's reply.
  Result<std::string> readRemainingParts(Pkg first, int32_t markerId,
                                         std::chrono::steady_clock::time_point deadline)
      REQUIRES(exchange_);

  const int conn_;
  const std::string addr_;
  IdSource& ids_;
  const std::chrono::milliseconds waitLimit_;
  Mutex exchange_;
  std::string received_ GUARDED_BY(exchange_);  // bytes read that belong to the next packet
  Status broken_ GUARDED_BY(exchange_);
};

// Connects to addr ("host:port"; an IPv6 host in brackets, an empty host for this machine) and
// logs in with pass, taking the request IDs from `ids`, which must outlive the connection. The
// password never appears in an error text; a failure says its kind.
Attempt<std::shared_ptr<Connection>> NewConnection(
    std::string_view addr, std::string_view pass, IdSource& ids,
    std::chrono::milliseconds waitLimit = kWaitLimit);

}  // namespace corvane::rcon
