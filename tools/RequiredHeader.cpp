/*
 * Turns the text form of a rule into a cRequiredHeader and checks requests against one. Parsing
 * splits at the first space, then at the first colon, so the value may itself hold spaces and
 * colons. admits lets every path outside the prefix through; inside it, it asks for at least one
 * header under the name, with every copy holding the exact value.
 */
#include "tools/RequiredHeader.h"

#include <cctype>

#include <Poco/Net/NameValueCollection.h>

namespace {

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // No npos check is needed on the right: once a non-blank was found at first, one exists for
    // find_last_not_of, so "  Demo 1 \t" gives "Demo 1".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A header name is an HTTP token.
bool isToken(const std::string& name)
{
    static const std::string separators = "()<>@,;:\\\"/[]?={} \t";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 32 || byte >= 127 || separators.find(c) != std::string::npos) {
            return false;
        }
    }
    return !name.empty();
}

} // namespace

std::optional<cRequiredHeader> parseRequiredHeader(const std::string& text)
{
    const size_t space = text.find(' ');
    if (space == std::string::npos) {
        return std::nullopt;
    }
    cRequiredHeader rule;
    rule.pathPrefix = text.substr(0, space);
    const std::string header = text.substr(space + 1);
    const size_t colon = header.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    rule.name = trimmed(header.substr(0, colon));
    rule.value = trimmed(header.substr(colon + 1));
    if (rule.pathPrefix.empty() || rule.pathPrefix[0] != '/' || !isToken(rule.name) || rule.value.empty()) {
        return std::nullopt;
    }
    return rule;
}

bool admits(const cRequiredHeader& rule, const std::string& path, const Poco::Net::NameValueCollection& headers)
{
    // A plain text comparison: a path shorter than the prefix differs and is let through, and
    // "/night" also covers "/nightly/a".
    if (path.compare(0, rule.pathPrefix.size(), rule.pathPrefix) != 0) {
        return true;
    }
    // Every value the request gives under the name must be the one asked
    // for: a second, different copy of the header is not let through.
    bool found = false;
    for (auto it = headers.find(rule.name); it != headers.end() && Poco::icompare(it->first, rule.name) == 0; ++it) {
        if (it->second != rule.value) {
            return false;
        }
        found = true;
    }
    return found;
}
