// The heap report for clients that watch the program over a long run (the soak): a
// "_SPOTLUMEN_HEAP" client message to the single-instance owner window is answered with the bytes
// of the C heap in use, so that a growth per cycle of state changes shows without a debugger.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

// The request: format 32, data32[0] the requester's window, data32[1] a token of its choosing.
// The answer, sent to the requester's window: data32[0] and [1] as asked, data32[2] and [3] the
// low and high 32 bits of the heap bytes in use. The answer is sent from the main thread's event
// loop, so the work that the events before the request started (deferred deletions included) is
// done by then.
class HeapReport {
public:
    static constexpr const char* messageType = "_SPOTLUMEN_HEAP";

    // The bytes handed out by malloc and not yet freed, over every arena, mapped chunks included.
    static std::uint64_t bytesInUse();
    // Answers one request (a requester of None is not answered).
    static void answer(XcbConnection& connection, xcb_window_t requester, std::uint32_t token);
};

}  // namespace platform::x11
