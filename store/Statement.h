#pragma once
// Owned SQLite handles for the code that makes and reads the program's
// SQLite files (the catalogue builder and check, the programme guide): a
// connection closed and a statement finalised when they go out of scope,
// and the text of a column. The members are public so that code which
// reports failures as text (the check) can call SQLite on them directly;
// the throwing helpers are for code that unwinds on the first failure (the
// guide's build).

#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A failed SQLite call, with SQLite's words.
class cSqlFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct cConnection {
    sqlite3* handle = nullptr; // owned; closed on destruction
    cConnection() = default;
    ~cConnection() { close(); }
    cConnection(const cConnection&) = delete;
    cConnection& operator=(const cConnection&) = delete;

    // Closes the connection now (statements still open keep it until they
    // are finalised).
    void close();
    // Runs statements that give no rows; throws cSqlFailure.
    void execute(const char* sql);
};

struct cStatement {
    sqlite3_stmt* handle = nullptr; // owned; finalised on destruction
    cStatement() = default;
    // Prepares the statement; throws cSqlFailure.
    cStatement(sqlite3* connection, const char* sql);
    ~cStatement();
    cStatement(const cStatement&) = delete;
    cStatement& operator=(const cStatement&) = delete;

    void text(int index, const std::string& value);
    void integer(int index, int64_t value);
    // The text of a column of the current row; empty for NULL.
    std::string column(int index) const;
    // Runs a statement that gives no rows, ready to be bound again; throws
    // cSqlFailure.
    void run();
};

// The text of a column of the statement's current row, embedded NULs
// included; empty for NULL.
std::string columnText(sqlite3_stmt* statement, int column);
