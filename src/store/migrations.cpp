#include "store/migrations.h"

#include <array>
#include <string>

#include "store/history_store.h"
#include "store/incidents.h"
#include "store/rollups.h"
#include "store/store_sql.h"

namespace corvane::store {

namespace {

// The tables of the first version, made where they are missing. Only the table `data` can fail
// it: the tables beside it are not needed to sample, so a file that cannot take them runs as
// before, and the start's fold says why they are missing.
Status firstLayout(sqlite3* connection) {
  const std::string statements(kCreateTable);
  const int rc = sqlite3_exec(connection, statements.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sql::errorOf(rc, connection);
  (void)createRollupTables(connection);
  return Status();
}

// The tick times of the samples (MSPT), a row beside each row of `data` whose server gives them,
// keyed by the same time_index; the rollups gain their MSPT columns. Rows stored before have none.
Status tickTimes(sqlite3* connection) {
  if (Status status = sql::exec(connection,
                                "CREATE TABLE IF NOT EXISTS tick_times (time_index DATETIME NOT "
                                "NULL PRIMARY KEY, mspt_avg REAL NOT NULL, mspt_max REAL)");
      !status.ok()) {
    return status;
  }
  return addMsptColumns(connection);
}

struct Migration {
  int64_t version;  // the version the file records once it is applied
  Status (*apply)(sqlite3* connection);
};

// In order of their versions, 1 up, one after another.
constexpr std::array kMigrations{
    Migration{1, firstLayout},
    Migration{2, createIncidentTable},
    Migration{3, tickTimes},
};

bool isReadOnly(sqlite3* connection) {
  return (sqlite3_extended_errcode(connection) & 0xff) == SQLITE_READONLY;
}

}  // namespace

int64_t latestSchemaVersion() { return kMigrations.back().version; }

Result<int64_t> schemaVersion(sqlite3* connection) {
  Result<sql::Statement> statement = sql::prepare(connection, "PRAGMA user_version");
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) return sql::errorOf(rc, connection);
  return static_cast<int64_t>(sqlite3_column_int64(stmt, 0));
}

Status migrateSchema(sqlite3* connection) {
  const sql::ConnectionLock lock(connection);
  const Result<int64_t> version = schemaVersion(connection);
  if (!version) return version.error();
  for (const Migration& migration : kMigrations) {
    if (migration.version <= version.value()) continue;
    sql::WriteTransaction transaction(connection);
    if (Status status = transaction.begin(); !status.ok()) return status;
    if (Status status = migration.apply(connection); !status.ok()) return status;
    const std::string stamp = "PRAGMA user_version = " + std::to_string(migration.version);
    Status status = sql::exec(connection, stamp.c_str());
    if (status.ok()) status = transaction.commit();
    if (!status.ok()) return isReadOnly(connection) ? Status() : status;
  }
  return Status();
}

}  // namespace corvane::store
