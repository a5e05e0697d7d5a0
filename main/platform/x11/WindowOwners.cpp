// Window ownership for capture. The two X-Resource requests used here (QueryVersion and
// QueryClientIds) are sent through xcb's generic request call, so the program needs no library
// beyond libxcb for them.
#include "platform/x11/WindowOwners.h"

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstring>

#include "platform/x11/Xcb.h"

namespace platform::x11 {
namespace {

// xcb finds an extension by this record; its name is the protocol name.
xcb_extension_t xResource = {"X-Resource", 0};

constexpr std::uint8_t queryVersionOpcode = 0;
constexpr std::uint8_t queryClientIdsOpcode = 4;
constexpr std::uint32_t localClientPidMask = 2;

struct QueryVersionRequest {
    std::uint8_t major = 0, minor = 0;  // filled in by xcb
    std::uint16_t length = 0;           // filled in by xcb
    std::uint8_t clientMajor = 1, clientMinor = 2;
    std::uint16_t pad = 0;
};
struct QueryVersionReply {
    std::uint8_t responseType, pad0;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint16_t serverMajor, serverMinor;
};

struct ClientMatch {
    std::uint32_t client, mask;
};
struct QueryClientIdsRequest {
    std::uint8_t major = 0, minor = 0;
    std::uint16_t length = 0;
    std::uint32_t numMatches = 1;
    ClientMatch match{0, localClientPidMask};  // client 0: every client
};
struct QueryClientIdsReply {
    std::uint8_t responseType, pad0;
    std::uint16_t sequence;
    std::uint32_t length;  // 4-byte units after the first 32 bytes
    std::uint32_t numIds;
    std::uint8_t pad1[20];
};
// Each id value: what it matched, its length in bytes, then the value itself.
struct ClientIdValueHeader {
    ClientMatch match;
    std::uint32_t length;
};

// Sends one X-Resource request with a reply and waits for it; null on error.
template <class Request>
Reply<void> ask(xcb_connection_t* c, std::uint8_t opcode, Request& request) {
    const xcb_protocol_request_t info = {1, &xResource, opcode, 0};
    iovec parts[3];  // xcb needs two spare entries in front of the data
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    const unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &info);
    if (sequence == 0) return nullptr;
    xcb_generic_error_t* error = nullptr;
    Reply<void> reply(xcb_wait_for_reply(c, sequence, &error));
    Reply<xcb_generic_error_t> dropped(error);
    return error ? nullptr : std::move(reply);
}

std::int64_t cardinalProperty(xcb_get_property_reply_t* reply) {
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || xcb_get_property_value_length(reply) < 4)
        return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply), 4);
    return value;
}

void addUnique(std::vector<std::int64_t>& pids, std::int64_t pid) {
    if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
}

}  // namespace

WindowOwners::WindowOwners(xcb_connection_t* connection) : c_(connection) {
    idMask_ = xcb_get_setup(c_)->resource_id_mask;
    netWmPid_ = internAtom(c_, "_NET_WM_PID");
    wmState_ = internAtom(c_, "WM_STATE");
    if (!extensionData(c_, &xResource)) return;
    QueryVersionRequest request;
    auto reply = ask(c_, queryVersionOpcode, request);
    if (!reply) return;
    const auto* version = static_cast<const QueryVersionReply*>(reply.get());
    // Client ids (and with them the pids) came with version 1.2.
    clientIds_ = version->serverMajor > 1 || (version->serverMajor == 1 && version->serverMinor >= 2);
    refresh();
}

void WindowOwners::refresh() {
    if (!clientIds_) return;
    QueryClientIdsRequest request;
    auto reply = ask(c_, queryClientIdsOpcode, request);
    if (!reply) return;
    pids_.clear();
    const auto* header = static_cast<const QueryClientIdsReply*>(reply.get());
    const auto* bytes = static_cast<const std::uint8_t*>(reply.get());
    const std::size_t end = 32 + std::size_t(header->length) * 4;
    std::size_t at = 32;
    for (std::uint32_t i = 0; i < header->numIds && at + sizeof(ClientIdValueHeader) <= end; ++i) {
        ClientIdValueHeader value;
        std::memcpy(&value, bytes + at, sizeof value);
        at += sizeof value;
        if (at + value.length > end) break;
        if ((value.match.mask & localClientPidMask) && value.length >= 4) {
            std::uint32_t pid = 0;
            std::memcpy(&pid, bytes + at, 4);
            pids_[value.match.client & ~idMask_] = pid;
        }
        at += (value.length + 3) & ~std::size_t(3);
    }
}

