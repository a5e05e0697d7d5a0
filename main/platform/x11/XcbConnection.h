// The program's own xcb connection, for what Qt does not give: global clicks and hot keys, input
// shapes, stacking, capture. Events are read inside Qt's event loop and handed to filters.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/Xcb.h"

namespace platform::x11 {

class XcbConnection {
public:
    // Connects to `display` (nullptr: $DISPLAY). None, with a one-line reason, on failure.
    static std::unique_ptr<XcbConnection> open(const char* display, std::string* error);
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return conn_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    int screenNumber() const { return screenNumber_; }

    // Filters see every event in arrival order; one that answers true consumes it.
    using EventFilter = std::function<bool(const xcb_generic_event_t& event)>;
    int addEventFilter(EventFilter filter);
    void removeEventFilter(int id);

    // Starts reading events in Qt's event loop: a socket notifier on the connection's descriptor,
    // drained again before the loop blocks (events read during a reply wait do not wake the
    // socket). `lost` runs once, on the main thread, if the X server goes away.
    void watch(std::function<void()> lost);
    // Hands every queued event to the filters now.
    void dispatchPending();
    void flush();
    bool hasError() const;

    // Major opcode and first event of an extension, if the server has it.
    struct Extension {
        std::uint8_t majorOpcode = 0;
        std::uint8_t firstEvent = 0;
        std::uint8_t firstError = 0;
    };
    // `name` is the protocol name ("XInputExtension", "SHAPE", "MIT-SHM", ...). The extensions the
    // backend uses are asked for when the connection opens, so the first call does not wait.
    std::optional<Extension> extension(const char* name) const;
    std::optional<Extension> extension(xcb_extension_t* ext) const;

    xcb_atom_t atom(const char* name) const;  // interned on first use, cached

private:
    XcbConnection() = default;
    void dispatch(xcb_generic_event_t* event);

    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int screenNumber_ = 0;
    void drain(bool queuedOnly);
    void checkLost();

    struct Filter {
        int id;
        EventFilter fn;
        bool removed = false;  // removed while dispatching; dropped when the dispatch ends
    };
    std::vector<std::unique_ptr<Filter>> filters_;  // stable while one runs and adds another
    int nextFilterId_ = 1;
    int dispatching_ = 0;  // depth: a filter may run a nested event loop
    std::function<void()> lost_;
    bool lostReported_ = false;
    struct Watch;
    std::unique_ptr<Watch> watch_;
    mutable std::vector<std::pair<std::string, xcb_atom_t>> atoms_;
};

}  // namespace platform::x11
