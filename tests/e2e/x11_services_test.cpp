// End-to-end checks of the X11 backend's xcb services (global hot keys, global clicks, the
// single-instance claim, the connection itself) on a private Xvfb server, driven through XTest
// from a second client.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/ClickCounter.h"
#include "platform/x11/InputRouter.h"
#include "platform/x11/SingleInstance.h"
#include "platform/x11/TakenKeys.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/XcbConnection.h"
#include "support/XServer.h"

namespace {

using platform::ClickEvent;
using platform::EventType;
using platform::x11::awaitReply;
using platform::x11::checkRequest;
using platform::x11::ClickCounter;
using platform::x11::InputRouter;
using platform::x11::roundTrip;
using platform::x11::X11HotKeys;
using platform::x11::XcbConnection;

// Modifier bits as registerHotKey and keyCaption take them. They differ from X's own masks: the
// same Alt is XCB_MOD_MASK_1 wherever the driver grabs a key.
constexpr std::uint32_t kAlt = 2048;

// The event loop that runs the connection's socket notifier.
void ensureApplication() {
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    // Being static, the application is built at the first call and shared by the later tests of
    // the process.
    static int argc = 1;
    static char name[] = "x11_services_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// A private Xvfb on the display number it chooses.
class XServer {
public:
    // A failed start is recorded as a non-fatal failure and leaves display_ empty; the fixture's
    // SetUp checks for that before it opens a connection.
    XServer() {
        e2e::XServerOptions options;
        std::string error;
        server_ = e2e::XServer::start(options, &error);
        if (server_)
            display_ = server_->display();
        else
            ADD_FAILURE() << error;
    }
    const std::string& display() const { return display_; }
    // Ends the server early, while clients are still connected. The display name stays as it was.
    void stop() {
        if (server_) server_->stop();
    }

private:
    std::unique_ptr<e2e::XServer> server_;
    std::string display_;
};

struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};

// Another X client: presses keys and buttons through XTest and holds grabs of its own.
class Driver {
public:
    // On a failed open the keymap and context stay null and c() must not be called, so the fixture
    // asserts connected() right after construction.
    explicit Driver(const std::string& display) {
        std::string error;
        conn_ = XcbConnection::open(display.c_str(), &error);
        if (!conn_) {
            ADD_FAILURE() << error;
            return;
        }
        // The XKB extension has to be set up on this connection before a keymap can be read from
        // the server's keyboard.
        xkb_x11_setup_xkb_extension(c(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
        context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        reloadKeymap();
    }

    bool connected() const { return conn_ != nullptr; }
    // Dereferences conn_, so it is valid only while connected() holds.
    xcb_connection_t* c() const { return conn_->get(); }
    xcb_window_t root() const { return conn_->root(); }

    // The keymap is a snapshot of the server's. After a layout change firstSymbol() gives the old
    // symbols until this is called again.
    void reloadKeymap() {
        keymap_.reset(xkb_x11_keymap_new_from_device(context_.get(), c(), xkb_x11_get_core_keyboard_device_id(c()),
                                                     XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    // The X keycode of a physical key, by its XKB name.
    xcb_keycode_t key(const char* name) const {
        // An unknown name yields XKB_KEYCODE_INVALID, which the cast cuts down to 255 without an
        // error, so pass only names that the keymap has.
        return static_cast<xcb_keycode_t>(xkb_keymap_key_by_name(keymap_.get(), name));
    }
    // Looks at the first layout and the unshifted level. Returns 0, which is XKB's "no symbol",
    // when the key types nothing there.
    xkb_keysym_t firstSymbol(const char* name) const {
        const xkb_keysym_t* syms = nullptr;
        return xkb_keymap_key_get_syms_by_level(keymap_.get(), key(name), 0, 0, &syms) > 0 ? syms[0] : 0;
    }

    // `detail` is the keycode or button; for motion, 0 means that x and y are absolute positions
    // on the root window. The server waits `delayMs` before it plays the event and holds back this
    // client's later requests meanwhile, so the order of the events is kept.
    void fake(std::uint8_t type, std::uint8_t detail, std::uint32_t delayMs = 0, std::int16_t x = 0,
              std::int16_t y = 0) {
        // The request is only queued in xcb's buffer. Callers end a sequence with sync() or with a
        // request that waits for a reply, or the server may not see it.
        xcb_test_fake_input(c(), type, detail, delayMs,
                            type == XCB_MOTION_NOTIFY ? root() : xcb_window_t{XCB_WINDOW_NONE}, x, y, 0);
    }
    void keyDown(const char* name) { fake(XCB_KEY_PRESS, key(name)); }
    void keyUp(const char* name) { fake(XCB_KEY_RELEASE, key(name)); }
    void tap(const char* name) {
        keyDown(name);
        keyUp(name);
    }
    void altTap(const char* name) {
        // Alt must go down before the key and up after it, since a grab is matched against the
        // modifiers held at the moment of the press.
        keyDown("LALT");
        tap(name);
        keyUp("LALT");
        sync();
    }
    void moveTo(int x, int y) {
        fake(XCB_MOTION_NOTIFY, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    }
    // The delay comes before the press only; the release follows at once.
    void click(int button, std::uint32_t delayMs = 0) {
        fake(XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button), delayMs);
        fake(XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button));
    }

    // Returns once the server has handled every request sent so far.
    void sync() { roundTrip(c()); }

    // Returns true if the server accepted the grab. It refuses when another client already holds
    // the same key with the same modifiers. An accepted grab stays until ungrab() or the end of
    // the connection.
    bool grab(xcb_keycode_t key, std::uint16_t modifiers) {
        return !checkRequest(
            c(), xcb_grab_key_checked(c(), 1, root(), modifiers, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    // Grabs every modifier combination at once: refused if any other client holds any grab of
    // the key.
    bool grabAll(xcb_keycode_t key) {
        // For example, a client holding only Alt+Num Lock+2 is enough to have this refused for the
        // key 2. An accepted grab is given back at once, so the call is a probe and leaves the key
        // free.
        const bool ok = grab(key, XCB_MOD_MASK_ANY);
        if (ok) ungrab(key, XCB_MOD_MASK_ANY);
        return ok;
    }
    void ungrab(xcb_keycode_t key, std::uint16_t modifiers) {
        xcb_ungrab_key(c(), key, root(), modifiers);
        // Without the round trip another client could try for the key before the server has
        // released it.
        sync();
    }

    std::uint16_t modifierState() {
        auto r = awaitReply(c(), xcb_query_pointer(c(), root()), xcb_query_pointer_reply);
        // The low eight bits are the modifiers, locks included; the bits above them are mouse
        // buttons. No reply reads as no modifiers.
        return r ? r->mask & 0xff : 0;
    }

    // Entry i of the map is the logical button that physical button i + 1 reports, so {1, 2, 3,
    // ...} becomes {3, 2, 1, ...} and physical button 1 arrives as 3. A failed ASSERT in here
    // leaves this helper, not the calling test.
    void swapPrimaryButtons() {
        auto current = awaitReply(c(), xcb_get_pointer_mapping(c()), xcb_get_pointer_mapping_reply);
        ASSERT_TRUE(current);
        const std::uint8_t* m = xcb_get_pointer_mapping_map(current.get());
        std::vector<std::uint8_t> map(m, m + xcb_get_pointer_mapping_map_length(current.get()));
        ASSERT_GE(map.size(), 3u);
        std::swap(map[0], map[2]);
        // The server accepts only a map of the length it reported, so the whole map is sent back
        // with two entries exchanged.
        auto set = awaitReply(c(), xcb_set_pointer_mapping(c(), static_cast<std::uint8_t>(map.size()), map.data()),
                              xcb_set_pointer_mapping_reply);
        ASSERT_TRUE(set);
        ASSERT_EQ(set->status, XCB_MAPPING_STATUS_SUCCESS);
    }

    // Coordinates are relative to `parent`. The closing sync() makes sure that the window is
    // mapped before the pointer is moved onto it. The window belongs to the driver's connection,
    // not to the one under test.
    xcb_window_t createWindow(xcb_window_t parent, int x, int y, int w, int h) {
        const xcb_window_t win = xcb_generate_id(c());
        xcb_create_window(c(), XCB_COPY_FROM_PARENT, win, parent, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c(), win);
        sync();
        return win;
    }

    // XCB_WINDOW_NONE means that nobody owns the selection, but is also what a missing reply
    // gives.
    xcb_window_t selectionOwner(const char* name) {
        auto r = awaitReply(c(), xcb_get_selection_owner(c(), conn_->atom(name)), xcb_get_selection_owner_reply);
        return r ? r->owner : xcb_window_t{XCB_WINDOW_NONE};
    }

private:
    std::unique_ptr<XcbConnection> conn_;
    std::unique_ptr<xkb_context, ContextDeleter> context_;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap_;
};

// Gives each test its own server, the connection under test and a driver. Members are destroyed in
// reverse order, so the driver and the connection go before the server they talk to.
class X11Services : public ::testing::Test {
protected:
    // The application must exist before the connection's notifier is used. A fatal failure in here
    // makes googletest skip the test body, so tests may use conn and driver without checking them.
    void SetUp() override {
        ensureApplication();
        ASSERT_FALSE(server.display().empty());
        conn = open();
        ASSERT_TRUE(conn);
        conn->watch([this] { ++lostCalls; });
        driver = std::make_unique<Driver>(server.display());
        ASSERT_TRUE(driver->connected());
    }

    // The EXPECT does not stop the caller, so a failed open comes back as null and has to be
    // checked where it matters.
    std::unique_ptr<XcbConnection> open() {
        std::string error;
        auto c = XcbConnection::open(server.display().c_str(), &error);
        EXPECT_TRUE(c) << error;
        return c;
    }

    // Runs the event loop until `done` holds or ten seconds have passed.
    bool waitUntil(const std::function<bool()>& done) {
        QTimer wake;  // so that the loop wakes to look at `done` even when no event comes
        wake.start(10);
        QElapsedTimer clock;
        clock.start();
        // The condition is looked at before any event is handled: if it holds already, the loop
        // does not run at all. A timeout only returns false, and the caller decides whether that
        // fails the test.
        while (!done()) {
            if (clock.elapsed() > 10000) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    XServer server;
    std::unique_ptr<XcbConnection> conn;
    std::unique_ptr<Driver> driver;
    int lostCalls = 0;
};

// ---- Hot keys ------------------------------------------------------------------------------

class HotKeysTest : public X11Services {
protected:
    void SetUp() override {
        X11Services::SetUp();
        // An ASSERT in the base SetUp returns from that function alone. Without this check the
        // next line could dereference a null conn.
        if (HasFatalFailure()) return;
        // X11HotKeys is given the connection by reference. As a member of the derived class it is
        // destroyed before the base's conn.
        hotKeys = std::make_unique<X11HotKeys>(*conn);
        hotKeys->installHandler([this](std::uint32_t id) { fired.push_back(id); });
    }
    // Presses Alt with the key and waits for the handler to run.
    bool fires(const char* key, bool alt = true) {
        // Counting from the present size lets a test call this several times. Any id ends the
        // wait, so callers compare `fired` to learn which key it was.
        const std::size_t before = fired.size();
        if (alt) {
            driver->altTap(key);
        } else {
            driver->tap(key);
            driver->sync();
        }
        return waitUntil([&] { return fired.size() > before; });
    }

    std::unique_ptr<X11HotKeys> hotKeys;
    std::vector<std::uint32_t> fired;
};

// One press to try: `prepare` changes the keyboard's state after the keys are registered, then
// `key` is pressed with or without Alt and `id` must be the only one reported.
struct PressCase {
    const char* name;
    std::function<void(Driver&, const std::string& display)> prepare;
    const char* key;
    bool alt;
    std::uint32_t id;
};

// googletest finds this by argument type and prints the case's name where it would otherwise dump
// the struct's bytes.
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class HotKeyPress : public HotKeysTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(HotKeyPress, FiresTheRegisteredId) {
    // The first argument names the key and the last is the id handed to the handler. Four keys are
    // registered so that a mix-up shows as a wrong id rather than as a lucky match.
    ASSERT_TRUE(hotKeys->registerHotKey(18, kAlt, 1));
    ASSERT_TRUE(hotKeys->registerHotKey(19, kAlt, 2));
    ASSERT_TRUE(hotKeys->registerHotKey(20, kAlt, 3));
    ASSERT_TRUE(hotKeys->registerHotKey(53, 0, 100));
    // Runs after registration on purpose: a layout set here reaches keys that are already grabbed.
    GetParam().prepare(*driver, server.display());
    ASSERT_TRUE(fires(GetParam().key, GetParam().alt));
    // Comparing the whole vector also catches a press that is reported twice.
    EXPECT_EQ(fired, std::vector<std::uint32_t>{GetParam().id});
}

void noPreparation(Driver&, const std::string&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, HotKeyPress,
    ::testing::Values(PressCase{"AltOne", noPreparation, "AE01", true, 1},
                      PressCase{"AltTwo", noPreparation, "AE02", true, 2},
                      PressCase{"AltThree", noPreparation, "AE03", true, 3},
                      PressCase{"Esc", noPreparation, "ESC", false, 100},
                      PressCase{"NumLockOn",
                                [](Driver& d, const std::string&) {
                                    // X matches a grab's modifiers exactly. With Num Lock on,
                                    // Alt+1 arrives as Mod1 + Mod2, which a grab of Mod1 alone
                                    // would miss.
                                    d.tap("NMLK");
                                    // The query's reply comes after the server has handled the tap
                                    // queued before it, so no separate sync() is needed.
                                    ASSERT_TRUE(d.modifierState() & XCB_MOD_MASK_2) << "Num Lock did not lock";
                                },
                                "AE01", true, 1},
                      PressCase{"CapsLockOn",
                                [](Driver& d, const std::string&) {
                                    // The same as for Num Lock, but Caps Lock sets the Lock bit,
                                    // which needs grabs of its own.
                                    d.tap("CAPS");
                                    ASSERT_TRUE(d.modifierState() & XCB_MOD_MASK_LOCK) << "Caps Lock did not lock";
                                },
                                "AE03", true, 3},
                      // With a Thai layout the key 1 types a Thai letter: only the key's place still names it.
                      PressCase{"ThaiLayout",
                                [](Driver& d, const std::string& display) {
                                    ASSERT_EQ(std::system(("setxkbmap -display " + display + " th").c_str()), 0);
                                    // The driver's keymap still describes the old layout, and the
                                    // check below would compare stale symbols.
                                    d.reloadKeymap();
                                    ASSERT_NE(d.firstSymbol("AE01"), XKB_KEY_1) << "the layout did not change";
                                },
                                "AE01", true, 1},
                      PressCase{"ThaiLayoutWithNumLock",
                                [](Driver& d, const std::string& display) {
                                    // Combines both conditions: the key has lost its digit and the
                                    // press also carries the Num Lock bit.
                                    ASSERT_EQ(std::system(("setxkbmap -display " + display + " th").c_str()), 0);
                                    d.reloadKeymap();
                                    d.tap("NMLK");
                                    ASSERT_TRUE(d.modifierState() & XCB_MOD_MASK_2);
                                },
                                "AE02", true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotKeysTest, ANewLockModifierIsGrabbedToo) {
    ASSERT_TRUE(hotKeys->registerHotKey(18, kAlt, 1));
    // The hot keys' filter came first, so it has handled the change once this one sees it.
    bool mappingSeen = false;
    conn->addEventFilter([&](const xcb_generic_event_t& e) {
        // The top bit of response_type marks events sent by a client through SendEvent; masking it
        // off leaves the plain type. Returning false lets the event go on to other filters.
        mappingSeen = mappingSeen || (e.response_type & 0x7f) == XCB_MAPPING_NOTIFY;
        return false;
    });
    const xcb_keycode_t one = driver->key("AE01");
    // Shows that Alt+Mod3+1 is free at first, so a later refusal must come from the new grabs. The
    // driver has to let go again, or it would itself block the hot keys from taking the
    // combination.
    ASSERT_TRUE(driver->grab(one, XCB_MOD_MASK_1 | XCB_MOD_MASK_3));  // Mod3 holds no lock yet
    driver->ungrab(one, XCB_MOD_MASK_1 | XCB_MOD_MASK_3);

    ASSERT_EQ(std::system(("xmodmap -display " + server.display() + " -e 'add mod3 = Scroll_Lock'").c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return mappingSeen; }));
    // Mod3 alone shows that the new lock is known; Mod3 with Num Lock and Caps Lock shows that it
    // is also combined with the old ones.
    const std::uint16_t combinations[] = {XCB_MOD_MASK_3, XCB_MOD_MASK_3 | XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};
    for (std::uint16_t locks : combinations)
        EXPECT_FALSE(driver->grab(one, XCB_MOD_MASK_1 | locks)) << "not grabbed with lock modifiers " << locks;
}

TEST_F(HotKeysTest, APressReadWhileWaitingForAReplyStillFires) {
    ASSERT_TRUE(hotKeys->registerHotKey(18, kAlt, 1));
    driver->altTap("AE01");
    // This round trip reads the press into xcb's queue, where the socket no longer tells of it.
    ASSERT_TRUE(hotKeys->registerHotKey(19, kAlt, 2));
    // No further key is pressed, so the queued press has to be found without new data on the
    // socket. The timer in waitUntil() only turns the loop; it dispatches nothing itself.
    ASSERT_TRUE(waitUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired, std::vector<std::uint32_t>{1});
}

// A key another client holds waits without any grab of ours and is told as taken; the next change
// of the keyboard mapping tries it again. A waiting key that is unregistered is never grabbed.
TEST_F(HotKeysTest, AKeyHeldByAnotherClientWaitsForAMappingChange) {
    // Counts the notices of a changed list: 2 after two taken keys, 3 when Esc is unregistered, 4
    // when the retry empties the list.
    int told = 0;
    hotKeys->observeTaken([&] { ++told; });
    const xcb_keycode_t two = driver->key("AE02"), esc = driver->key("ESC");
    // These grabs must come before the registrations below. They cover just the plain
    // combinations, without any lock, which is enough to make the whole key count as taken.
    ASSERT_TRUE(driver->grab(two, XCB_MOD_MASK_1));
    ASSERT_TRUE(driver->grab(esc, 0));

    EXPECT_TRUE(hotKeys->registerHotKey(18, kAlt, 1));
    EXPECT_TRUE(hotKeys->registerHotKey(19, kAlt, 2)) << "a taken key waits";
    EXPECT_TRUE(hotKeys->registerHotKey(20, kAlt, 3));
    const auto escape = hotKeys->registerHotKey(53, 0, 100);
    ASSERT_TRUE(escape);
    // Only the two refused keys are listed, in the order they were registered; 18 and 20 were
    // grabbed normally.
    EXPECT_EQ(hotKeys->taken(), (std::vector<platform::x11::TakenKey>{{19, kAlt}, {53, 0}}));
    EXPECT_EQ(told, 2);
    // Removes a key that is still waiting. It has to leave the list and must not come back at the
    // retry, which the last check of this test looks at.
    hotKeys->unregisterHotKey(*escape);
    EXPECT_EQ(hotKeys->taken(), (std::vector<platform::x11::TakenKey>{{19, kAlt}}));
    EXPECT_EQ(told, 3);

    // Freeing the keys alone triggers no retry, so both are up for grabs until the mapping
    // changes.
    driver->ungrab(two, XCB_MOD_MASK_1);
    driver->ungrab(esc, 0);
    EXPECT_TRUE(driver->grabAll(two)) << "a grab of the taken key was left behind";
    // Until the mapping changes the key stays free: Alt+2 reaches nobody, Alt+1 us.
    driver->altTap("AE02");
    // Alt+1 is pressed after Alt+2, and events arrive in order: had Alt+2 been grabbed, its id 2
    // would stand before the 1.
    ASSERT_TRUE(fires("AE01"));
    EXPECT_EQ(fired, std::vector<std::uint32_t>{1});

    // Setting the layout makes the server announce a mapping change to its clients, and that
    // announcement starts the retry.
    ASSERT_EQ(std::system(("setxkbmap -display " + server.display() + " us").c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return hotKeys->taken().empty(); })) << "not tried again at the mapping change";
    EXPECT_EQ(told, 4);
    for (const char* key : {"AE02", "AE03"}) ASSERT_TRUE(fires(key)) << key;
    EXPECT_EQ(fired, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(driver->grabAll(esc)) << "the unregistered Esc was grabbed at the mapping change";
}

// Key numbers and modifier bits are the ones registerHotKey takes. With 4096 | 512 the caption
// lists Ctrl before Shift whatever the order of the bits in the call, and with no modifiers it is
// the bare key name.
TEST(KeyCaptionTest, NamesKeysAsTheirCapsShowThem) {
    using platform::x11::keyCaption;
    EXPECT_EQ(keyCaption(19, kAlt), "Alt+2");
    EXPECT_EQ(keyCaption(29, kAlt), "Alt+0");
    EXPECT_EQ(keyCaption(53, 0), "Esc");
    EXPECT_EQ(keyCaption(53, 4096 | 512), "Ctrl+Shift+Esc");
    EXPECT_EQ(platform::x11::takenKeyLine({19, kAlt}),
              "Spotlumen: Alt+2 is taken by another program: freeze from the tray icon's menu.");
}

TEST_F(HotKeysTest, UnregisteringReleasesEveryGrab) {
    // The returned handle, not the id 1 given to the handler, is what unregisterHotKey takes.
    const auto handle = hotKeys->registerHotKey(18, kAlt, 1);
    ASSERT_TRUE(handle);
    const xcb_keycode_t one = driver->key("AE01");
    // The probe fails if even one combination is held, so its success after unregistering shows
    // that the variants with lock modifiers are gone as well.
    EXPECT_FALSE(driver->grabAll(one));
    hotKeys->unregisterHotKey(*handle);
    EXPECT_TRUE(driver->grabAll(one));
}

TEST_F(HotKeysTest, AHeldKeyFiresOncePerPress) {
    ASSERT_TRUE(hotKeys->registerHotKey(18, kAlt, 1));
    ASSERT_TRUE(hotKeys->registerHotKey(19, kAlt, 2));
    // Repeats start after 10 ms and come 100 times a second, so the 300 ms hold below makes
    // roughly 29 of them. They must not add to the single 1 reported for that press.
    ASSERT_EQ(std::system(("xset -display " + server.display() + " r rate 10 100").c_str()), 0);
    driver->keyDown("LALT");
    driver->keyDown("AE01");
    // The server holds the key down for a while before it handles the release: it repeats.
    driver->fake(XCB_KEY_RELEASE, driver->key("AE01"), 300);
    // A real second press after the release, which must be reported again.
    driver->tap("AE01");
    // Serves as an end mark: once 2 has been reported, the presses and repeats sent before it have
    // been handled and no late 1 can be missed.
    driver->tap("AE02");
    driver->keyUp("LALT");
    driver->sync();
    ASSERT_TRUE(waitUntil([&] { return !fired.empty() && fired.back() == 2; }));
    EXPECT_EQ(fired, (std::vector<std::uint32_t>{1, 1, 2}));
}

TEST_F(HotKeysTest, AHandlerMayUnregisterItsOwnKey) {
    std::optional<std::uint64_t> handle = hotKeys->registerHotKey(53, 0, 100);
    ASSERT_TRUE(handle);
    // Replaces the fixture's handler, so it has to record the id itself for fires() to see it. The
    // registration disappears while the call made for it is still running.
    hotKeys->installHandler([&](std::uint32_t id) {
        fired.push_back(id);
        hotKeys->unregisterHotKey(*handle);
    });
    ASSERT_TRUE(fires("ESC", false));
    EXPECT_EQ(fired, std::vector<std::uint32_t>{100});
    EXPECT_TRUE(driver->grabAll(driver->key("ESC")));
}

// ---- Global clicks -------------------------------------------------------------------------

TEST(ClickCounterTest, CountsRunsOfOneButton) {
    // One press and the count that the counter must return for it; times are in seconds.
    struct Press {
        int button;
        double time;
        int x, y;
        int count;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
    };
    // Traced with 0.4 s and a distance of 5: presses at 0.0, 0.3 and 0.6 are each 0.3 after the
    // one before and count 1, 2, 3, while a gap of exactly 0.4 starts again. x = 5 is still near
    // enough to 0, but x = 9 is not, although it is only 4 from the previous press.
    const Case cases[] = {
        {"a quick run counts up", {{1, 0.0, 10, 10, 1}, {1, 0.1, 10, 10, 2}, {1, 0.2, 10, 10, 3}}},
        {"the interval counts from the previous press", {{1, 0.0, 0, 0, 1}, {1, 0.3, 0, 0, 2}, {1, 0.6, 0, 0, 3}}},
        {"a gap of the whole interval starts anew", {{1, 0.0, 0, 0, 1}, {1, 0.4, 0, 0, 1}}},
        {"another button starts anew", {{1, 0.0, 0, 0, 1}, {3, 0.1, 0, 0, 1}, {1, 0.2, 0, 0, 1}}},
        {"the distance counts from the first press", {{1, 0.0, 0, 0, 1}, {1, 0.1, 5, 0, 2}, {1, 0.2, 9, 0, 1}}},
        {"just beyond the distance starts anew", {{1, 0.0, 0, 0, 1}, {1, 0.1, 0, -6, 1}}},
        {"a new run is measured from its own first press", {{1, 0.0, 0, 0, 1}, {1, 0.1, 20, 0, 1}, {1, 0.2, 24, 0, 2}}},
    };
    for (const Case& c : cases) {
        // A fresh counter for each case keeps a run from carrying over into the next.
        ClickCounter counter(0.4, 5);
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            const Press& p = c.presses[i];
            EXPECT_EQ(counter.press(p.button, p.time, p.x, p.y), p.count) << c.name << ", press " << i;
        }
    }
}

// The part of a ClickEvent that the tests compare; position and time are left out.
struct Click {
    EventType type;
    int count;
    friend bool operator==(const Click&, const Click&) = default;
};
// Prints anything but a left press as "right", which suffices because the monitors here ask for
// those two types only.
void PrintTo(const Click& c, std::ostream* os) {
    *os << (c.type == EventType::leftMouseDown ? "left" : "right") << " x" << c.count;
}

// `button` is the physical button, before the server's mapping is applied. The default position is
// the same for each press, so presses form a run unless a case moves them.
struct Physical {
    int button;
    int x = 100, y = 100;
    std::uint32_t delayMs = 0;  // the server waits this long before the press
};

// `interval` is the double-click time in seconds. The last press must produce a click, because its
// arrival shows that the earlier ones were handled too.
struct ClickCase {
    const char* name;
    double interval;
    bool swapButtons;
    std::vector<Physical> presses;  // the last one must be delivered
    std::vector<Click> expected;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class GlobalClicks : public X11Services, public ::testing::WithParamInterface<ClickCase> {};

constexpr Click left(int n) { return {EventType::leftMouseDown, n}; }
constexpr Click right(int n) { return {EventType::rightMouseDown, n}; }

TEST_P(GlobalClicks, DeliversPrimaryAndSecondaryPresses) {
    const ClickCase& c = GetParam();
    // The predicate claims no window as our own, so each press counts as global. The last argument
    // is the largest distance within a run.
    InputRouter clicks(
        *conn, [](xcb_window_t) { return false; }, c.interval, 4);
    ASSERT_TRUE(clicks.available());
    std::vector<Click> all, leftOnly;
    // Makes a monitor that appends to the given vector by reference, so one test can record
    // through several monitors side by side.
    auto record = [](std::vector<Click>& into) {
        return [&into](const ClickEvent& e) {
            EXPECT_EQ(e.window, nullptr);
            into.push_back({e.type, e.clickCount});
        };
    };
    ASSERT_TRUE(
        clicks.addGlobalMonitor(platform::EventMask::leftMouseDown | platform::EventMask::rightMouseDown, record(all)));
    // The second monitor asks for less than the first. It shows that presses are sorted by each
    // monitor's own mask.
    ASSERT_TRUE(clicks.addGlobalMonitor(platform::EventMask::leftMouseDown, record(leftOnly)));
    // Swapping only now checks that a later mapping change is respected, not just the mapping
    // found at start.
    if (c.swapButtons) driver->swapPrimaryButtons();  // after the service read the mapping
    // The pointer is read when a press is handled, so it may only move on once the presses
    // before have arrived.
    std::size_t clicksSent = 0;
    for (const Physical& p : c.presses) {
        driver->sync();
        ASSERT_TRUE(waitUntil([&] { return all.size() >= clicksSent; }));
        driver->moveTo(p.x, p.y);
        driver->click(p.button, p.delayMs);
        // Physical buttons 1 and 3 give a click under the normal and the swapped mapping alike;
        // the others give none, and waiting for them would run into the timeout.
        if (p.button == 1 || p.button == 3) ++clicksSent;
    }
    driver->sync();
    // The result is ignored because the comparison below fails with a clearer message, showing
    // which clicks did arrive.
    waitUntil([&] { return all.size() >= c.expected.size(); });
    EXPECT_EQ(all, c.expected);
    std::vector<Click> lefts;
    for (const Click& k : c.expected)
        if (k.type == EventType::leftMouseDown) lefts.push_back(k);
    EXPECT_EQ(leftOnly, lefts);
}

// In SlowIsNoDouble the second press comes at least 150 ms after the first, beyond 0.05 s, so both
// count 1; the same gap against 10 s gives 1 and 2. FarApartIsNoDouble moves 200 pixels each way
// against a limit of 4. With swapped buttons physical 1 is the right click and 3 the left.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalClicks,
    ::testing::Values(ClickCase{"Left", 10, false, {{1}}, {left(1)}}, ClickCase{"Right", 10, false, {{3}}, {right(1)}},
                      ClickCase{"DoubleAndTriple", 10, false, {{1}, {1}, {1}}, {left(1), left(2), left(3)}},
                      ClickCase{"LeftThenRight", 10, false, {{1}, {3}}, {left(1), right(1)}},
                      ClickCase{
                          "OtherButtonsAreNotClicks", 10, false, {{2}, {4}, {5}, {6}, {7}, {8}, {9}, {1}}, {left(1)}},
                      ClickCase{"FarApartIsNoDouble", 10, false, {{1, 100, 100}, {1, 300, 300}}, {left(1), left(1)}},
                      // The server waits before the second press, so the gap is at least that long.
                      ClickCase{"SlowIsNoDouble", 0.05, false, {{1}, {1, 100, 100, 150}}, {left(1), left(1)}},
                      ClickCase{"IntervalIsInSeconds", 10, false, {{1}, {1, 100, 100, 150}}, {left(1), left(2)}},
                      ClickCase{"SwappedButtons", 10, true, {{1}, {3}}, {right(1), left(1)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Services, PressesOnOwnWindowsAreLeftToTheLocalMonitor) {
    // A frame around our window, as a window manager would put it.
    const xcb_window_t frame = driver->createWindow(driver->root(), 0, 0, 300, 300);
    // Our window is a child of the frame, so the window directly below the root under the pointer
    // is the frame. The router has to look deeper to find ours.
    const xcb_window_t own = driver->createWindow(frame, 20, 20, 200, 200);
    bool askedAboutOwn = false;
    InputRouter clicks(
        *conn,
        [&](xcb_window_t w) {
            // Being asked about our window shows that the press was handled, the only sign of it
            // since no click is delivered.
            askedAboutOwn = askedAboutOwn || w == own;
            return w == own;
        },
        10, 4);
    std::vector<Click> seen;
    ASSERT_TRUE(clicks.addGlobalMonitor(platform::EventMask::leftMouseDown | platform::EventMask::rightMouseDown,
                                        [&](const ClickEvent& e) {
                                            seen.push_back({e.type, e.clickCount});
                                        }));
    driver->moveTo(100, 100);  // on our window
    driver->click(1);
    driver->sync();
    // The pointer is read when the press is handled: it must not move on before.
    ASSERT_TRUE(waitUntil([&] { return askedAboutOwn; }));
    // Our window covers 20 to 219 in both directions and the frame 0 to 299, so (10, 290) lies on
    // the frame only.
    driver->moveTo(10, 290);  // on the frame, outside our window
    driver->click(3);
    driver->sync();
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    // Events arrive in order, so a left click wrongly delivered for our window would stand before
    // this one.
    EXPECT_EQ(seen, std::vector<Click>{right(1)});
}

// ---- Single instance and the connection ----------------------------------------------------

TEST_F(X11Services, FiltersMayBeAddedAndRemovedWhileAnEventIsHandled) {
    // A client message to a window of our own, with no event mask, comes back to us.
    const xcb_window_t window = xcb_generate_id(conn->get());
    xcb_create_window(conn->get(), XCB_COPY_FROM_PARENT, window, conn->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // An event mask of 0 addresses the client that created the window, whatever events it
    // selected. The flush is needed because nothing here waits for a reply.
    auto send = [&] {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = XCB_ATOM_STRING;
        xcb_send_event(conn->get(), 0, window, 0, reinterpret_cast<const char*>(&message));
        conn->flush();
    };
    // The mask matters here: SendEvent sets the top bit, so the unmasked type would not compare
    // equal.
    auto isMessage = [](const xcb_generic_event_t& e) { return (e.response_type & 0x7f) == XCB_CLIENT_MESSAGE; };
    int first = 0, later = 0, last = 0;
    // Declared ahead of the filter because the lambda needs its own id, which is known only once
    // addEventFilter has returned.
    int firstId = 0;
    firstId = conn->addEventFilter([&](const xcb_generic_event_t& e) {
        if (!isMessage(e)) return false;
        ++first;
        // The filter removes itself while it is running and then goes on using its captures, so
        // the removal must not destroy the function under it.
        conn->removeEventFilter(firstId);
        for (int i = 0; i < 20; ++i)  // enough to move the filter list in memory
            conn->addEventFilter([&, isMessage](const xcb_generic_event_t& e) {
                later += isMessage(e);
                return false;
            });
        return false;
    });
    // Registered before the first message is sent, so it must see both messages even though the
    // list changes around it during the first.
    conn->addEventFilter([&](const xcb_generic_event_t& e) {
        last += isMessage(e);
        return false;
    });
    send();
    send();
    ASSERT_TRUE(waitUntil([&] { return last == 2; }));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(later, 20);  // each added filter saw the second message only
}

TEST_F(X11Services, OnlyOneInstanceOwnsTheDisplay) {
    EXPECT_TRUE(platform::x11::claimSingleInstance(*conn));
    // A second connection from the same process stands in for another program: the claim belongs
    // to the connection, not to the process.
    auto second = open();
    EXPECT_FALSE(platform::x11::claimSingleInstance(*second));
    conn.reset();  // the first instance quits
    // The server notices the closed connection in its own time and only then clears the
    // selection's owner, so claiming at once could still be refused.
    ASSERT_TRUE(waitUntil([&] { return driver->selectionOwner("_SPOTLUMEN_INSTANCE_S0") == XCB_WINDOW_NONE; }));
    EXPECT_TRUE(platform::x11::claimSingleInstance(*second));
    // The temporary connection lives until the end of the statement, long enough to be refused
    // while the second still holds the claim.
    EXPECT_FALSE(platform::x11::claimSingleInstance(*open()));
}

TEST_F(X11Services, LosingTheServerIsReportedOnce) {
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return lostCalls > 0; }));
    // Dispatching on the dead connection by hand is another way to meet the error and must not
    // lead to a second report.
    conn->dispatchPending();
    // A dead socket stays readable; a few more turns of the loop must not report it again.
    int turns = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
    tick.start(5);
    // Five ticks of 5 ms give the loop about 25 ms of turns in which a repeated report would show
    // up in lostCalls.
    waitUntil([&] { return turns >= 5; });
    EXPECT_EQ(lostCalls, 1);
    EXPECT_TRUE(conn->hasError());
}

// Needs no server: the name has no colon and display number, so it is refused before any
// connection is tried. The message joins the name as given with the reason.
TEST(XcbConnectionTest, AFailedOpenSaysWhichDisplayAndWhy) {
    std::string error;
    EXPECT_FALSE(XcbConnection::open("no display name", &error));
    EXPECT_EQ(error, "cannot open display no display name: the display name is not valid");
}

}  // namespace
