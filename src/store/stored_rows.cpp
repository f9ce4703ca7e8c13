/*
 * Converts between rows of `data` and the program's records, and between stored times and whole
 * seconds. A RowReader wraps a prepared statement; its typed getters fetch a column through one
 * conversion by storage class, and a misfit yields a default while the first failure is kept
 * aside. readServerData and readDetailedInfo read their columns first and ask for that failure
 * afterwards, so one check covers several columns. In the other direction bindSample fills an
 * insert's placeholders, and storedServerData works out what reading that row back would give.
 */
#include "store/stored_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <variant>

#include "common/json.h"
#include "store/store_sql.h"

namespace corvane::store {

namespace {

// One column value, taken by its storage class. Texts and blobs are views of SQLite's copy,
// valid until the statement steps on.
struct Blob {
  // A type of its own keeps blobs apart from texts: std::get_if by type needs the alternative to
  // occur once in the variant.
  std::string_view bytes;
};
using Value =
    std::variant<std::monostate, int64_t, double, std::string_view, Blob, clock::ZonedTime>;

// SQLite gives no declared type for an expression, hence the null check. The match ignores case
// but is otherwise exact, so "DATETIME(6)" is no time type.
bool isTimeType(const char* declared) {
  if (declared == nullptr) return false;
  std::string upper(declared);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper == "DATE" || upper == "DATETIME" || upper == "TIMESTAMP";
}

Value columnValue(sqlite3_stmt* statement, int column, bool timeType) {
  // The pointer is fetched before this lambda asks for the size, so the size belongs to the form,
  // text or blob, just fetched.
  const auto bytes = [&](const void* data) {
    return std::string_view(static_cast<const char*>(data),
                            static_cast<size_t>(sqlite3_column_bytes(statement, column)));
  };
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const std::string_view text = bytes(sqlite3_column_text(statement, column));
      // A text that does not parse stays a text: time() then refuses it, and text() still accepts
      // it. One that parses is refused by text(), which leaves raw() to get its characters.
      if (timeType) {
        if (auto time = clock::parseStoredTimeText(text)) return *time;
      }
      return text;
    }
    case SQLITE_BLOB:
      return Blob{bytes(sqlite3_column_blob(statement, column))};
    default:
      return std::monostate{};
  }
}

std::string describe(const Value& value) {
  struct Describe {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(int64_t v) const { return "integer " + std::to_string(v); }
    std::string operator()(double v) const { return "real " + json::formatPlain(v); }
    std::string operator()(std::string_view v) const {
      return "text " + json::quote(v, json::Escaping::Standard);
    }
    std::string operator()(const Blob& v) const {
      return "blob of " + std::to_string(v.bytes.size()) + " bytes";
    }
    std::string operator()(const clock::ZonedTime& v) const {
      return "time " + std::string(clock::rfc3339Text(v).view());
    }
  };
  return std::visit(Describe{}, value);
}

}  // namespace

// Has to follow what bindSample writes and RowReader reads: a change to either conversion needs
// the same change here.
std::optional<ServerData> storedServerData(const Sample& sample) {
  const std::optional<clock::ZonedTime> time = clock::parseStoredTimeText(sample.time);
  if (!time) return std::nullopt;
  ServerData data;
  data.Time = *time;
  data.IsOnline = sample.online;
  data.Tps = sample.tps;
  if (data.Tps && !std::isfinite(*data.Tps)) {
    data.Tps.reset();  // never stored: bindSample refuses it, and a read answers one as none
  } else if (data.Tps && *data.Tps == 0) {
    data.Tps = 0.0;  // a whole number, -0 included, is stored as an integer
  }
  data.OnlinePlayer = sample.onlinePlayer;
  data.MaxPlayer = sample.maxPlayer;
  return data;
}

// The finite check comes before the first bind, so a refused sample leaves the statement's
// parameters untouched. Parameters count from 1, while the columns RowReader reads count from 0.
Status bindSample(sqlite3_stmt* statement, const Sample& sample) {
  if (sample.tps && !std::isfinite(*sample.tps)) {
    // SQLite would keep an infinity (and NaN as NULL), which no JSON reply can carry.
    return Error("refused a sample whose TPS is not a finite number (" +
                 std::string(std::isnan(*sample.tps) ? "NaN" : *sample.tps > 0 ? "+Inf" : "-Inf") +
                 ")");
  }
  if (Status status = sql::bindText(statement, 1, sample.time); !status.ok()) return status;
  int rc = sqlite3_bind_int64(statement, 2, sample.online ? 1 : 0);
  if (rc == SQLITE_OK) {
    rc = sample.tps ? sqlite3_bind_double(statement, 3, *sample.tps)
                    : sqlite3_bind_null(statement, 3);
  }
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 4, sample.onlinePlayer);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(statement, 5, sample.maxPlayer);
  if (rc != SQLITE_OK) return sql::errorOf(rc, sqlite3_db_handle(statement));
  return sql::bindText(statement, 6, sample.playerList);
}

