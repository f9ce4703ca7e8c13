#include "web/history_feed.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "web/envelope.h"
#include "web/feed_close.h"
#include "web/feed_commands.h"
#include "web/feed_handshake.h"
#include "web/limit_log.h"

namespace corvane::web {

namespace {

// Samples per fragment of a "later than" reply: about 1 MiB of JSON, whatever the range.
constexpr size_t kRowsPerFragment = 12'000;
// The memory budget's room held for one such fragment while it is read and made.
constexpr size_t kFragmentRoom = size_t{1} << 20;
// Room for one sample of a reply, its players included, and for the envelope: a reply about
// the last minutes holds the room of the samples stored since, not a whole fragment's.
constexpr size_t kSampleRoom = 512;
constexpr size_t kEnvelopeRoom = 1024;
// The sampler stores a sample every 10 s (the monitor's own figure; the web front does not
// reach the monitor's headers).
constexpr int64_t kSecondsPerSample = 10;
// The most a frame's header adds to its payload.
constexpr size_t kFrameHeaderRoom = 14;

// The room to hold for the first fragment of the samples after `time`: those of one every
// sample interval up to now, at most a whole fragment's. More rows than that (samples stored
// closer together, or ahead of the clock) are counted once the fragment is made.
size_t firstFragmentRoom(const clock::ZonedTime& time) {
  const clock::TimePoint now = std::chrono::system_clock::now();
  // A time without a zone is the host's wall clock, as the stored times are.
  std::chrono::seconds offset = time.offset;
  if (offset == std::chrono::seconds(0)) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    offset = std::chrono::seconds(local.tm_gmtoff);
  }
  // In whole seconds: any time a query may name is then in range (nanoseconds end in 2262).
  const int64_t seconds =
      (std::chrono::time_point_cast<std::chrono::seconds>(now) - (time.wall - offset)).count();
  if (seconds < 0) return kEnvelopeRoom + kSampleRoom;
  const auto samples = static_cast<uint64_t>(seconds / kSecondsPerSample) + 2;
  if (samples >= kRowsPerFragment) return kFragmentRoom;
  return std::min(kFragmentRoom, kEnvelopeRoom + static_cast<size_t>(samples) * kSampleRoom);
}

}  // namespace

struct WebSocketHandler::ClientLines {
  explicit ClientLines(size_t perSecond)
      : upgrades(perSecond),
        endings(perSecond),
        unknownCommands(perSecond),
        refusedTimes(perSecond),
        refusedRanges(perSecond) {}
  LimitLog upgrades;  // "Error upgrading to WebSocket:"
  LimitLog endings;   // a read or a send that failed, a faulty frame, a close
  LimitLog unknownCommands;
  LimitLog refusedTimes;
  LimitLog refusedRanges;
};

namespace {

class FeedSession {
 public:
  FeedSession(Link& link, HistoryReader& history, const FeedOptions& options,
              WebSocketHandler::ClientLines& lines, Visit visit)
      : history_(history), stream_(link, options), lines_(lines), visit_(visit) {}

  asio::awaitable<void> run() {
    for (;;) {
      Result<ws::Event> event = co_await stream_.next();
      if (!event) {
        lines_.endings.print(event.error().text());
        break;
      }
      if (auto* message = std::get_if<ws::Message>(&event.value())) {
        const bool goOn = co_await answer(message->payload);
        stream_.releaseRoom();
        if (!goOn) break;
      } else if (auto* close = std::get_if<ws::Close>(&event.value())) {
        co_await end(endingOf(*close), &lines_.endings);
        break;
      } else if (auto* fault = std::get_if<ws::Fault>(&event.value())) {
        co_await end(endingOf(*fault), &lines_.endings);
        break;
      }
    }
  }

