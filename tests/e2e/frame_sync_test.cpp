// The frame sync that the end-to-end tests wait on instead of sleeping: the real program answers a
// "_SPOTLUMEN_FRAME_SYNC" request at its single-instance owner window only once the frame that the
// input sent before the request called for is on the screen; requests that are not its own, or
// name no window or a window that is gone, are dropped, and it goes on answering.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/Xcb.h"
#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using platform::x11::Event;
using platform::x11::internAtom;
using platform::x11::roundTrip;

std::string at(QPoint p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

class FrameSync : public DesktopTest {
protected:
    bool startWith(bool compositor) {
        DesktopOptions options;
        options.tray = false;
        options.compositor = compositor;
        if (!startDesktop(options)) return false;
        program = desktop().launchProgram();
        return program && desktop().waitForProgram();
    }
    xcb_window_t owner() { return desktop().selectionOwner("_SPOTLUMEN_INSTANCE_S0"); }
    int haloPixels(QPoint centre) {
        QImage shot = desktop().grab({centre - QPoint(60, 60), QSize(120, 120)});
        return shot.isNull() ? 0 : countNear(shot, shot.rect(), colours::haloYellow, 30);
    }

    Process* program = nullptr;
};

// The parameter: whether a compositing manager runs (then the desktop's sync also waits until it
// has composited the program's frame).
class FrameSyncScreen : public FrameSync, public ::testing::WithParamInterface<bool> {};

TEST_P(FrameSyncScreen, EachAnswerFindsTheHaloWhereThePointerWentBeforeTheRequest) {
    ASSERT_TRUE(startWith(GetParam()));
    // Launched by its first answer: its hot keys are taken.
    desktop().pressKey("AE01", {"LALT"});
    QPoint last(400, 400);
    desktop().movePointer(last);
    // The halo fades in when it is switched on: its first frame may be faint.
    ASSERT_TRUE(desktop().waitFor([&] { return haloPixels(last) > 150; }, 5s)) << "Alt+1 showed no halo";
    // Hops within and across both monitors, each from a rest or in mid-motion: a few milliseconds
    // after a step on the way, at a hand's pace, when the program hands motion on a frame later.
    // Each screen is read once, right after the answer.
    const QPoint hops[] = {{900, 300}, {1500, 800}, {2300, 500}, {3400, 900}, {600, 700}, {2000, 200}, {1000, 1000}};
    for (std::size_t i = 0; i < 2 * std::size(hops); ++i) {
        const QPoint p = hops[i % std::size(hops)];
        if (i >= std::size(hops)) {
            desktop().movePointer((last + p) / 2);
            desktop().sync();
            std::this_thread::sleep_for(4ms);
        }
        desktop().movePointer(p);
        ASSERT_TRUE(desktop().syncWithProgram());
        EXPECT_GT(haloPixels(p), 150) << "the answer came before the halo reached " << at(p);
        EXPECT_EQ(haloPixels(last), 0) << "the halo still showed at " << at(last) << " when the answer came";
        last = p;
    }
    EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(Desktop, FrameSyncScreen, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("Composited") : std::string("Direct");
});

// A client of its own that asks for frame syncs and reads the answers to its window.
class Requester {
public:
    explicit Requester(const std::string& display) : d_(platform::x11::connectDisplay(display.c_str())) {
        window_ = xcb_generate_id(c());
        xcb_create_window(c(), XCB_COPY_FROM_PARENT, window_, d_.screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        type_ = internAtom(c(), "_SPOTLUMEN_FRAME_SYNC");
        roundTrip(c());
    }
    xcb_connection_t* c() const { return d_.get(); }
    xcb_window_t window() const { return window_; }
    xcb_window_t root() const { return d_.screen->root; }
    xcb_atom_t type() const { return type_; }

    void send(xcb_window_t to, std::uint32_t mask, xcb_atom_t type, std::uint8_t format, xcb_window_t requester,
              std::uint32_t token) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = format;
        m.window = to;
        m.type = type;
        m.data.data32[0] = requester;
        m.data.data32[1] = token;
        xcb_send_event(c(), 0, to, mask, reinterpret_cast<const char*>(&m));
        xcb_flush(c());
    }
    // The tokens of the answers that reached the window, until `last` came or `timeout` passed.
    std::vector<std::uint32_t> answersUntil(std::uint32_t last, std::chrono::milliseconds timeout = 5s) {
        std::vector<std::uint32_t> tokens;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (Event e{xcb_poll_for_event(c())}) {
                if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
                const auto* a = reinterpret_cast<const xcb_client_message_event_t*>(e.get());
                EXPECT_EQ(a->window, window_);
                EXPECT_EQ(a->type, type_);
                EXPECT_EQ(a->format, 32);
                EXPECT_EQ(a->data.data32[0], window_);
                tokens.push_back(a->data.data32[1]);
                if (tokens.back() == last) return tokens;
            }
            pollfd fd{xcb_get_file_descriptor(c()), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
        return tokens;
    }

private:
    platform::x11::Display d_;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t type_ = XCB_NONE;
};

TEST_F(FrameSync, RequestsThatAreNotItsOwnAreDroppedAndEveryOtherIsAnsweredInOrder) {
    ASSERT_TRUE(startWith(true));
    Requester r(desktop().display());
    const xcb_window_t to = owner();

    // A window of another client that is gone by the time the request arrives.
    platform::x11::Display other = platform::x11::connectDisplay(desktop().display().c_str());
    const xcb_window_t gone = xcb_generate_id(other.get());
    xcb_create_window(other.get(), XCB_COPY_FROM_PARENT, gone, other.screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_destroy_window(other.get(), gone);
    roundTrip(other.get());

    // Each of these, if the program took it, would be answered before the last request.
    r.send(r.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, r.type(), 32, r.window(), 1);  // not to the owner window
    r.send(to, XCB_EVENT_MASK_NO_EVENT, internAtom(r.c(), "_SPOTLUMEN_NO_SUCH_REQUEST"), 32, r.window(), 2);
    r.send(to, XCB_EVENT_MASK_NO_EVENT, r.type(), 8, r.window(), 3);        // bytes, not the request's longs
    r.send(to, XCB_EVENT_MASK_NO_EVENT, r.type(), 32, XCB_WINDOW_NONE, 4);  // names no window
    r.send(to, XCB_EVENT_MASK_NO_EVENT, r.type(), 32, gone, 5);             // names a window that is gone
    r.send(to, XCB_EVENT_MASK_NO_EVENT, r.type(), 32, r.window(), 6);
    EXPECT_EQ(r.answersUntil(6), std::vector<std::uint32_t>{6});

    // A burst, answered one for one and in order.
    std::vector<std::uint32_t> burst;
    for (std::uint32_t token = 100; token < 300; ++token) {
        r.send(to, XCB_EVENT_MASK_NO_EVENT, r.type(), 32, r.window(), token);
        burst.push_back(token);
    }
    EXPECT_EQ(r.answersUntil(burst.back()), burst);
    EXPECT_TRUE(program->running()) << program->describe() << "\n" << program->err();
    EXPECT_TRUE(desktop().syncWithProgram());
}

}  // namespace
}  // namespace e2e
