#pragma once
// The rows of the history and the records they stand for: a row of `data` read into a
// ServerData or DetailedInfo, a Sample bound to the insert's placeholders, and the times that
// the rollups and sessions count in, the stored wall-clock digits as UTC seconds.
//
// A read converts each column by its storage class. A text in a column declared DATE, DATETIME
// or TIMESTAMP that reads as a time becomes that time; a value that does not fit its field fails
// the row with "converting column \"<name>\": <value> is not <what the field takes>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

struct sqlite3_stmt;

namespace corvane::store {

// One stored sample, as the history lists give it.
struct ServerData {
  clock::ZonedTime Time;  // the stored wall-clock digits, read as UTC
  bool IsOnline = false;
  std::optional<double> Tps = 0.0;  // none for a sample without a TPS reading (stored NULL)
  int64_t OnlinePlayer = 0;
  int64_t MaxPlayer = 0;
};

// A sample with its player list: the detailed read.
struct DetailedInfo : ServerData {
  std::string PlayerList;  // names joined by ","; empty when nobody is online
};

// What one tick of the sampler stores: the six values of a row of `data`.
struct Sample {
  std::string time;  // the storage time text
  bool online = false;
  std::optional<double> tps;  // none for a server that offers no TPS: stored as NULL
  int64_t onlinePlayer = 0;
  int64_t maxPlayer = 0;
  std::string playerList;  // the names joined by ","
  // The milliseconds per tick of the sample's window, where the server gives them: the mean, and
  // the slow end (maximum or P95) where its kind gives one. Stored in `tick_times`, beside the
  // row of `data`.
  std::optional<double> msptAvg = std::nullopt;
  std::optional<double> msptMax = std::nullopt;
  bool operator==(const Sample&) const = default;
};

// The record a read gives back for `sample` once it is stored: the TPS as SQLite hands it back
// (-0 as the integer 0, every other finite number as it is; one that is not finite is never
// stored), the time as the stored digits read as UTC. None when the time does not read as a time:
// every read that reaches such a row fails.
std::optional<ServerData> storedServerData(const Sample& sample);

// Binds `sample` to the six placeholders of an insert into `data`, in the table's column order.
// Only finite numbers are stored: a TPS that is not finite is refused.
Status bindSample(sqlite3_stmt* statement, const Sample& sample);

// Reads the columns of a statement's rows into records' fields. Which columns hold times is
// worked out once per statement, from their declared types. A column that does not fit gives a
// default value and keeps its failure, the first since the last `status`, for `status` to give.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* statement);

  clock::ZonedTime time(int column);
  bool boolean(int column);  // 1 or 0
  // A number, or none for NULL (a sample stored without a TPS reading) and for a number that is
  // not finite (stored by an older version or another tool), which no reply could carry.
  std::optional<double> optionalReal(int column);
  int64_t integer(int column);
  std::string text(int column);  // a text or a blob
  // The column's bytes as SQLite holds them; for a column that was read as a time, its text.
  [[nodiscard]] std::string_view raw(int column) const;

  // The first failure since the last call, if any.
  Status status() { return std::exchange(error_, Status()); }

 private:
  void refuse(int column, const std::string& value, const char* wanted);

  sqlite3_stmt* statement_;
  std::vector<bool> timeTypes_;
  Status error_;
};

// The columns time_index, online, tps, online_player, max_player (and player_list) of a row.
Result<ServerData> readServerData(RowReader& row);
Result<DetailedInfo> readDetailedInfo(RowReader& row);

// Times as the rollups and sessions count them: the wall-clock digits as UTC seconds.
int64_t wallSeconds(const clock::ZonedTime& t);
clock::ZonedTime wallTime(int64_t seconds);
// The storage time text of wall-clock `seconds`: how a range read names them to `data`.
std::string wallStorageText(int64_t seconds);
// The seconds of a time_index text read as a stored time, or none when it does not read.
std::optional<int64_t> timeIndexSeconds(std::string_view timeIndex);
// `value` rounded down or up to a whole multiple of `unit` (> 0), also below zero.
int64_t floorTo(int64_t value, int64_t unit);
int64_t ceilTo(int64_t value, int64_t unit);

}  // namespace corvane::store