 private:
  // Answers a command; a message that is none, or names no time, gets a log line and no reply.
  // False when the connection is to end.
  asio::awaitable<bool> answer(std::string_view message) {
    const std::optional<CommandText> text = commandText(message);
    if (!text) {
      lines_.unknownCommands.print("Received unknown command " + clientBytes(message));
      co_return true;
    }
    const Result<FeedCommand> command = parseCommand(*text);
    if (!command) {
      if (text->namesOneTime()) {
        lines_.refusedTimes.print("Error parsing time: " + command.error().text());
      } else {
        lines_.refusedRanges.print("Error parsing range: " + command.error().text());
      }
      co_return true;
    }
    const FeedCommand& c = command.value();
    if (auto* earlier = std::get_if<EarlierThan>(&c)) co_return co_await answerEarlier(*earlier);
    if (auto* later = std::get_if<LaterThan>(&c)) co_return co_await answerLater(*later);
    if (auto* range = std::get_if<RangeRead>(&c)) co_return co_await answerRange(*range);
    if (auto* players = std::get_if<PlayersRead>(&c)) co_return co_await answerPlayers(*players);
    if (auto* incidents = std::get_if<IncidentsRead>(&c)) {
      co_return co_await answerIncidents(*incidents);
    }
    co_return co_await answerPlayer(std::get<PlayerRead>(c));
  }

  asio::awaitable<bool> answerRange(const RangeRead& command) {
    const Result<store::RangeData> range = co_await history_.range(command.plan);
    if (!range) co_return co_await failRead(range.error());
    co_return co_await sendReply(
        [&range](json::Writer& out) { store::writeJson(out, range.value()); });
  }

  asio::awaitable<bool> answerPlayers(const PlayersRead& command) {
    Result<store::PlayersReport> report = co_await history_.players(command.range);
    if (!report) co_return co_await failRead(report.error());
    if (!visit_.names) leaveOutNames(report.value());
    co_return co_await sendReply(
        [&report](json::Writer& out) { store::writeJson(out, report.value()); });
  }

  asio::awaitable<bool> answerIncidents(const IncidentsRead& command) {
    Result<store::IncidentsReport> report = co_await history_.incidents(command.range);
    if (!report) co_return co_await failRead(report.error());
    if (!visit_.names) leaveOutNames(report.value());
    co_return co_await sendReply(
        [&report](json::Writer& out) { store::writeJson(out, report.value()); });
  }

  asio::awaitable<bool> answerPlayer(const PlayerRead& command) {
    if (!visit_.names) co_return co_await sendReply([](json::Writer& out) { out.null(); });
    const Result<std::optional<store::PlayerReport>> report =
        co_await history_.player(command.name, command.range);
    if (!report) co_return co_await failRead(report.error());
    co_return co_await sendReply([&report](json::Writer& out) {
      if (report.value()) {
        store::writeJson(out, *report.value());
      } else {
        out.null();
      }
    });
  }

  asio::awaitable<bool> answerEarlier(const EarlierThan& command) {
    const Result<std::vector<store::ServerData>> list = co_await history_.earlier(command.time);
    if (!list) co_return co_await failRead(list.error());
    co_return co_await sendReply([&list](json::Writer& payload) {
      ResponseData data(payload);
      for (const store::ServerData& sample : list.value()) data.add(sample);
      data.finish();
    });
  }

  // One reply in one frame: the envelope around what `writeData` writes.
  asio::awaitable<bool> sendReply(const std::function<void(json::Writer&)>& writeData) {
    json::Writer out;
    writeEnvelope(out, writeData);
    Result<std::string> reply = out.finish();
    if (!reply) {
      log::println("Error marshaling response:", reply.error());
      co_return true;
    }
    std::vector<std::string> blocks(1, std::move(reply).value());
    co_return co_await sendFragment(ws::Opcode::Text, true, std::move(blocks));
  }

  // Every sample after the time, sent as one message in fragments of about 1 MiB as they are
  // read, so that the reply's memory does not grow with its size; each fragment after the first
  // is read once the client has taken enough of the last one for the socket to take more, so
  // that a client holds at most one fragment waiting. A failure once a fragment is out cannot
  // take the message back: the connection then ends.
  asio::awaitable<bool> answerLater(const LaterThan& command) {
    HistoryReader::LaterCursor cursor{clock::storageTimeText(command.time)};
    json::Writer out;
    beginEnvelope(out);
    ResponseData data(out);
    bool started = false;
    while (true) {
      // The fragment is made only once the budget has room for it.
      const size_t room = started ? kFragmentRoom : firstFragmentRoom(command.time);
      if (!co_await holdFragmentRoom(started, room)) co_return false;
      if (const Status failed = co_await history_.later(cursor, data, kRowsPerFragment);
          !failed.ok()) {
        co_return co_await failRead(failed.error());
      }
      if (cursor.done) {
        data.finish();
        endEnvelope(out);
      }
      Result<std::vector<std::string>> piece =
          cursor.done ? out.finishInBlocks() : out.takeBlocks();
      if (!piece) {
        if (!started) {
          log::println("Error marshaling response:", piece.error());
          co_return true;
        }
        co_await end(unwritableReply(piece.error()));
        co_return false;
      }
      const ws::Opcode opcode = started ? ws::Opcode::Continuation : ws::Opcode::Text;
      started = true;
      if (!co_await sendFragment(opcode, cursor.done, std::move(piece).value())) co_return false;
      if (cursor.done) co_return true;
    }
  }

