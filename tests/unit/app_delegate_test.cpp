// The application shell on the scripted desktop: the launch, the status icon, the hot keys and
// the Esc grab, the panel state and the panel's callbacks.
#include <gtest/gtest.h>

#include "AppDelegate.h"
#include "HotKeys.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "platform/scripted/ScriptedPopover.h"

using platform::EventType;
using platform::scripted::ScriptedPlatform;

namespace {

constexpr std::uint32_t alt = HotKeys::opt;

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegate& launch() {
        delegate = std::make_shared<AppDelegate>(desktop);
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }
    std::string icon() const {
        auto* button = desktop.statusButton();
        return button && button->image() ? button->image()->name() : "";
    }
    bool escHeld() { return desktop.hotKeys().isRegistered(53, 0); }
    void press(std::uint32_t key, std::uint32_t mods = alt) { desktop.hotKeys().pressKey(key, mods); }
    // The stream of the lens comes up once its content request is answered.
    void answerCapture() {
        desktop.capture().answerAll();
        desktop.runPending();
    }

    ScriptedPlatform desktop;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, LaunchShowsTheStoredSettingsAndEverythingOff) {
    desktop.preferences().setRaw("haloSize", {platform::PreferenceValue::Kind::integer, 2});
    desktop.preferences().setRaw("haloAutoOff", {platform::PreferenceValue::Kind::integer, 3});
    desktop.preferences().setRaw("zoomLevel", {platform::PreferenceValue::Kind::integer, 1});
    AppDelegate& d = launch();
    EXPECT_EQ(icon(), "cursorarrow");
    EXPECT_EQ(desktop.statusButton()->image()->accessibilityDescription(), "Spotlumen");
    EXPECT_FALSE(d.state().halo());
    EXPECT_FALSE(d.state().frozen());
    EXPECT_FALSE(d.state().zoomOn());
    EXPECT_EQ(d.state().haloSize(), 2);
    EXPECT_EQ(d.state().autoOff(), 3);
    EXPECT_EQ(d.state().zoomLevel(), 1);
    EXPECT_FALSE(d.escGrabbed());
    EXPECT_FALSE(escHeld());
    // Alt+1, Alt+2, Alt+3 are bound for good.
    for (std::uint32_t key : {18u, 19u, 20u}) EXPECT_TRUE(desktop.hotKeys().isRegistered(key, alt)) << key;
    EXPECT_EQ(desktop.hotKeys().registrations().size(), 3u);
    EXPECT_TRUE(desktop.preferences().writes().empty());
}

TEST_F(AppDelegateTest, TheIconFollowsFreezeThenHalo) {
    struct Case {
        bool frozen, enabled;
        const char* icon;
    } cases[] = {{false, false, "cursorarrow"},
                 {false, true, "cursorarrow.rays"},
                 {true, true, "pause.circle.fill"},
                 {true, false, "pause.circle.fill"}};
    for (const Case& k : cases) EXPECT_STREQ(AppDelegate::iconName(k.frozen, k.enabled), k.icon);

    launch();
    press(18);
    EXPECT_EQ(icon(), "cursorarrow.rays");
    press(19);
    EXPECT_EQ(icon(), "pause.circle.fill");
    EXPECT_FALSE(delegate->state().halo());  // frozen: the halo tile shows off
    EXPECT_TRUE(delegate->state().frozen());
    press(53, 0);
    EXPECT_EQ(icon(), "cursorarrow.rays");
    press(18);
    press(20);  // the lens alone does not change the icon
    EXPECT_EQ(icon(), "cursorarrow");
    EXPECT_TRUE(delegate->state().zoomOn());
}

TEST_F(AppDelegateTest, EscIsHeldExactlyWhileAModeIsOn) {
    launch();
    press(19);  // freeze, with the halo lent
    EXPECT_TRUE(escHeld());
    EXPECT_TRUE(delegate->controller().enabled());
    press(20);  // the lens as well: Esc is not taken twice
    answerCapture();
    const int registers = desktop.hotKeys().registerCalls();
    EXPECT_TRUE(delegate->zoom().isOn());

    press(53, 0);  // leaves freeze first, keeps Esc
    EXPECT_FALSE(delegate->controller().frozen());
    EXPECT_FALSE(delegate->controller().enabled());  // the lent halo goes with it
    EXPECT_TRUE(delegate->zoom().isOn());
    EXPECT_TRUE(escHeld());
    EXPECT_EQ(icon(), "cursorarrow");

    press(53, 0);  // then closes the lens and gives Esc back
    EXPECT_FALSE(delegate->zoom().isOn());
    EXPECT_FALSE(escHeld());
    EXPECT_FALSE(delegate->escGrabbed());
    EXPECT_EQ(desktop.hotKeys().registerCalls(), registers);
    EXPECT_FALSE(HotKeys::handlers().contains(AppDelegate::escID));
}

