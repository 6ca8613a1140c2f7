/*
 * Sorts by computing one collation key per text up front, then sorting a permutation of indices by
 * those keys and moving the texts into that order, so each key is built once rather than on every
 * comparison.
 */
#include "catalogue/ReadingOrder.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include <glib.h>

#include "catalogue/NameSearch.h"
#include "kestrel/Exception.h"
#include "kestrel/Unicode.h"

namespace {

// The collation key of the folded text; texts that are not valid UTF-16
// (which a lenient read repaired already) fall back to their folded units.
std::string readingKey(const std::u16string& text)
{
    const std::u16string folded = foldForSearch(text);
    std::string utf8;
    try {
        utf8 = kestrel::toUtf8(folded);
    } catch (const kestrel::cException&) {
        // Fallback key: the raw bytes of the folded code units, so a text that cannot become UTF-8
        // still gets a key that compares consistently.
        return std::string(reinterpret_cast<const char*>(folded.data()), folded.size() * sizeof(char16_t));
    }
    gchar* key = g_utf8_collate_key(utf8.data(), static_cast<gssize>(utf8.size()));
    // When GLib gives no key, the folded UTF-8 text itself is the key.
    std::string result = key ? key : utf8;
    g_free(key);
    return result;
}

} // namespace

void sortForReading(std::vector<std::u16string>& texts)
{
    if (texts.size() < 2) {
        return;
    }
    std::vector<std::string> keys;
    keys.reserve(texts.size());
    for (const std::u16string& text : texts) {
        keys.push_back(readingKey(text));
    }
    std::vector<uint32_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t left, uint32_t right) {
        const int compared = keys[left].compare(keys[right]);
        if (compared != 0) {
            return compared < 0;
        }
        // Equal keys (for example "abc" and "ABC" after folding) fall back to code-unit order,
        // which makes the order total and repeatable.
        return texts[left] < texts[right];
    });
    std::vector<std::u16string> sorted;
    sorted.reserve(texts.size());
    for (uint32_t index : order) {
        sorted.push_back(std::move(texts[index]));
    }
    texts.swap(sorted);
}
