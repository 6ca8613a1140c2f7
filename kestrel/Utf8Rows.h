#pragma once
// Rows of text as long lists keep them: UTF-8 texts, each ended by a zero,
// laid end to end in one buffer, with where each starts and one more start
// at the end (the size of the buffer). A list of a whole catalogue is made
// and handed on without a string per row; once made, the rows are only
// read, so one copy can be shared by the catalogue's cache and every list
// that shows it. Any thread; a shared cUtf8Rows is not changed any more.

#include <cstddef>
#include <string>
#include <vector>

struct cUtf8Rows {
    std::string texts;         // every row's text, each ended by a zero
    std::vector<size_t> starts; // where each row starts in texts; one more at the end

    size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
    // Row `index` (< size()), ended by a zero.
    const char* row(size_t index) const { return texts.data() + starts[index]; }
};

// The rows of the strings given, in order. Every string is converted before
// anything is returned; ASCII, the common case, is copied as it is. Throws
// kestrel::cUnicodeConversionException for malformed UTF-16.
cUtf8Rows utf8Rows(const std::vector<std::u16string>& items);
