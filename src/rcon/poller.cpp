#include "rcon/poller.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <stop_token>
#include <variant>

#include "common/host_port.h"
#include "common/log.h"
#include "rcon/diagnostics.h"
#include "rcon/list_answer.h"

namespace corvane::rcon {

PollerOptions pollerOptionsFrom(const config::RconConfig& rcon) {
  return {.host = rcon.Host, .port = rcon.Port, .password = rcon.Password, .mspt = rcon.Mspt};
}

namespace asio = boost::asio;

// Every timer of the loop is waited on and cancelled on the io_context's thread only.
struct Poller::Loop {
  asio::io_context io{1};
  asio::steady_timer lost{io};   // waited on while connected; cancelled when the connection is lost
  asio::steady_timer pause{io};  // the pause before a reconnection
  bool stopping = false;         // a stop was requested

  // Wakes any wait of the loop at once; from any thread.
  void wake(bool stop) {
    asio::post(io, [this, stop] {
      stopping = stopping || stop;
      lost.cancel();
      if (stop) pause.cancel();
    });
  }
};

Poller::Poller(PollerOptions options, EventSink sink, RconCounters& counters)
    : options_(std::move(options)),
      sink_(std::move(sink)),
      counters_(counters),
      loop_(std::make_unique<Loop>()) {}

Poller::~Poller() = default;

void Poller::clearRunning() {
  isRunning_ = false;
  loop_->wake(false);
}

void Poller::run(IntervalScheduler& cron, const std::stop_token& stop) {
  (void)cron.add(kPollIntervalSeconds, [this] { poll(); });  // cannot fail: the interval is valid
  Loop& loop = *loop_;
  loop.stopping = false;
  const std::stop_callback onStop(stop, [&loop] { loop.wake(true); });
  const auto connectLoop = [&]() -> asio::awaitable<void> {
    const std::string addr = hostPortText(options_.host, options_.port);
    boost::system::error_code ec;  // a wait that ends early was cancelled: the loop looks again
    while (!loop.stopping) {
      isRunning_ = true;
      log::print("[INFO] Connecting to RCON server " + addr + "...");
      auto connection = NewConnection(addr, options_.password, ids_, options_.waitLimit);
      counters_.countConnect(connection.ok(), connection.why());
      {
        MutexLock guard(slotMutex_);
        slot_ = connection ? std::make_shared<Session>(connection.value()) : nullptr;
      }
      if (!connection) {
        sink_(ConnectionError{connection.error().text()});
        clearRunning();
      }
      // A run left over from the previous connection may have cleared the flag meanwhile.
      if (isRunning_) {
        sink_(Connected{});
        cron.start();
      }
      // Each clearing of the flag posts a wake after it; one that finds the flag set again came
      // before the connection of the moment and is slept through.
      while (isRunning_ && !loop.stopping) {
        loop.lost.expires_at(asio::steady_timer::time_point::max());
        co_await loop.lost.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      cron.stop();
      log::print("[INFO] RCON server has disconnected. Trying to reconnect in 1 seconds...");
      if (!connection) log::print(connectFailureLine(connection.why(), connection.error()));
      if (loop.stopping) break;
      loop.pause.expires_after(options_.reconnectPause);
      co_await loop.pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    cron.stop();
  };
  std::exception_ptr failure;
  asio::co_spawn(loop.io, connectLoop(),
                 [&failure](std::exception_ptr thrown) { failure = std::move(thrown); });
  loop.io.restart();
  loop.io.run();
  if (failure) std::rethrow_exception(failure);
}

void Poller::start(IntervalScheduler& cron) {
  thread_ = std::jthread([this, &cron](const std::stop_token& stop) { run(cron, stop); });
}

std::optional<std::string> Poller::send(Session& session, std::string_view cmd) {
  auto answer = session.connection->SendCommand(cmd);
  if (!answer) {
    counters_.countCommandError();
    sink_(ExecutionError{answer.error().text()});
    clearRunning();
    return std::nullopt;
  }
  return std::move(answer.value());
}

void Poller::poll() {
  // The slot is empty only after a failed reconnection, which has delivered its own event.
  const std::shared_ptr<Session> session = [this] {
    MutexLock guard(slotMutex_);
    return slot_;
  }();
  if (!session) return;
  // One run at a time per connection: a slow server would otherwise gather a queue of runs, each
  // holding a thread while it waits its turn.
  if (session->polling.exchange(true)) {
    if (!session->skipLogged.exchange(true)) {
      log::print("[INFO] Skipped a poll: the previous one still waits for the server's answer");
    }
    return;
  }
  if (const ListOutcome list = pollList(*session); list != ListOutcome::CommandFailed) {
    pollTps(*session, list == ListOutcome::Read);
  }
  session->polling = false;
}

Poller::ListOutcome Poller::pollList(Session& session) {
  auto list = send(session, "list");
  if (!list) return ListOutcome::CommandFailed;
  if (auto players = readListAnswer(*list)) {
    sink_(listRead(std::move(*players)));
    return ListOutcome::Read;
  }
  log::print("[ERROR] Could not extract the required information.");
  counters_.countCommandError();
  clearRunning();
  sink_(ExecutionError{});
  log::print(unreadableAnswerLine("list", *list));
  return ListOutcome::Unread;
}

void Poller::pollTps(Session& session, bool listRead) {
  const TpsSource source = session.source;
  if (source == TpsSource::None) {
    if (listRead) sink_(TpsUnknown{});
    return;
  }
  const std::string_view command = commandOf(source);
  auto answer = send(session, command);
  if (!answer) return;
  if (auto reading = readTpsReading(source, *answer)) {
    settleSource(session, source);
    if (auto* numbers = std::get_if<TpsNumbers>(&*reading)) {
      sink_(TpsRead{std::move(*numbers)});
      if (options_.mspt && !session.msptOff) pollMspt(session);
    } else {
      sink_(TickTimesRead{std::get<TickTimes>(*reading)});
    }
    return;
  }
  // Until a source has answered, a server that lacks the command moves the connection on to the
  // next source, at the next poll.
  if (!session.sourceSettled && isUnknownCommandReply(*answer)) {
    const TpsSource next = nextSource(source);
    session.source = next;
    if (next == TpsSource::None) {
      settleSource(session, next);
      if (listRead) sink_(TpsUnknown{});
    }
    return;
  }
  counters_.countCommandError();
  clearRunning();
  sink_(ExecutionError{});
  log::print(unreadableAnswerLine(command, *answer));
}

void Poller::pollMspt(Session& session) {
  auto answer = send(session, kMsptCommand);
  if (!answer) return;
  if (auto windows = readMsptAnswer(*answer)) {
    sink_(MsptRead{*windows});
    return;
  }
  if (isUnknownCommandReply(*answer)) {
    if (!session.msptOff.exchange(true)) {
      log::print("[INFO] The server has no \"mspt\" command: MSPT is not read on this connection");
    }
  } else if (!session.msptUnreadLogged.exchange(true)) {
    log::print(unreadableAnswerLine(kMsptCommand, *answer) +
               " (MSPT left out; logged once per connection)");
  }
  sink_(MsptRead{});
}

void Poller::settleSource(Session& session, TpsSource source) {
  if (session.sourceSettled.exchange(true) || source == TpsSource::Tps) return;
  log::print("[INFO] TPS source: " + std::string(nameOf(source)));
}

void InitRcon(Poller& poller, IntervalScheduler& Cron) { poller.start(Cron); }

}  // namespace corvane::rcon
