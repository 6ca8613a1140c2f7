/*
 * Converts UTF-16 strings into one zero-separated UTF-8 buffer: sizes are summed to reserve space,
 * then each row's start is recorded before its text and zero are appended, and a final start
 * closes the list.
 */
#include "kestrel/Utf8Rows.h"

#include "kestrel/Unicode.h"

#include <algorithm>

cUtf8Rows utf8Rows(const std::vector<std::u16string>& items)
{
    // One byte per row for its ending zero, plus one per code unit; non-ASCII rows may need more
    // and grow the buffer.
    size_t length = items.size();
    for (const std::u16string& item : items) {
        length += item.size();
    }
    cUtf8Rows rows;
    rows.texts.reserve(length);
    rows.starts.reserve(items.size() + 1);
    for (const std::u16string& item : items) {
        rows.starts.push_back(rows.texts.size());
        if (std::all_of(item.begin(), item.end(), [](char16_t c) { return c != 0 && c < 0x80; })) {
            const size_t at = rows.texts.size();
            rows.texts.resize(at + item.size());
            std::copy(item.begin(), item.end(), rows.texts.begin() + at);
        } else {
            rows.texts += kestrel::toUtf8(item);
        }
        rows.texts.push_back('\0');
    }
    // For "ab" and "c": texts "ab\0c\0", starts 0, 3, 5.
    rows.starts.push_back(rows.texts.size());
    return rows;
}
