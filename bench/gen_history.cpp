// gen_history: writes a history file of N days of 10-second samples, through the history store's
// own table statement and insert, so the file is exactly what a long-running Corvane leaves.
//
// The simulated server has a daily rhythm of players (quiet mornings, busy evenings, busier
// weekends), a TPS that sags as players pile up and in occasional lag spikes, a nightly restart
// and a few outages a month. Everything follows from the seed, so runs are reproducible.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/numbers.h"
#include "store/history_store.h"

namespace {

namespace chr = std::chrono;
using corvane::parseNumber;
using corvane::Status;
using corvane::store::Database;

constexpr int kSampleSeconds = 10;
constexpr int kSamplesPerDay = 86400 / kSampleSeconds;

const char kUsage[] = R"(usage: gen_history [options] FILE
  --days N          days of samples, 8640 a day (default 365)
  --start DATE      YYYY-MM-DD of the first sample at 00:00:00 (default 2099-01-01)
  --seed N          seed of the simulation (default 1)
  --max-players N   player capacity (default 20)
FILE must not exist yet.
)";

struct Options {
  int days = 365;
  chr::sys_days start = chr::sys_days(chr::year(2099) / 1 / 1);
  uint64_t seed = 1;
  int maxPlayers = 20;
  std::string path;
};

// The game server as the sampler sees it, one 10-second step at a time.
class Server {
 public:
  Server(uint64_t seed, int maxPlayers) : random_(seed), maxPlayers_(maxPlayers) {
    while (names_.size() < static_cast<size_t>(4 * maxPlayers)) {
      std::string name = makeName();
      if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    }
  }

  // Advances to the sample taken at `wall`.
  void step(chr::sys_seconds wall) {
    const auto day = chr::floor<chr::days>(wall);
    const double hour = chr::duration<double, std::ratio<3600>>(wall - day).count();
    const unsigned weekday = chr::weekday(day).c_encoding();
    updateOutage(hour);
    if (!online()) {
      onlineNames_.clear();
      return;
    }
    movePlayers(targetPlayers(hour, weekday == 0 || weekday == 6));
    updateTps();
  }

  bool online() const { return outageLeft_ == 0; }
  double tps() const { return online() ? tps_ : 0; }
  int64_t onlinePlayers() const { return online() ? static_cast<int64_t>(onlineNames_.size()) : 0; }
  int64_t maxPlayers() const { return online() ? maxPlayers_ : 0; }

  std::string playerList() const {
    std::string list;
    for (size_t i : onlineNames_) {
      if (!list.empty()) list += ',';
      list += names_[i];
    }
    return list;
  }

