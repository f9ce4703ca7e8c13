#pragma once
// The versions of the history file's tables. The file records the version of its layout in
// SQLite's `PRAGMA user_version`; the start brings it to the newest one, applying the migrations
// after the recorded version in order, each with its new version number in one transaction, so
// that a start that stops midway leaves a file at a version it records.
//
// Version 1 is the layout of every file made before the version was recorded: the table `data`,
// the rollups and the players' sessions. A file at version 0 that holds them is only stamped.
// Version 2 adds the table `incidents` (store/incidents.h).
// Version 3 adds the samples' tick times (tick_times) and the rollups' MSPT columns.
//
// To store a new fact: give it a record and its write beside the sample's (stored_rows.h), a
// migration at the end of kMigrations (migrations.cpp) that creates a table of its own for it
// (the table `data` keeps its columns and rows), and a reader for it; a file of an older version
// gets the table at its next start.

#include <sqlite3.h>

#include <cstdint>

#include "common/result.h"

namespace corvane::store {

// The version of the layout this build reads and writes.
int64_t latestSchemaVersion();

// The version `connection`'s file records (0 for a file made before versions were recorded).
Result<int64_t> schemaVersion(sqlite3* connection);

// Applies every migration after the file's version, oldest first. A migration that fails is
// undone and is the result, the file staying at the version before it. A file that cannot be
// written (read-only) but holds what a migration makes is used at the version it records.
Status migrateSchema(sqlite3* connection);

}  // namespace corvane::store
