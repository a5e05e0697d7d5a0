// The heap report: mallinfo2's bytes in use, sent back in one client message.
#include "platform/x11/HeapReport.h"

#include <malloc.h>

namespace platform::x11 {

std::uint64_t HeapReport::bytesInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return std::uint64_t(info.uordblks) + std::uint64_t(info.hblkhd);
}

void HeapReport::answer(XcbConnection& connection, xcb_window_t requester, std::uint32_t token) {
    if (requester == XCB_WINDOW_NONE) return;
    const std::uint64_t bytes = bytesInUse();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = requester;
    message.type = connection.atom(messageType);
    message.data.data32[0] = requester;
    message.data.data32[1] = token;
    message.data.data32[2] = std::uint32_t(bytes & 0xffffffffu);
    message.data.data32[3] = std::uint32_t(bytes >> 32);
    xcb_connection_t* c = connection.get();
    // No event mask: the event goes to the client that made the window. A requester that is gone
    // has its error read here, never left to the event queue.
    Error gone(checkRequest(
        c, xcb_send_event_checked(c, 0, requester, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message))));
}

}  // namespace platform::x11