TEST_F(AppDelegateTest, RefusedEscLeavesTheModesReachableThroughTheirKeys) {
    desktop.hotKeys().refuseKey(53, 0);
    launch();
    press(19);
    EXPECT_TRUE(delegate->escGrabbed());
    EXPECT_FALSE(escHeld());
    press(53, 0);
    EXPECT_TRUE(delegate->controller().frozen());  // Esc does nothing
    press(19);
    EXPECT_FALSE(delegate->controller().frozen());
    EXPECT_FALSE(delegate->escGrabbed());
}

TEST_F(AppDelegateTest, EveryRefreshAnnouncesAllSixValues) {
    launch();
    int notices = 0;
    delegate->state().subscribeWillChange([&] { ++notices; });
    PanelActions actions = delegate->makeActions();
    actions.setHaloSize(1);  // the value already selected still goes through the setter
    EXPECT_EQ(notices, 6);
    EXPECT_EQ(desktop.preferences().integer("haloSize"), 1);
    notices = 0;
    actions.toggleFreeze();  // lent halo: two changes, two refreshes
    EXPECT_EQ(notices, 12);
}

TEST_F(AppDelegateTest, PanelCallbacksChangeTheControllers) {
    launch();
    PanelActions a = delegate->makeActions();
    a.toggleHalo();
    EXPECT_TRUE(delegate->state().halo());
    a.setAutoOff(2);
    EXPECT_EQ(delegate->state().autoOff(), 2);
    a.setZoomLevel(1);
    EXPECT_EQ(delegate->state().zoomLevel(), 1);
    EXPECT_EQ(desktop.preferences().integer("zoomLevel"), 1);
    a.toggleZoom();
    EXPECT_TRUE(delegate->state().zoomOn());
    EXPECT_TRUE(escHeld());
    a.toggleZoom();
    EXPECT_FALSE(escHeld());
    a.quit();
    EXPECT_TRUE(desktop.terminated());
}

TEST_F(AppDelegateTest, ThePopoverOpensBelowTheIconAndTheFreezeTileClosesItFirst) {
    launch();
    auto* popover = static_cast<platform::scripted::ScriptedPopover*>(delegate->popover());
    ASSERT_NE(popover, nullptr);
    EXPECT_NE(popover->contentView(), nullptr);
    EXPECT_EQ(popover->behavior(), platform::Popover::Behavior::transient);

    desktop.statusButton()->setScreenFrame(platform::Rect{1800, 1056, 24, 24});
    ASSERT_TRUE(desktop.clickStatusButton());
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(popover->lastAnchor(), (platform::Rect{1800, 1056, 24, 24}));
    EXPECT_EQ(popover->makeKeyCount(), 1);
    ASSERT_TRUE(desktop.clickStatusButton());
    EXPECT_FALSE(popover->isShown());

    // Alt+2 leaves an open panel open; the freeze tile closes it before freezing.
    desktop.clickStatusButton();
    press(19);
    EXPECT_TRUE(popover->isShown());
    press(19);
    bool shownWhenFrozen = true;
    delegate->state().subscribeWillChange([&] { shownWhenFrozen = popover->isShown(); });
    delegate->makeActions().toggleFreeze();
    EXPECT_TRUE(delegate->controller().frozen());
    EXPECT_FALSE(shownWhenFrozen);
}

TEST_F(AppDelegateTest, AStatusItemWithoutAButtonLeavesTheKeysWorking) {
    desktop.setStatusItemsHaveButton(false);
    launch();
    EXPECT_EQ(desktop.statusButton(), nullptr);
    press(18);
    EXPECT_TRUE(delegate->controller().enabled());
    delegate->togglePopover();  // does nothing
    EXPECT_FALSE(delegate->popover()->isShown());
}

TEST_F(AppDelegateTest, CallbacksDoNothingOnceTheDelegateIsGoneExceptQuit) {
    launch();
    PanelActions a = delegate->makeActions();
    delegate.reset();
    a.toggleHalo();
    a.toggleFreeze();
    a.toggleZoom();
    a.setZoomLevel(1);
    a.setHaloSize(2);
    a.setAutoOff(3);
    press(18);
    press(19);
    EXPECT_TRUE(desktop.preferences().writes().empty());
    EXPECT_FALSE(desktop.terminated());
    a.quit();
    EXPECT_TRUE(desktop.terminated());
}

}  // namespace
