/*
 * Builds and copies the SQLite databases the benchmarks use. sqliteExec runs one statement, and
 * any error prints SQLite's message and aborts the process. createSqlitePoints makes a points
 * table from the generated points inside one transaction. copySqliteDatabase copies a whole main
 * database with the backup API.
 */
#include "sqlitepoints.h"

#include "benchdata.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>

namespace benchdata {

namespace {

// ROW and DONE count as success, so results from sqlite3_step can be passed in as well.
void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

} // namespace

void sqliteExec(sqlite3* db, const char* sql)
{
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

void createSqlitePoints(sqlite3* db, int count)
{
    sqliteExec(db, "CREATE TABLE points(X INTEGER, Y INTEGER, NAME_EN TEXT, NAME_RUS TEXT, "
                   "DESC TEXT, OBR INTEGER)");
    // All inserts share one transaction, so they are committed together at the end rather than row
    // by row.
    sqliteExec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO points VALUES(?,?,?,?,?,?)", -1, &insert, nullptr),
          db);
    for (const Point& p : points(count)) {
        const QByteArray nameEn = p.nameEn.toUtf8();
        const QByteArray nameRus = p.nameRus.toUtf8();
        const QByteArray desc = p.desc.toUtf8();
        sqlite3_bind_int(insert, 1, p.x);
        sqlite3_bind_int(insert, 2, p.y);
        // SQLITE_STATIC is enough here because these byte arrays stay alive through the step
        // below.
        sqlite3_bind_text(insert, 3, nameEn.constData(), int(nameEn.size()), SQLITE_STATIC);
        // A point without this name stores NULL, not empty text.
        if (p.hasNameRus)
            sqlite3_bind_text(insert, 4, nameRus.constData(), int(nameRus.size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(insert, 4);
        if (p.hasDesc)
            sqlite3_bind_text(insert, 5, desc.constData(), int(desc.size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(insert, 5);
        sqlite3_bind_int(insert, 6, p.obr ? 1 : 0);
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqliteExec(db, "COMMIT");
}

void copySqliteDatabase(sqlite3* from, sqlite3* to)
{
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        check(SQLITE_ERROR, to);
    // A page count of -1 copies every page in one step. Its result is not checked here; finish
    // reports any error.
    sqlite3_backup_step(backup, -1);
    check(sqlite3_backup_finish(backup), to);
}

} // namespace benchdata
