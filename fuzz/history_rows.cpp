// A history file that other tools have written to: rows of any storage class, in a table `data`
// whose columns may be declared with other types, converted on the way out by the three reads
// and written as JSON. The reads must agree with one another about the first later sample; the
// later read cut into pages must give the rows of the whole read; and the window of recent
// samples loaded from the file must give what the file gives wherever it says it covers. Every
// sample read must be one that JSON can carry.

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "store/history_store.h"
#include "store/recent_samples.h"
#include "support/fuzz_support.h"

namespace {

using namespace corvane;

void exec(sqlite3* connection, const std::string& sql) {
  if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    fuzz::finding(std::string("the harness's own statement failed: ") + sqlite3_errmsg(connection));
  }
}

// The table `data` with each column declared by the input; the system's own form among them.
void makeTable(sqlite3* connection, FuzzedDataProvider& in) {
  static const char* const kTypes[] = {"DATETIME", "datetime", "Date", "TIMESTAMP", "TEXT",
                                       "INTEGER",  "BOOLEAN",  "REAL", "BLOB",      ""};
  static const char* const kColumns[] = {"time_index",    "online",     "tps",
                                         "online_player", "max_player", "player_list"};
  std::string sql = "DROP TABLE IF EXISTS data; CREATE TABLE data (";
  for (const char* column : kColumns) {
    if (column != kColumns[0]) sql += ", ";
    sql += std::string(column) + " " + in.PickValueInArray(kTypes);
  }
  exec(connection, sql + ")");
}

// A storage time text within one minute, so that rows often read and often share a time.
std::string storageText(FuzzedDataProvider& in) {
  const int second = in.ConsumeIntegralInRange(0, 59);
  return "2024-05-01 20:00:" + std::string(1, static_cast<char>('0' + second / 10)) +
         static_cast<char>('0' + second % 10);
}

void bindValue(sqlite3_stmt* statement, int index, FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      sqlite3_bind_null(statement, index);
      break;
    case 1:
      sqlite3_bind_int64(statement, index, in.ConsumeIntegral<int64_t>());
      break;
    case 2:
      sqlite3_bind_double(statement, index, in.ConsumeFloatingPoint<double>());
      break;
    case 3: {
      const std::string text = in.ConsumeRandomLengthString(64);
      sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
      break;
    }
    case 4: {
      const std::string bytes = in.ConsumeRandomLengthString(16);
      sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      break;
    }
    default: {
      const std::string text = storageText(in);
      sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
    }
  }
}

