#pragma once
// The small pieces of SQLite's C interface that the history store and the tables beside it share:
// statements that finalize themselves, binding, error values, a connection's own lock and a write
// transaction that rolls back unless it commits.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::store::sql {

// SQLite's failure `code` on `connection` as the store's error: its text, and the code Transient
// for the failures that isTransient names.
Error errorOf(int code, sqlite3* connection);

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Result<Statement> prepare(sqlite3* connection, std::string_view sql);

Status bindText(sqlite3_stmt* statement, int index, std::string_view text);
Status bindInteger(sqlite3_stmt* statement, int index, int64_t value);

// Steps a statement that gives no rows (or whose rows are not wanted) to its end.
Status run(sqlite3_stmt* statement);
// The first row's one column as a text, or none (no row, or NULL): a statement whose parameters,
// if any, are ?1 (a text) and ?2 (a number).
Result<std::optional<std::string>> queryText(sqlite3* connection, std::string_view sql,
                                             std::string_view text = {},
                                             std::optional<int64_t> number = std::nullopt);

// The text kept under `name` in history_marks (the folds' marks, notes and totals), or none.
Result<std::optional<std::string>> markText(sqlite3* connection, std::string_view name);

// How many rows of `data` lie after the time_index text `after`.
Result<int64_t> countRowsAfter(sqlite3* connection, std::string_view after);

// Runs statements that take no parameters.
Status exec(sqlite3* connection, const char* statements);

// The codes of failures that may pass by themselves: a lock held elsewhere, a disk that fills or
// fails for a while, descriptors or memory running short. A read-only file is not among them: the
// connection that found it so stays read-only.
bool isTransient(int code);

// Holds a connection's own lock. A lent connection is used by one thread only, so holding its
// lock for a whole read keeps nobody waiting; and while it is held, the lock SQLite takes in each
// of the dozen calls a row costs is a re-entry, without an atomic operation.
class ConnectionLock {
 public:
  explicit ConnectionLock(sqlite3* connection) : mutex_(sqlite3_db_mutex(connection)) {
    sqlite3_mutex_enter(mutex_);
  }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;
  ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }

 private:
  sqlite3_mutex* mutex_;
};

// A write transaction on a lent connection that is rolled back unless it commits, so the
// connection goes back to the pool with none open. Inside a transaction the caller already holds
// on the connection, it is a savepoint of that one instead.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* connection) : connection_(connection) {}
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();

  // Takes the write lock at once, waiting for it as any statement does.
  Status begin();
  Status commit();

 private:
  sqlite3* connection_;
  bool nested_ = false;
  bool open_ = false;
};

}  // namespace corvane::store::sql
