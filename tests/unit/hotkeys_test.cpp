// The hot-key registry over the scripted desktop's hot-key service.
#include <gtest/gtest.h>

#include "HotKeys.h"
#include "platform/scripted/ScriptedPlatform.h"

using platform::scripted::ScriptedPlatform;

namespace {

// Fixture that connects the HotKeys registry to a scripted service, so a test can press keys,
// refuse them and count system calls. HotKeys is reached without an object, while GoogleTest
// builds a new fixture for each test; SetUp therefore hands over this test's service before
// anything is registered. Callbacks append a number to `ran`, which shows which of them ran and in
// what order.
class HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override { HotKeys::use(desktop.hotKeys()); }
    platform::scripted::ScriptedHotKeys& keys() { return desktop.hotKeys(); }

    ScriptedPlatform desktop;
    std::vector<int> ran;
};

TEST_F(HotKeysTest, RegisteringAnIdAgainReplacesItsBindingCompletely) {
    HotKeys::registerKey(1, 18, [this] { ran.push_back(1); });
    HotKeys::registerKey(1, 18, [this] { ran.push_back(2); });
    EXPECT_EQ(keys().registrations().size(), 1u);
    EXPECT_TRUE(keys().pressKey(18, HotKeys::opt));  // Alt is the default modifier
    EXPECT_EQ(ran, (std::vector<int>{2}));

    // The same id moved to another key releases the first key.
    HotKeys::registerKey(1, 19, 0, [this] { ran.push_back(3); });
    EXPECT_FALSE(keys().isRegistered(18, HotKeys::opt));
    EXPECT_TRUE(keys().isRegistered(19, 0));
}

TEST_F(HotKeysTest, UnregisterDropsKeyAndCallback) {
    HotKeys::unregister(7);  // never registered: nothing happens
    EXPECT_EQ(keys().unregisterCalls(), 0);

    HotKeys::registerKey(100, 53, 0, [this] { ran.push_back(100); });
    HotKeys::unregister(100);
    EXPECT_FALSE(keys().isRegistered(53, 0));
    EXPECT_FALSE(HotKeys::handlers().contains(100));
    // Calling handle directly skips the key service, so an id without a callback must be ignored
    // here rather than looked up and called.
    HotKeys::handle(100);  // a press that was already on its way
    EXPECT_TRUE(ran.empty());
}

TEST_F(HotKeysTest, ACallbackMayUnregisterItsOwnId) {
    // The callback removes its own entry while it is still running, so the registry has to survive
    // losing that entry in the middle of a call.
    HotKeys::registerKey(100, 53, 0, [this] {
        ran.push_back(100);
        HotKeys::unregister(100);
    });
    EXPECT_TRUE(keys().pressKey(53, 0));
    EXPECT_FALSE(keys().pressKey(53, 0));
    EXPECT_EQ(ran, (std::vector<int>{100}));
}

TEST_F(HotKeysTest, ARefusedKeyKeepsItsCallbackButNoSystemKey) {
    // The refusal must be in place before registerKey, because that is when the service is asked
    // for the key.
    keys().refuseKey(19, HotKeys::opt);
    HotKeys::registerKey(2, 19, [this] { ran.push_back(2); });
    HotKeys::registerKey(1, 18, [this] { ran.push_back(1); });
    EXPECT_TRUE(HotKeys::handlers().contains(2));
    EXPECT_FALSE(keys().pressKey(19, HotKeys::opt));
    EXPECT_TRUE(keys().pressKey(18, HotKeys::opt));  // the others still work
    EXPECT_EQ(ran, (std::vector<int>{1}));

    const int before = keys().unregisterCalls();
    HotKeys::unregister(2);  // only the callback goes; the system is not asked
    EXPECT_EQ(keys().unregisterCalls(), before);
    EXPECT_FALSE(HotKeys::handlers().contains(2));

    keys().refuseKey(19, HotKeys::opt, false);  // released by the other program
    // Freeing the key restores nothing here: id 2 was unregistered above and needs a fresh
    // registration.
    HotKeys::registerKey(2, 19, [this] { ran.push_back(2); });
    EXPECT_TRUE(keys().pressKey(19, HotKeys::opt));
}

TEST_F(HotKeysTest, TheHandlerIsInstalledOnceEvenWhenThatFails) {
    keys().setHandlerInstallFails(true);
    HotKeys::registerKey(1, 18, [this] { ran.push_back(1); });
    // The fault is cleared before the second registration, so a second attempt to install would
    // succeed and show up below.
    keys().setHandlerInstallFails(false);
    HotKeys::registerKey(2, 19, [this] { ran.push_back(2); });
    EXPECT_FALSE(keys().handlerInstalled());  // not retried
    EXPECT_FALSE(keys().pressKey(18, HotKeys::opt));
    EXPECT_TRUE(ran.empty());
}

TEST_F(HotKeysTest, KeyCodesBeyondThirtyTwoBitsNameNoKey) {
    // Cut to 32 bits, 1 << 40 would become 0 and look like an ordinary key code, so the range has
    // to be checked before narrowing.
    HotKeys::registerKey(9, std::int64_t(1) << 40, [this] { ran.push_back(9); });
    HotKeys::registerKey(10, -1, [this] { ran.push_back(10); });
    EXPECT_TRUE(keys().registrations().empty());
    EXPECT_TRUE(HotKeys::handlers().contains(9));
    HotKeys::handle(9);
    EXPECT_EQ(ran, (std::vector<int>{9}));
}

}  // namespace
