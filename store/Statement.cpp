/*
 * Wraps the SQLite C calls behind the connection and statement holders. Execute, prepare and run
 * turn any unexpected result code into a cSqlFailure carrying SQLite's own message, and column
 * reads copy text out of the current row.
 */
#include "store/Statement.h"

#include <sqlite3.h>

void cConnection::close()
{
    if (handle != nullptr) {
        sqlite3_close_v2(handle);
        handle = nullptr;
    }
}

void cConnection::execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message sqlite3_exec wrote is preferred over the connection's last error; it is
        // copied into the string and freed before the throw.
        const std::string why = message ? message : sqlite3_errmsg(handle);
        sqlite3_free(message);
        throw cSqlFailure(why);
    }
}

cStatement::cStatement(sqlite3* connection, const char* sql)
{
    if (sqlite3_prepare_v2(connection, sql, -1, &handle, nullptr) != SQLITE_OK) {
        throw cSqlFailure(std::string("cannot prepare a statement: ") + sqlite3_errmsg(connection));
    }
}

cStatement::~cStatement() { sqlite3_finalize(handle); }

void cStatement::text(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may go away after
    // the bind; the explicit size keeps embedded NULs.
    sqlite3_bind_text(handle, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void cStatement::integer(int index, int64_t value) { sqlite3_bind_int64(handle, index, value); }

std::string cStatement::column(int index) const { return columnText(handle, index); }

void cStatement::run()
{
    const int code = sqlite3_step(handle);
    // Reset comes before the code is checked, so the statement can be bound and run again even
    // after a failed step.
    sqlite3_reset(handle);
    if (code != SQLITE_DONE) {
        throw cSqlFailure(sqlite3_errmsg(sqlite3_db_handle(handle)));
    }
}

std::string columnText(sqlite3_stmt* statement, int column)
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // The byte count is read after sqlite3_column_text, so embedded NULs survive; a NULL column
    // gives a null pointer and so an empty string.
    return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}
