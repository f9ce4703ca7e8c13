#pragma once
// The status poller: keeps one RCON connection to the game server, reconnecting whenever it is
// lost, and every 5 seconds while connected sends "list" and the command of the connection's TPS
// source ("tps" unless the server lacks it) and turns the answers into status events for its
// event sink.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "common/mutex.h"
#include "common/scheduler.h"
#include "config/config.h"
#include "rcon/connection.h"
#include "rcon/counters.h"
#include "rcon/events.h"
#include "rcon/tps_sources.h"

namespace corvane::rcon {

// Receives every status event; called from the loop's thread and from poll runs, possibly at the
// same time.
using EventSink = std::function<void(const StatusEvent& event)>;

inline constexpr int64_t kPollIntervalSeconds = 5;

struct PollerOptions {
  std::string host;  // empty for this machine; an IPv6 address in brackets
  int64_t port = 0;
  std::string password;
  std::chrono::milliseconds waitLimit = kWaitLimit;  // for connecting and for each answer
  std::chrono::milliseconds reconnectPause = std::chrono::seconds(3);
  bool mspt = false;  // rcon.mspt: "mspt" follows a "tps" answer
};

// The options for the configured game server, with the standard wait limit and pause.
PollerOptions pollerOptionsFrom(const config::RconConfig& rcon);

class Poller {
 public:
  // Counts into `counters`, which must outlive the poller.
  Poller(PollerOptions options, EventSink sink, RconCounters& counters);
  ~Poller();  // stops the thread start() made and waits for it
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Registers the poll job with `cron`, then connects and reconnects on the calling thread until
  // `stop` is requested: the loop is a coroutine on the poller's io_context, which this call runs.
  // Connecting and logging in block that thread; the pause before a reconnection and the wait for
  // a lost connection are steady timers on it. `cron` starts the job only while a connection is
  // held. Poll runs use this poller, which must therefore outlive every run `cron` starts.
  void run(IntervalScheduler& cron, const std::stop_token& stop = {});

  // Runs run(cron) on a thread the poller owns, until the poller is destroyed; at most once.
  void start(IntervalScheduler& cron);

  // One run of the poll job on the connection the slot holds: "list", then the TPS source's
  // command. A run that would start while the previous one still waits on that connection is
  // skipped.
  void poll();

 private:
  // One connection and what the polls learn on it.
  struct Session {
    explicit Session(std::shared_ptr<Connection> c) : connection(std::move(c)) {}
    const std::shared_ptr<Connection> connection;
    std::atomic<TpsSource> source{TpsSource::Tps};
    std::atomic<bool> sourceSettled{false};  // a source has answered, or none is left
    std::atomic<bool> polling{false};        // a run is using the connection
    std::atomic<bool> skipLogged{false};
    std::atomic<bool> msptOff{false};         // the server has no "mspt" command
    std::atomic<bool> msptUnreadLogged{false};
  };

  struct Loop;  // the io_context and its timers, apart so that users see no Asio

  // Marks the connection lost and wakes the loop; from any thread.
  void clearRunning();
  // Sends one command; none when the run is to end.
  std::optional<std::string> send(Session& session, std::string_view cmd);
  // What "list" came to: a failed command ends the run; after an answer, read or not, the TPS
  // command follows.
  enum class ListOutcome { CommandFailed, Unread, Read };
  ListOutcome pollList(Session& session);
  void pollTps(Session& session, bool listRead);
  // "mspt" after a "tps" answer: an answer that does not read drops the reading for this poll
  // (logged once per connection) and an unknown-command reply stops asking on this connection;
  // neither touches the connection.
  void pollMspt(Session& session);
  // Logs the source in use once per connection; a connection that keeps "tps" logs nothing.
  void settleSource(Session& session, TpsSource source);

  const PollerOptions options_;
  const EventSink sink_;
  RconCounters& counters_;
  IdSource ids_;  // shared by every connection this poller makes
  // The connection slot: written by the loop, read by runs. A plain lock rather than
  // std::atomic<std::shared_ptr>, whose load in libstdc++ 12 releases its inner lock relaxed, so
  // that a run that only looks at the slot (a skipped one) would not be ordered before the
  // loop's next store.
  Mutex slotMutex_;
  std::shared_ptr<Session> slot_ GUARDED_BY(slotMutex_);
  std::atomic<bool> isRunning_{false};
  const std::unique_ptr<Loop> loop_;
  std::jthread thread_;  // last, so that it ends before the members its loop uses
};

// Starts `poller` on `Cron`, an empty, stopped scheduler kept for it alone, on the poller's own
// thread; returns at once. The poller and `Cron` must live for the rest of the process's life.
void InitRcon(Poller& poller, IntervalScheduler& Cron);

}  // namespace corvane::rcon