  // Waits until the client has taken enough of the last fragment (once one is out), then holds
  // `room` in the budget; false when the connection ends instead.
  asio::awaitable<bool> holdFragmentRoom(bool started, size_t room) {
    if (started) {
      if (const Status stalled = co_await stream_.waitForRoom(); !stalled.ok()) {
        log::print(stalled.error().text());
        co_return false;
      }
    }
    if (const Status noRoom = co_await stream_.holdRoom(room); !noRoom.ok()) {
      lines_.endings.print(noRoom.error().text());
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<bool> failRead(const Error& error) {
    co_await end(unreadableHistory(error));
    co_return false;
  }

  // Sends a frame once the budget holds room for all of it, then gives the room back.
  asio::awaitable<bool> sendFragment(ws::Opcode opcode, bool final,
                                     std::vector<std::string> blocks) {
    size_t bytes = kFrameHeaderRoom;
    for (const std::string& block : blocks) bytes += block.size();
    Status failed = co_await stream_.holdRoom(bytes);
    if (failed.ok()) failed = co_await stream_.send(opcode, final, std::move(blocks));
    stream_.releaseRoom();
    if (!failed.ok()) {
      lines_.endings.print(failed.error().text());
      co_return false;
    }
    co_return true;
  }

  // Ends the connection as `ending` says: its line first (within `budget` when the client caused
  // it), then its close frame.
  asio::awaitable<void> end(const FeedEnding& ending, LimitLog* budget = nullptr) {
    if (budget != nullptr) {
      budget->print(ending.line);
    } else {
      log::print(ending.line);
    }
    co_await stream_.close(ending.closeFrame);
  }

  HistoryReader& history_;
  FeedStream stream_;
  WebSocketHandler::ClientLines& lines_;
  const Visit visit_;
};

}  // namespace

WebSocketHandler::WebSocketHandler(HistoryReader& history, FeedOptions options,
                                   WebCounters& counters, size_t clientLinesPerSecond,
                                   std::shared_ptr<Access> access)
    : history_(&history),
      options_(std::move(options)),
      counters_(&counters),
      lines_(std::make_shared<ClientLines>(clientLinesPerSecond)),
      access_(std::move(access)) {}

asio::awaitable<void> WebSocketHandler::operator()(ResponseWriter& writer,
                                                   const Request& request) const {
  const auto refusedUpgrade = [this](std::string_view reason) {
    lines_->upgrades.print("Error upgrading to WebSocket: " + std::string(reason));
  };
  // The handshake is checked before the history is asked whether it can be read, so that a
  // flood of refused handshakes costs the history's workers nothing.
  if (const auto refusal = checkHandshake(request, options_.publicUrl)) {
    refusedUpgrade(refusal->reason);
    co_return refuseHandshake(writer, refusal->status);
  }
  Visit visit;
  if (access_) {
    const Admission admission = co_await access_->admit(request, writer.remoteAddress());
    if (const auto* refusal = std::get_if<AccessRefusal>(&admission)) {
      refusedUpgrade(refusal->message);
      co_return replyRefusal(writer, *refusal, /*handshake=*/true);
    }
    visit = std::get<Visit>(admission);
  }
  if (const Status unusable = co_await history_->ping(); !unusable.ok()) {
    log::println(unusable.error());
    co_return refuseHandshake(writer, http::status::internal_server_error);
  }
  Link& link = writer.takeOver();
  if (link.buffer().size() != 0) {
    refusedUpgrade("the client sent data before the handshake was answered");
    co_return;
  }
  const std::string switching = switchingProtocols(request[http::field::sec_websocket_key]);
  if (const error_code ec =
          co_await link.writeAll(asio::buffer(switching), link.options().writeTimeout)) {
    refusedUpgrade(ec.message());
    co_return;
  }
  const OpenFeedConnection counted(*counters_);
  FeedSession session(link, *history_, options_, *lines_, visit);
  co_await session.run();
}

}  // namespace corvane::web