RowReader::RowReader(sqlite3_stmt* statement) : statement_(statement) {
  for (int column = 0; column < sqlite3_column_count(statement); ++column) {
    timeTypes_.push_back(isTimeType(sqlite3_column_decltype(statement, column)));
  }
}

clock::ZonedTime RowReader::time(int column) {
  const Value value = columnValue(statement_, column, timeTypes_[column]);
  if (const auto* time = std::get_if<clock::ZonedTime>(&value)) return *time;
  refuse(column, describe(value), "a time");
  return {};
}

bool RowReader::boolean(int column) {
  const Value value = columnValue(statement_, column, timeTypes_[column]);
  const auto* number = std::get_if<int64_t>(&value);
  if (number != nullptr && (*number == 0 || *number == 1)) return *number == 1;
  refuse(column, describe(value), "a boolean (1 or 0)");
  return false;
}

std::optional<double> RowReader::optionalReal(int column) {
  const Value value = columnValue(statement_, column, timeTypes_[column]);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  // A whole TPS such as 20 may come back as an integer, so both number classes are taken.
  if (const auto* number = std::get_if<int64_t>(&value)) return static_cast<double>(*number);
  if (const auto* real = std::get_if<double>(&value)) {
    // An infinity that an older version or another tool stored is no reading JSON can carry.
    if (!std::isfinite(*real)) return std::nullopt;
    return *real;
  }
  refuse(column, describe(value), "a number or NULL");
  return std::nullopt;
}

int64_t RowReader::integer(int column) {
  const Value value = columnValue(statement_, column, timeTypes_[column]);
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  refuse(column, describe(value), "an integer");
  return 0;
}

std::string RowReader::text(int column) {
  const Value value = columnValue(statement_, column, timeTypes_[column]);
  if (const auto* text = std::get_if<std::string_view>(&value)) return std::string(*text);
  if (const auto* blob = std::get_if<Blob>(&value)) return std::string(blob->bytes);
  refuse(column, describe(value), "a text");
  return {};
}

// Applies no check and records no failure. For NULL or an empty blob SQLite gives a null pointer
// and size 0, so the view is empty. It holds only until the statement steps on.
std::string_view RowReader::raw(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return {data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
}

// Later failures are dropped in favour of the first. A 2 in the column `online` gives: converting
// column "online": integer 2 is not a boolean (1 or 0).
void RowReader::refuse(int column, const std::string& value, const char* wanted) {
  if (!error_.ok()) return;
  error_ = Error(std::string("converting column \"") + sqlite3_column_name(statement_, column) +
                 "\": " + value + " is not " + wanted);
}

Result<ServerData> readServerData(RowReader& row) {
  ServerData data;
  data.Time = row.time(0);
  data.IsOnline = row.boolean(1);
  data.Tps = row.optionalReal(2);
  data.OnlinePlayer = row.integer(3);
  data.MaxPlayer = row.integer(4);
  // Taking the status also clears it, so the same reader starts the next row without an old
  // failure.
  if (Status status = row.status(); !status.ok()) return status.error();
  return data;
}

Result<DetailedInfo> readDetailedInfo(RowReader& row) {
  Result<ServerData> data = readServerData(row);
  if (!data) return data.error();
  DetailedInfo info;
  static_cast<ServerData&>(info) = data.value();
  info.PlayerList = row.text(5);
  // readServerData has already taken its own failure, so this one can only be the player list's.
  if (Status status = row.status(); !status.ok()) return status.error();
  return info;
}

int64_t wallSeconds(const clock::ZonedTime& t) { return t.wall.time_since_epoch().count(); }

clock::ZonedTime wallTime(int64_t seconds) {
  return clock::ZonedTime{std::chrono::sys_seconds{std::chrono::seconds{seconds}}};
}

std::string wallStorageText(int64_t seconds) { return clock::storageTimeText(wallTime(seconds)); }

std::optional<int64_t> timeIndexSeconds(std::string_view timeIndex) {
  const std::optional<clock::ZonedTime> time = clock::parseStoredTimeText(timeIndex);
  if (!time) return std::nullopt;
  return wallSeconds(*time);
}

// Division truncates toward zero, which is too high for a negative value that is no multiple: for
// -61 and unit 60, q is -1 and -60 > -61, so q drops to -2 and the result is -120.
int64_t floorTo(int64_t value, int64_t unit) {
  const int64_t q = value / unit;
  return (q * unit > value ? q - 1 : q) * unit;
}

// Rounding the negated value down rounds the value up: 61 with unit 60 gives -floorTo(-61, 60) =
// 120.
int64_t ceilTo(int64_t value, int64_t unit) { return -floorTo(-value, unit); }

}  // namespace corvane::store