 private:
  double uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }

  std::string makeName() {
    static const char* const kParts[] = {"Ash",   "Bolt",  "Crow",  "Dusk", "Ember", "Frost",
                                         "Grim",  "Hex",   "Iron",  "Jade", "Kite",  "Lumen",
                                         "Moss",  "Nova",  "Onyx",  "Pike", "Quill", "Rune",
                                         "Slate", "Thorn", "Umber", "Vale", "Wisp",  "Zephyr"};
    std::uniform_int_distribution<size_t> part(0, std::size(kParts) - 1);
    std::string name = std::string(kParts[part(random_)]) + kParts[part(random_)];
    if (uniform() < 0.5)
      name += std::to_string(std::uniform_int_distribution<int>(1, 999)(random_));
    return name;
  }

  // A restart every night at 05:00 (one to two minutes) and about three outages a month, of a
  // few minutes up to some hours.
  void updateOutage(double hour) {
    if (outageLeft_ > 0) {
      --outageLeft_;
      return;
    }
    const bool restartDue = hour >= 5.0 && hour < 5.0 + kSampleSeconds / 3600.0;
    if (restartDue) {
      outageLeft_ = std::uniform_int_distribution<int>(6, 12)(random_);
    } else if (uniform() < 3.0 / (30.0 * kSamplesPerDay)) {
      const double minutes = std::exp(std::normal_distribution<double>(3.0, 1.2)(random_));
      outageLeft_ = std::max(1, static_cast<int>(minutes * 60 / kSampleSeconds));
    }
  }

  // Players wanted at this hour: few before noon, a peak around 21:00, more at weekends.
  double targetPlayers(double hour, bool weekend) const {
    const double evening = std::exp(-std::pow((hour - 21.0) / 3.5, 2));
    const double night = std::exp(-std::pow((hour + 3.0) / 3.0, 2));  // tail of last evening
    const double share = 0.05 + 0.65 * std::max(evening, night) + (weekend ? 0.15 : 0.0);
    return std::min(1.0, share) * maxPlayers_;
  }

  // Joins and leaves, one at a time, drifting towards the wanted count.
  void movePlayers(double target) {
    const double have = static_cast<double>(onlineNames_.size());
    const double joinChance = std::clamp(0.02 + 0.04 * (target - have), 0.0, 0.5);
    const double leaveChance = std::clamp(0.02 + 0.04 * (have - target), 0.0, 0.5);
    if (uniform() < joinChance && onlineNames_.size() < static_cast<size_t>(maxPlayers_)) {
      size_t pick;
      do {
        pick = std::uniform_int_distribution<size_t>(0, names_.size() - 1)(random_);
      } while (std::find(onlineNames_.begin(), onlineNames_.end(), pick) != onlineNames_.end());
      onlineNames_.push_back(pick);
    }
    if (uniform() < leaveChance && !onlineNames_.empty()) {
      const auto at = std::uniform_int_distribution<size_t>(0, onlineNames_.size() - 1)(random_);
      onlineNames_.erase(onlineNames_.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

  // 20 on a quiet server; a sag that grows with the players; now and then a lag spike of some
  // minutes. Read to two decimals, as the console prints it.
  void updateTps() {
    if (lagLeft_ > 0) {
      --lagLeft_;
    } else if (uniform() < 1.0 / (2.0 * kSamplesPerDay)) {
      lagLeft_ = std::uniform_int_distribution<int>(12, 60)(random_);
      lagDepth_ = 3.0 + 9.0 * uniform();
    }
    const double load = static_cast<double>(onlineNames_.size()) / maxPlayers_;
    double sag = std::max(0.0, load - 0.5) * 3.0 * uniform();
    if (lagLeft_ > 0) sag += lagDepth_ * (0.7 + 0.3 * uniform());
    tps_ = std::round(std::clamp(20.0 - sag, 0.5, 20.0) * 100) / 100;
  }

  std::mt19937_64 random_;
  int maxPlayers_;
  std::vector<std::string> names_;
  std::vector<size_t> onlineNames_;  // indexes into names_, in order of joining
  int outageLeft_ = 0;
  int lagLeft_ = 0;
  double lagDepth_ = 0;
  double tps_ = 20;
};

// A date written YYYY-MM-DD, or none.
std::optional<chr::sys_days> parseDate(const char* text) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text, "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  const chr::year_month_day date{chr::year(y), chr::month(m), chr::day(d)};
  if (!date.ok()) return std::nullopt;
  return chr::sys_days(date);
}

int usageError(const std::string& message) {
  std::cerr << "gen_history: " << message << "\n" << kUsage;
  return 2;
}

Status sqliteError(sqlite3* connection) { return corvane::Error(sqlite3_errmsg(connection)); }

// Keeps the first insert into `data`: saveData also folds the row into the rollups, whose
// statements follow it.
int keepStatementText(unsigned, void* context, void* statement, void*) {
  auto& kept = *static_cast<std::string*>(context);
  const std::string_view text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (kept.empty() && text.starts_with("INSERT INTO data")) kept = text;
  return 0;
}

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

std::string storageTimeText(chr::sys_seconds wall) {
  return corvane::clock::storageTimeText(corvane::clock::ZonedTime{wall});
}

// Binds a sample as saveData does: text, 1 or 0, real, two integers, text.
Status bindSample(sqlite3_stmt* insert, const std::string& time, const Server& server) {
  const std::string players = server.playerList();
  const bool bound = sqlite3_bind_text(insert, 1, time.data(), static_cast<int>(time.size()),
                                       SQLITE_TRANSIENT) == SQLITE_OK &&
                     sqlite3_bind_int64(insert, 2, server.online() ? 1 : 0) == SQLITE_OK &&
                     sqlite3_bind_double(insert, 3, server.tps()) == SQLITE_OK &&
                     sqlite3_bind_int64(insert, 4, server.onlinePlayers()) == SQLITE_OK &&
                     sqlite3_bind_int64(insert, 5, server.maxPlayers()) == SQLITE_OK &&
                     sqlite3_bind_text(insert, 6, players.data(), static_cast<int>(players.size()),
                                       SQLITE_TRANSIENT) == SQLITE_OK;
  if (!bound) return sqliteError(sqlite3_db_handle(insert));
  return Status();
}

// The table comes from the store's createTable and the first sample goes in through saveData.
// Its insert, kept by a trace, is then prepared once and run for every later sample, without the
// rollups' folds, as a file from before the rollups holds them (Corvane folds them at start):
// preparing it afresh for each row, as saveData does, costs several times the insert itself.
// All rows go in one transaction. The handle lends its one idle connection to each operation in
// turn, so every step below runs on the connection that began the transaction.
Status generate(const Options& options) {
  auto db = Database::open(options.path);
  if (!db) return db.error();
  if (Status status = corvane::store::createTable(db.value()); !status.ok()) return status;
  std::string insertText;
  {
    auto lease = db.value().lend();
    if (!lease) return lease.error();
    sqlite3* connection = lease.value().get();
    // A page cache that holds the growing index saves rereading it; the setting ends with the
    // connection and is not stored in the file.
    if (sqlite3_exec(connection, "PRAGMA cache_size=-262144; BEGIN", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      return sqliteError(connection);
    }
    sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, keepStatementText, &insertText);
  }
  Server server(options.seed, options.maxPlayers);
  const chr::sys_seconds first = options.start;
  server.step(first);
  if (Status status = corvane::store::saveData(
          db.value(), {storageTimeText(first), server.online(), server.tps(),
                       server.onlinePlayers(), server.maxPlayers(), server.playerList()});
      !status.ok()) {
    return status;
  }

  auto lease = db.value().lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  sqlite3_trace_v2(connection, 0, nullptr, nullptr);
  if (!insertText.starts_with("INSERT")) {
    return corvane::Error("saveData ran on another connection than the transaction's");
  }
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(connection, insertText.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    return sqliteError(connection);
  }
  const std::unique_ptr<sqlite3_stmt, StatementCloser> insert(prepared);
  const int64_t samples = int64_t{options.days} * kSamplesPerDay;
  for (int64_t i = 1; i < samples; ++i) {
    const chr::sys_seconds wall = first + chr::seconds(i * kSampleSeconds);
    server.step(wall);
    if (Status status = bindSample(insert.get(), storageTimeText(wall), server); !status.ok()) {
      return status;
    }
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return sqliteError(connection);
    sqlite3_reset(insert.get());
  }
  if (sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return sqliteError(connection);
  }
  return Status();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg.starts_with("--") && i + 1 == argc) return usageError(arg + " needs a value");
    if (arg == "--days") {
      const std::optional<int> days = parseNumber<int>(argv[++i]);
      if (!days || *days < 1) return usageError("invalid --days");
      options.days = *days;
    } else if (arg == "--start") {
      const std::optional<chr::sys_days> start = parseDate(argv[++i]);
      if (!start) return usageError("invalid --start");
      options.start = *start;
    } else if (arg == "--seed") {
      const std::optional<uint64_t> seed = parseNumber<uint64_t>(argv[++i]);
      if (!seed) return usageError("invalid --seed");
      options.seed = *seed;
    } else if (arg == "--max-players") {
      const std::optional<int> maxPlayers = parseNumber<int>(argv[++i]);
      if (!maxPlayers || *maxPlayers < 1) return usageError("invalid --max-players");
      options.maxPlayers = *maxPlayers;
    } else if (arg.starts_with("--") || !options.path.empty()) {
      return usageError("unexpected argument " + arg);
    } else {
      options.path = arg;
    }
  }
  if (options.path.empty()) return usageError("no FILE given");
  if (std::filesystem::exists(options.path)) return usageError(options.path + " already exists");

  if (Status status = generate(options); !status.ok()) {
    std::cerr << "gen_history: " << status.error().text() << "\n";
    std::filesystem::remove(options.path);
    return 1;
  }
  return 0;
}
