// The application shell on the scripted desktop: the launch, the status icon and its menu, the
// hot keys and the Esc grab, the panel state and the panel's callbacks, the popover's toggling by
// the icon, and a second launch.
#include <gtest/gtest.h>

#include "AppDelegate.h"
#include "HotKeys.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "platform/scripted/ScriptedPopover.h"
#include "platform/scripted/ScriptedStatusItem.h"

using platform::EventType;
using platform::scripted::ScriptedPlatform;

namespace {

constexpr std::uint32_t alt = HotKeys::opt;

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegate& launch() {
        delegate = std::make_shared<AppDelegate>(desktop);
        delegate->applicationDidFinishLaunching();
        desktop.runPending();  // the status item comes on the loop's next turn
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

    platform::scripted::ScriptedStatusItem& item() { return *desktop.statusItems().back(); }
    platform::scripted::ScriptedPopover& popover() {
        return *static_cast<platform::scripted::ScriptedPopover*>(delegate->popover());
    }
    // The menu as the tray shows it: one line per entry, "-" for a separator, "[x]" or "[ ]"
    // before a toggle, the hot key after a tab.
    std::vector<std::string> menuLines() {
        std::vector<std::string> lines;
        for (const platform::MenuItem& m : item().menu()) {
            using Kind = platform::MenuItem::Kind;
            if (m.kind == Kind::separator) {
                lines.push_back("-");
                continue;
            }
            std::string line = m.kind == Kind::toggle ? (m.checked ? "[x] " : "[ ] ") : "";
            line += m.title;
            if (!m.keyHint.empty()) line += "\t" + m.keyHint;
            lines.push_back(line);
        }
        return lines;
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
    // The panel is built when it first opens.
    EXPECT_EQ(popover->contentView(), nullptr);

    desktop.statusButton()->setScreenFrame(platform::Rect{1800, 1056, 24, 24});
    ASSERT_TRUE(desktop.clickStatusButton());
    EXPECT_NE(popover->contentView(), nullptr);
    EXPECT_EQ(popover->behavior(), platform::Popover::Behavior::transient);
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

TEST_F(AppDelegateTest, TheIconsMenuOffersTheTogglesThePanelAndQuitAndFollowsTheState) {
    launch();
    using Lines = std::vector<std::string>;
    EXPECT_EQ(menuLines(), (Lines{"[ ] วงรอบเมาส์\tAlt+1", "[ ] หยุดภาพ\tAlt+2", "[ ] ซูม\tAlt+3", "-", "Spotlumen",
                                  "[ ] เปิดเมื่อเข้าสู่ระบบ", "-", "ออก"}));

    // Each toggle acts as its tile does, and the menu shows the new state; a hot key's change
    // reaches the menu too.
    ASSERT_TRUE(item().chooseMenuItem("วงรอบเมาส์"));
    EXPECT_TRUE(delegate->controller().enabled());
    EXPECT_TRUE(item().menuItem("วงรอบเมาส์")->checked);
    press(20);
    answerCapture();
    EXPECT_TRUE(item().menuItem("ซูม")->checked);
    desktop.clickStatusButton();  // the panel is open: the freeze entry closes it first
    ASSERT_TRUE(popover().isShown());
    ASSERT_TRUE(item().chooseMenuItem("หยุดภาพ"));
    EXPECT_FALSE(popover().isShown());
    EXPECT_TRUE(delegate->controller().frozen());
    // Frozen: the halo shows off, as on its tile.
    EXPECT_EQ(menuLines()[0], "[ ] วงรอบเมาส์\tAlt+1");
    EXPECT_EQ(menuLines()[1], "[x] หยุดภาพ\tAlt+2");
    press(53, 0);  // Esc leaves freeze
    EXPECT_EQ(menuLines()[0], "[x] วงรอบเมาส์\tAlt+1");
    EXPECT_EQ(menuLines()[1], "[ ] หยุดภาพ\tAlt+2");

    // "Spotlumen" opens the panel below the icon and gives it the keyboard; open, it stays open.
    desktop.statusButton()->setScreenFrame(platform::Rect{1800, 1056, 24, 24});
    const int keys = popover().makeKeyCount();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(item().chooseMenuItem("Spotlumen"));
        EXPECT_TRUE(popover().isShown());
        EXPECT_EQ(popover().lastAnchor(), (platform::Rect{1800, 1056, 24, 24}));
    }
    EXPECT_EQ(popover().makeKeyCount(), keys + 2);

    ASSERT_TRUE(item().chooseMenuItem("ออก"));
    EXPECT_TRUE(desktop.terminated());
}

// "Start at login" shows the desktop's setting as it stands when the menu is made, switches it,
// and shows what the switch left; one that cannot be written stays as it was. Without a way to
// start at login the menu has no such entry.
TEST_F(AppDelegateTest, TheMenuSwitchesStartingAtLoginAndShowsHowItStands) {
    const std::string entry = "เปิดเมื่อเข้าสู่ระบบ";
    desktop.scriptedLoginItem().setEnabled(true);  // switched on before this run
    launch();
    ASSERT_NE(item().menuItem(entry), nullptr);
    EXPECT_TRUE(item().menuItem(entry)->checked);
    ASSERT_TRUE(item().chooseMenuItem(entry));
    EXPECT_FALSE(desktop.scriptedLoginItem().enabled());
    EXPECT_FALSE(item().menuItem(entry)->checked);
    ASSERT_TRUE(item().chooseMenuItem(entry));
    EXPECT_TRUE(desktop.scriptedLoginItem().enabled());
    EXPECT_TRUE(item().menuItem(entry)->checked);

    desktop.scriptedLoginItem().setRefuses(true);
    ASSERT_TRUE(item().chooseMenuItem(entry));
    EXPECT_TRUE(item().menuItem(entry)->checked) << "a switch that failed shows as done";
    EXPECT_EQ(desktop.scriptedLoginItem().switches(), 4);
    EXPECT_FALSE(delegate->controller().enabled()) << "the entry touched the halo";
}

TEST_F(AppDelegateTest, WithoutALoginItemTheMenuHasNoStartAtLoginEntry) {
    desktop.setLoginItemAvailable(false);
    launch();
    EXPECT_EQ(item().menuItem("เปิดเมื่อเข้าสู่ระบบ"), nullptr);
    EXPECT_EQ(menuLines().size(), 7u);
}

TEST_F(AppDelegateTest, TheMenuDoesNothingOnceTheDelegateIsGoneExceptQuit) {
    launch();
    const std::vector<platform::MenuItem> menu = item().menu();
    delegate.reset();
    for (const platform::MenuItem& m : menu) {
        if (m.action && m.title != "ออก") m.action();
    }
    EXPECT_TRUE(desktop.preferences().writes().empty());
    EXPECT_EQ(desktop.scriptedLoginItem().switches(), 0);
    EXPECT_FALSE(desktop.terminated());
    for (const platform::MenuItem& m : menu) {
        if (m.title == "ออก") m.action();
    }
    EXPECT_TRUE(desktop.terminated());
}

// On a tray that draws the icon in a window of its own, the press on the icon reaches the popover
// as a press outside, before or after the icon's action: the icon toggles the panel whatever the
// click's length.
TEST_F(AppDelegateTest, TheIconTogglesThePanelWhateverTheOrderOfItsPressAndAction) {
    launch();
    const platform::Point icon{1830, 1068}, elsewhere{600, 400};
    struct Step {
        double at;              // seconds after the previous step
        platform::Point where;  // the pointer
        bool press, action;     // a press outside reported, then the icon's action
        bool shown;             // the panel afterwards
    };
    const struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        // The press is reported a moment after the press itself: a short click's action comes
        // first, a longer one's after it.
        {"short click opens", {{1, icon, false, true, true}, {0.03, icon, true, false, true}}},
        {"long click opens", {{1, icon, true, false, false}, {0.5, icon, false, true, true}}},
        {"short click closes",
         {{1, icon, false, true, true},
          {0.03, icon, true, false, true},
          {1, icon, false, true, false},
          {0.03, icon, true, false, false}}},
        {"long click closes",
         {{1, icon, false, true, true},
          {0.03, icon, true, false, true},
          {1, icon, true, false, false},
          {2, icon, false, true, false},
          {1, icon, true, false, false},
          {0.1, icon, false, true, true}}},
        // A press elsewhere closes it; the icon's next click opens it, even a short one whose
        // press is reported only after its action.
        {"closed elsewhere, then a short click",
         {{1, icon, false, true, true},
          {0.03, icon, true, false, true},
          {1, elsewhere, true, false, false},
          {0.5, icon, false, true, true},
          {0.03, icon, true, false, true}}},
        // A press that closed it long ago does not eat a later action.
        {"long after the close",
         {{1, icon, false, true, true},
          {0.03, icon, true, false, true},
          {1, icon, true, false, false},
          {6, icon, false, true, true}}},
        // A press right after the panel opened closes it when it is not at the icon.
        {"press elsewhere a moment after opening",
         {{1, icon, false, true, true}, {0.03, elsewhere, true, false, false}}},
    };
    for (const Case& c : cases) {
        popover().performClose();
        desktop.advance(10);
        int n = 0;
        for (const Step& step : c.steps) {
            desktop.advance(step.at);
            desktop.setPointer(step.where);
            if (step.press) popover().clickOutside();
            if (step.action) desktop.clickStatusButton();
            EXPECT_EQ(popover().isShown(), step.shown) << c.name << ", step " << n;
            ++n;
        }
    }
}

TEST_F(AppDelegateTest, ASecondLaunchOpensThePanelOnThePointersMonitor) {
    launch();
    desktop.statusButton()->setScreenFrame(platform::Rect{1800, 1056, 24, 24});
    desktop.relaunched();
    EXPECT_TRUE(popover().isShown());
    EXPECT_EQ(popover().lastAnchor(), std::nullopt);  // at the pointer's monitor, not at the icon
    EXPECT_EQ(popover().makeKeyCount(), 1);
    desktop.relaunched();  // open already: it stays open and takes the keyboard again
    EXPECT_TRUE(popover().isShown());
    EXPECT_EQ(popover().makeKeyCount(), 2);

    // Even right after a press outside closed it.
    desktop.advance(1);
    popover().clickOutside();
    ASSERT_FALSE(popover().isShown());
    desktop.relaunched();
    EXPECT_TRUE(popover().isShown());

    delegate.reset();
    desktop.relaunched();  // the observer holds the delegate weakly: nothing is left to open
    EXPECT_TRUE(desktop.popovers().empty());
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
