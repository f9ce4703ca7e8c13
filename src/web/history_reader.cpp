#include "web/history_reader.h"

#include "web/envelope.h"

namespace corvane::web {

namespace asio = boost::asio;

asio::awaitable<Status> HistoryReader::ping() {
  return workers_.run([this] { return db_.ping(); });
}

asio::awaitable<Result<std::optional<monitor::DetailedInfo>>> HistoryReader::detailed(
    const clock::ZonedTime& t) {
  return workers_.run([this, &t] { return monitor::getDetailedData(db_, t); });
}

asio::awaitable<Result<std::vector<monitor::ServerData>>> HistoryReader::earlier(
    const clock::ZonedTime& t) {
  return workers_.run([this, &t] { return monitor::getEarlierData(db_, t); });
}

asio::awaitable<Result<monitor::PlayersReport>> HistoryReader::players(
    const monitor::PlayersRange& range) {
  return rangeWorkers_.run([this, &range] { return monitor::getPlayers(db_, range); });
}

asio::awaitable<Result<std::optional<monitor::PlayerReport>>> HistoryReader::player(
    const std::string& name, const monitor::PlayersRange& range) {
  return rangeWorkers_.run([this, &name, &range] { return monitor::getPlayer(db_, name, range); });
}

asio::awaitable<Result<std::vector<std::string>>> HistoryReader::findPlayers(
    const std::string& prefix, const monitor::PlayersRange& range) {
  return rangeWorkers_.run(
      [this, &prefix, &range] { return monitor::findPlayers(db_, prefix, range); });
}

asio::awaitable<Result<monitor::IncidentsReport>> HistoryReader::incidents(
    const monitor::PlayersRange& range) {
  return rangeWorkers_.run([this, &range] { return monitor::getIncidents(db_, range); });
}

asio::awaitable<Result<monitor::RangeData>> HistoryReader::range(const monitor::RangePlan& plan) {
  return rangeWorkers_.run([this, &plan] { return monitor::getRangeData(db_, plan); });
}

asio::awaitable<Status> HistoryReader::later(LaterCursor& cursor, ResponseData& out, size_t rows) {
  size_t written = 0;
  const monitor::KeyedRowSink write = [&](std::string_view timeIndex,
                                          const monitor::ServerData& sample) {
    out.add(sample);
    cursor.after.assign(timeIndex);
    ++written;
  };
  Status status;
  if (recent_ == nullptr || !recent_->getLaterPage(cursor.after, rows, write)) {
    status = co_await workers_.run(
        [&] { return monitor::getLaterPage(db_, cursor.after, rows, write); });
  }
  cursor.done = written < rows;
  co_return status;
}

}  // namespace corvane::web
