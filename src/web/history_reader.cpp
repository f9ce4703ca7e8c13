#include "web/history_reader.h"

#include "web/envelope.h"

namespace corvane::web {

namespace asio = boost::asio;

asio::awaitable<Status> HistoryReader::ping() {
  return workers_.run([this] { return db_.ping(); });
}

asio::awaitable<Result<std::optional<store::DetailedInfo>>> HistoryReader::detailed(
    const clock::ZonedTime& t) {
  return workers_.run([this, &t] { return store::getDetailedData(db_, t); });
}

asio::awaitable<Result<std::vector<store::ServerData>>> HistoryReader::earlier(
    const clock::ZonedTime& t) {
  return workers_.run([this, &t] { return store::getEarlierData(db_, t); });
}

asio::awaitable<Result<store::PlayersReport>> HistoryReader::players(
    const store::PlayersRange& range) {
  return rangeWorkers_.run([this, &range] { return store::getPlayers(db_, range); });
}

asio::awaitable<Result<std::optional<store::PlayerReport>>> HistoryReader::player(
    const std::string& name, const store::PlayersRange& range) {
  return rangeWorkers_.run([this, &name, &range] { return store::getPlayer(db_, name, range); });
}

asio::awaitable<Result<std::vector<store::PlayerDay>>> HistoryReader::playerDays(
    const std::string& name, const store::PlayersRange& range) {
  return rangeWorkers_.run(
      [this, &name, &range] { return store::getPlayerDays(db_, name, range); });
}

asio::awaitable<Result<std::vector<std::string>>> HistoryReader::findPlayers(
    const std::string& prefix, const store::PlayersRange& range) {
  return rangeWorkers_.run(
      [this, &prefix, &range] { return store::findPlayers(db_, prefix, range); });
}

asio::awaitable<Result<store::IncidentsReport>> HistoryReader::incidents(
    const store::PlayersRange& range) {
  return rangeWorkers_.run([this, &range] { return store::getIncidents(db_, range); });
}

asio::awaitable<Result<store::RangeData>> HistoryReader::range(const store::RangePlan& plan) {
  return rangeWorkers_.run([this, &plan] { return store::getRangeData(db_, plan); });
}

asio::awaitable<Status> HistoryReader::later(LaterCursor& cursor, ResponseData& out, size_t rows) {
  size_t written = 0;
  const store::KeyedRowSink write = [&](std::string_view timeIndex,
                                        const store::ServerData& sample) {
    out.add(sample);
    cursor.after.assign(timeIndex);
    ++written;
  };
  Status status;
  if (recent_ == nullptr || !recent_->getLaterPage(cursor.after, rows, write)) {
    status =
        co_await workers_.run([&] { return store::getLaterPage(db_, cursor.after, rows, write); });
  }
  cursor.done = written < rows;
  co_return status;
}

}  // namespace corvane::web
