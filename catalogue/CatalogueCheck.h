#pragma once
// The check a downloaded catalogue must pass before it replaces the
// installed one. A catalogue is data: the check accepts only
// - an SQLite file in rollback-journal mode (its header does not name WAL)
//   with UTF-8 text, that passes SQLite's quick integrity check;
// - whose `channels` is a plain table (not a view or a virtual table, no
//   generated or hidden columns) with the five columns the queries read;
// - that holds no view and no trigger anywhere;
// - whose rows and values stay inside the caps (cCatalogueCaps).
// The file is read through a hardened connection (store/SqliteConnection.h),
// so the check itself cannot be made to run long or to write anything.

#include <cstdint>
#include <string>

#include "store/SqliteConnection.h"

// What a catalogue may hold; the check before installing refuses more.
struct cCatalogueCaps {
    // Rows of `channels`.
    int64_t maxRows = 1000000;
    // Bytes of each of country, type, name and description (UTF-8).
    int64_t maxTextBytes = 4096;
    // Bytes of url as stored: four hexadecimal digits per character of an
    // address of at most 8192 characters.
    int64_t maxEncodedAddressBytes = 4 * 8192;
};


// True when the file at path is a usable catalogue; otherwise false with the
// reason in problem (English, for diagnostics).
bool checkCatalogueFile(const std::u16string& path, std::string& problem);
// The same with other caps (tests, tools).
bool checkCatalogueFile(const std::u16string& path, std::string& problem, const cCatalogueCaps& caps);

// The bounds of the check's own connection: its statements read the whole
// file (a quick integrity check, a scan of every row), which on a catalogue
// near the caps takes about a second, so each may take longer than a
// browser query.
cConnectionBounds catalogueCheckBounds();