// A row as the sampler writes it, with any TPS (NaN and infinities included) or none.
void bindSample(sqlite3_stmt* statement, FuzzedDataProvider& in) {
  const std::string time = storageText(in);
  sqlite3_bind_text64(statement, 1, time.data(), time.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_int64(statement, 2, in.ConsumeBool() ? 1 : 0);
  if (in.ConsumeBool()) {
    sqlite3_bind_double(statement, 3, in.ConsumeFloatingPoint<double>());
  } else {
    sqlite3_bind_null(statement, 3);
  }
  sqlite3_bind_int64(statement, 4, in.ConsumeIntegral<int64_t>());
  sqlite3_bind_int64(statement, 5, in.ConsumeIntegral<int64_t>());
  sqlite3_bind_text64(statement, 6, "", 0, SQLITE_STATIC, SQLITE_UTF8);
}

void addRows(sqlite3* connection, FuzzedDataProvider& in) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(connection, "INSERT INTO data VALUES (?, ?, ?, ?, ?, ?)", -1, &statement,
                     nullptr);
  for (int rows = in.ConsumeIntegralInRange(1, 4); rows > 0; --rows) {
    if (in.ConsumeBool()) {
      bindSample(statement, in);
    } else {
      for (int index = 1; index <= 6; ++index) bindValue(statement, index, in);
    }
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
}

// The history file, on a connection that skips what only protects against power loss: each input
// rewrites the table.
store::Database& database() {
  static store::Database db = [] {
    store::Database made = store::Database::open(fuzz::makeTempDir() + "/history.db").value();
    auto lease = made.lend();
    if (!lease) fuzz::finding("cannot open the history file");
    exec(lease.value().get(), "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");
    return made;
  }();
  return db;
}

template <class Sample>
std::string writeOut(const Sample& sample) {
  json::Writer out;
  store::writeJson(out, sample);
  Result<std::string> text = out.finish();
  // Whatever the file holds, a sample that reads is one a reply can carry: a number that is not
  // finite is answered as null.
  if (!text) fuzz::finding("a sample read from the file cannot be written: " + text.error().text());
  return text ? text.value() : "error: " + text.error().text();
}

// Whether no two rows share a time_index: the pages and the window order rows by it alone.
bool uniqueKeys(store::Database& db) {
  auto lease = db.lend();
  if (!lease) fuzz::finding("cannot open the history file");
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(lease.value().get(), "SELECT count(*) = count(DISTINCT time_index) FROM data",
                     -1, &statement, nullptr);
  const bool unique = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return unique;
}

// The JSON of every sample later than the time_index text `after`, page by page, or the error.
std::string pagesAfter(store::Database& db, std::string after, size_t limit) {
  std::string joined;
  while (true) {
    size_t rows = 0;
    const Status failed =
        store::getLaterPage(db, after, limit, [&](std::string_view key, const auto& sample) {
          ++rows;
          after = key;
          joined += writeOut(sample);
        });
    if (!failed.ok()) return "error";
    if (rows < limit) return joined;
  }
}

// The later read from `t` against the pages and the window.
void compareLater(store::Database& db, const store::RecentSamples& recent,
                  const clock::ZonedTime& t, size_t limit) {
  std::string whole;
  const Status failed = store::getLaterData(db, t, [&](const auto& s) { whole += writeOut(s); });
  if (pagesAfter(db, clock::storageTimeText(t), limit) != (!failed.ok() ? "error" : whole)) {
    fuzz::finding("the later read cut into pages differs from the whole read");
  }
  std::string fromWindow;
  if (recent.getLaterData(t, [&](const auto& s) { fromWindow += writeOut(s); }) &&
      (!failed.ok() || fromWindow != whole)) {
    fuzz::finding("the window of recent samples differs from the file where it covers");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  store::Database& db = database();
  {
    auto lease = db.lend();
    if (!lease) fuzz::finding("cannot open the history file");
    makeTable(lease.value().get(), in);
    addRows(lease.value().get(), in);
  }

  const size_t limit = in.ConsumeIntegralInRange<size_t>(1, 3);
  const size_t capacity = in.ConsumeIntegralInRange<size_t>(1, 5);
  const clock::ZonedTime first{};  // 1970-01-01 00:00:00: before every stored text
  std::vector<store::ServerData> later;
  const Status laterFailed = store::getLaterData(db, first, [&](const store::ServerData& s) {
    writeOut(s);
    later.push_back(s);
  });
  const auto detailed = store::getDetailedData(db, first);
  if (detailed && detailed.value()) writeOut(*detailed.value());
  const auto earlier =
      store::getEarlierData(db, {std::chrono::sys_days(std::chrono::year(9999) / 12 / 31)});
  if (earlier) {
    for (const auto& s : earlier.value()) writeOut(s);
  }

  if (laterFailed.ok() && detailed &&
      (later.empty() != !detailed.value().has_value() ||
       (!later.empty() && later[0].Time != detailed.value()->Time))) {
    fuzz::finding("the later read and the detailed read disagree about the first sample");
  }

  if (uniqueKeys(db)) {
    store::RecentSamples recent(capacity);
    (void)recent.load(db);  // a failed load covers nothing, which the comparison allows
    compareLater(db, recent, first, limit);
    for (const store::ServerData& sample : later) compareLater(db, recent, sample.Time, limit);
  }
  return 0;
}
