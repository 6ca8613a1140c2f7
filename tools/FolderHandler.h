#pragma once
// What the catalogue server answers a request with, once its header is
// whole and it has a thread: the version, the catalogue and any other file
// below the folder (content types and byte ranges from ServedFile.h), the
// refusals (paths outside the folder, dotfiles, a required header missing,
// RequiredHeader.h), with the body sent at a minimum rate. The handler
// factory is POCO's, for the server's dispatcher (CatalogueServer.h).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "tools/RequiredHeader.h"

// How an answer's body must move, and where slow readers are counted.
struct cSendRules {
    std::chrono::milliseconds window{};    // set at construction
    size_t minBytes = 0;                   // set at construction
    std::chrono::milliseconds ioTimeout{}; // set at construction
    std::atomic<uint64_t>* slowReaders = nullptr; // the server's counter, which outlives the handlers
};

class cFolderHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    // root is the served folder's canonical path ("" for "/"); it and the
    // required headers belong to the server, which outlives its handlers.
    cFolderHandlerFactory(const std::string& root, const cSendRules& rules,
                          const std::vector<cRequiredHeader>& required);
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;
    // Breaks off every request in progress (their sockets are shut down).
    void abortRequests();

private:
    const std::string& mRoot;
    const cSendRules mRules;
    const std::vector<cRequiredHeader>& mRequired;
};

// The canonical path, or nothing when it does not exist.
std::optional<std::string> canonicalPath(const std::string& path);