std::int64_t WindowOwners::clientPid(xcb_window_t window) const {
    auto it = pids_.find(window & ~idMask_);
    return it == pids_.end() ? 0 : it->second;
}

std::vector<std::vector<std::int64_t>> WindowOwners::ownersOf(const std::vector<xcb_window_t>& topLevels) {
    std::vector<std::vector<std::int64_t>> owners(topLevels.size());
    // Breadth first below each top-level, one level per round trip, until the window with
    // WM_STATE (the application's own window) is found. Frames are shallow: three levels and a
    // bounded number of windows per top-level are enough, and keep a deep tree cheap.
    constexpr int maxDepth = 3;
    constexpr int maxVisited = 64;
    struct Probe {
        std::size_t top;
        xcb_window_t window;
        int depth;
    };
    std::vector<Probe> level;
    level.reserve(topLevels.size());
    for (std::size_t i = 0; i < topLevels.size(); ++i) level.push_back({i, topLevels[i], 0});
    std::vector<bool> found(topLevels.size(), false);
    std::vector<int> visited(topLevels.size(), 0);
    std::vector<std::vector<std::int64_t>> inside(topLevels.size());  // owners of the windows below

    while (!level.empty()) {
        struct Cookies {
            xcb_get_property_cookie_t state, pid;
            xcb_query_tree_cookie_t tree;
        };
        std::vector<Cookies> cookies;
        cookies.reserve(level.size());
        for (const Probe& p : level) {
            Cookies k{};
            k.state = xcb_get_property(c_, 0, p.window, wmState_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
            k.pid = xcb_get_property(c_, 0, p.window, netWmPid_, XCB_ATOM_CARDINAL, 0, 1);
            if (p.depth < maxDepth) k.tree = xcb_query_tree(c_, p.window);
            cookies.push_back(k);
        }
        std::vector<Probe> next;
        for (std::size_t n = 0; n < level.size(); ++n) {
            const Probe& p = level[n];
            auto state = awaitReply(c_, cookies[n].state, xcb_get_property_reply);
            auto pid = awaitReply(c_, cookies[n].pid, xcb_get_property_reply);
            Reply<xcb_query_tree_reply_t> tree;
            if (p.depth < maxDepth) tree = awaitReply(c_, cookies[n].tree, xcb_query_tree_reply);
            const bool isClient = state && state->type != XCB_ATOM_NONE;
            if (p.depth == 0 || isClient) {
                addUnique(owners[p.top], clientPid(p.window));
                addUnique(owners[p.top], cardinalProperty(pid.get()));
            } else {
                addUnique(inside[p.top], clientPid(p.window));
                addUnique(inside[p.top], cardinalProperty(pid.get()));
            }
            if (isClient) found[p.top] = true;
            if (found[p.top] || !tree) continue;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            const int count = xcb_query_tree_children_length(tree.get());
            for (int i = 0; i < count && visited[p.top] < maxVisited; ++i, ++visited[p.top])
                next.push_back({p.top, children[i], p.depth + 1});
        }
        // Siblings queued before their top-level's client was found need no more looking at.
        std::erase_if(next, [&](const Probe& p) { return found[p.top]; });
        level = std::move(next);
    }
    // A frame whose application window has no WM_STATE yet (the window manager sets it about
    // when it maps the frame): everyone owning a window inside it counts as an owner, so a
    // window of an excluded application never slips through while it is being framed.
    for (std::size_t i = 0; i < topLevels.size(); ++i)
        if (!found[i])
            for (std::int64_t pid : inside[i]) addUnique(owners[i], pid);
    return owners;
}

}  // namespace platform::x11
