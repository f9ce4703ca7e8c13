/*
 * Wraps the SQLite C calls so that result codes come back as Status and Result values. A query is
 * prepared into a Statement, bound, then stepped, and failures go through errorOf, which also
 * marks whether they are transient. WriteTransaction groups writes on one connection: begin opens
 * it, commit ends it, and the destructor rolls back what was not committed.
 */
#include "store/store_sql.h"

#include "store/store_pool.h"

namespace corvane::store::sql {

// The message is the connection's latest, so call this before anything else runs on that
// connection.
Error errorOf(int code, sqlite3* connection) {
  return Error(sqliteErrorText(code, connection != nullptr ? sqlite3_errmsg(connection) : ""),
               isTransient(code) ? Error::Code::Transient : Error::Code::Other);
}

Result<Statement> prepare(sqlite3* connection, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc =
      sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) return errorOf(rc, connection);
  return Statement(statement);
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
Status bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  const int rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) return errorOf(rc, sqlite3_db_handle(statement));
  return Status();
}

Status bindInteger(sqlite3_stmt* statement, int index, int64_t value) {
  const int rc = sqlite3_bind_int64(statement, index, value);
  if (rc != SQLITE_OK) return errorOf(rc, sqlite3_db_handle(statement));
  return Status();
}

// Rows are stepped over and dropped, since a statement that returns rows is done only after the
// last of them.
Status run(sqlite3_stmt* statement) {
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return errorOf(rc, sqlite3_db_handle(statement));
  return Status();
}

Result<std::optional<std::string>> queryText(sqlite3* connection, std::string_view sql,
                                             std::string_view text, std::optional<int64_t> number) {
  Result<Statement> statement = prepare(connection, sql);
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  // Binding to a statement without parameters would fail with SQLITE_RANGE, so `text` is ignored
  // there.
  if (sqlite3_bind_parameter_count(stmt) >= 1) {
    if (Status status = bindText(stmt, 1, text); !status.ok()) return status.error();
  }
  if (number) {
    if (Status status = bindInteger(stmt, 2, *number); !status.ok()) return status.error();
  }
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return errorOf(rc, connection);
  const auto* value = sqlite3_column_text(stmt, 0);
  // A NULL column reads the same as no row. Other text is copied below, because SQLite frees it
  // with the statement.
  if (value == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(reinterpret_cast<const char*>(value));
}

Result<std::optional<std::string>> markText(sqlite3* connection, std::string_view name) {
  return queryText(connection, "SELECT time_index FROM history_marks WHERE name = ?1", name);
}

Result<int64_t> countRowsAfter(sqlite3* connection, std::string_view after) {
  Result<Statement> statement =
      prepare(connection, "SELECT count(*) FROM data WHERE time_index > ?1");
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  if (Status status = bindText(stmt, 1, after); !status.ok()) return status.error();
  // A bare count gives one row even when nothing matches, so any other result is a failure.
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) return errorOf(rc, connection);
  return static_cast<int64_t>(sqlite3_column_int64(stmt, 0));
}

Status exec(sqlite3* connection, const char* statements) {
  const int rc = sqlite3_exec(connection, statements, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return errorOf(sqlite3_extended_errcode(connection), connection);
  return Status();
}

// The low byte is the primary code, so extended codes count too: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff
// is 5, SQLITE_BUSY.
bool isTransient(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

WriteTransaction::~WriteTransaction() {
  if (!open_) return;
  if (nested_) {
    // ROLLBACK TO undoes the work but keeps the savepoint, so RELEASE removes it; the outer
    // transaction stays open.
    sqlite3_exec(connection_, "ROLLBACK TO store; RELEASE store", nullptr, nullptr, nullptr);
  } else if (!sqlite3_get_autocommit(connection_)) {
    // SQLite may have rolled it back already, after a full disk or an I/O error.
    sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// With autocommit off a transaction is already running and BEGIN would fail, so a savepoint nests
// in it. BEGIN IMMEDIATE asks for the write lock at once, so a competing writer shows here and not
// halfway through the work.
Status WriteTransaction::begin() {
  nested_ = !sqlite3_get_autocommit(connection_);
  const int rc = sqlite3_exec(connection_, nested_ ? "SAVEPOINT store" : "BEGIN IMMEDIATE", nullptr,
                              nullptr, nullptr);
  open_ = rc == SQLITE_OK;
  if (rc != SQLITE_OK) return errorOf(rc, connection_);
  return Status();
}

// On failure open_ stays true, so the destructor still rolls back. A nested commit only merges
// into the outer transaction, which can still undo it.
Status WriteTransaction::commit() {
  const int rc =
      sqlite3_exec(connection_, nested_ ? "RELEASE store" : "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return errorOf(rc, connection_);
  open_ = false;
  return Status();
}

}  // namespace corvane::store::sql
