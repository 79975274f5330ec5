// The shared points in an SQLite database, for the benchmarks that measure
// SQLite beside our table.
#pragma once

#include <sqlite3.h>

namespace benchdata {

// Creates table `points` (X, Y, NAME_EN, NAME_RUS, DESC, OBR, the columns of
// our point table) in `db` and fills it with points(count) in one
// transaction. Aborts on an SQLite failure.
void createSqlitePoints(sqlite3* db, int count);

// Runs `sql`; aborts on a failure.
void sqliteExec(sqlite3* db, const char* sql);

// Copies a whole database with the backup interface: the way SQLite moves
// a database between a file and memory.
void copySqliteDatabase(sqlite3* from, sqlite3* to);

} // namespace benchdata
