#pragma once
// The order in which the browser lists countries, types and names: the
// order people read, not the order of bytes ("Cartoon" before "CNN",
// "Ägypten" among the A's). Texts are compared without regard to case and
// accents (the folded form of the typing search, NameSearch.h) by the
// user's collation (LC_COLLATE, through GLib's collation keys); texts equal
// that way follow the order of their code units, so the order is total and
// the same on every call. Pure; any thread.

#include <string>
#include <vector>

void sortForReading(std::vector<std::u16string>& texts);
