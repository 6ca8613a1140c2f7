#pragma once
// A request header the catalogue server asks of every request below a path,
// the way some providers serve their streams only to a given user agent or
// referrer. A request below the path without the header, or with another
// value, is answered 403. Plain functions, checked by tables.

#include <optional>
#include <string>

namespace Poco::Net {
class NameValueCollection;
}

struct cRequiredHeader {
    std::string pathPrefix; // starts with '/'; a request path matches when it starts with it
    std::string name;       // compared without regard to case, as HTTP does
    std::string value;      // compared exactly
};

// Reads "PATH-PREFIX NAME: VALUE" (the form of the server's --require-header
// option), e.g. "/night/ User-Agent: Lumivex Demo/1.0". Spaces around the
// name and the value are dropped. Nothing when a part is missing, the prefix
// does not start with '/' or the name holds characters a header name
// cannot.
std::optional<cRequiredHeader> parseRequiredHeader(const std::string& text);

// Whether a request for `path` (decoded, starting with '/') carrying
// `headers` may be served under the rule.
bool admits(const cRequiredHeader& rule, const std::string& path, const Poco::Net::NameValueCollection& headers);
