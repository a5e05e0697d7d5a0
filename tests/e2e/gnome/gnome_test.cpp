// Spotlumen on a headless GNOME Shell through its extension: the halo over a full-screen window on
// both monitors, clicks marked and still reaching the window, freeze taking the clicks and ended
// by Esc, the lens at 2× and 3× never showing itself, Esc left to the applications when no mode is
// on, nothing left behind when the program is killed while frozen; and the agent itself seeing
// every short press and double click, and obeying only the connection that opened its session; the
// tray icon as a top-bar button with the program's menu, opening the control panel beside it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <csignal>

#include "gnome/GnomeDesktop.h"
#include "support/Colours.h"
#include "support/Pixels.h"

namespace e2e::gnome {

using namespace std::chrono_literals;
using colours::clickRed;
using colours::haloYellow;
using colours::magenta;

// The test window's colour (see test_window.cpp).
constexpr QRgb windowBlue = qRgb(0x40, 0x60, 0xa0);

// Keeps the agent's PointerMoved signals to a session the test opened itself.
class MotionLog : public QObject {
    Q_OBJECT

public:
    std::vector<QPointF> places;

public Q_SLOTS:
    void onMoved(double x, double y) { places.emplace_back(x, y); }
};

// Counts the agent's Pressed signals to a session the test opened itself.
class PressCounter : public QObject {
    Q_OBJECT

public:
    int presses = 0;
    std::vector<QPointF> places;

public Q_SLOTS:
    void onPressed(uint, double x, double y, bool) {
        ++presses;
        places.emplace_back(x, y);
    }
};

bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        timeout, 5ms);
}

class Gnome : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = GnomeDesktop::unavailable(); !why.empty()) GTEST_SKIP() << why;
        std::string error;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        desktop = GnomeDesktop::start(name.substr(0, 24), &error);
        ASSERT_TRUE(desktop) << error;
        // A full-screen window hides the top bar.
        if (!withWindow) return;
        window = desktop->launch({SPOTLUMEN_TEST_WINDOW}, "window");
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitUntil([&] { return window->out().find("shown") != std::string::npos; }, 20s));
        // Once the Shell has put its overview away, clicks reach the window (and give it the keys).
        ASSERT_TRUE(waitUntil(
            [&] {
                const int before = windowPresses();
                desktop->click(QPoint(640, 360));
                return waitUntil([&] { return windowPresses() > before; }, 300ms);
            },
            20s));
    }

    // The program, its agent session open and its hot keys held.
    bool startProgram(const std::string& settings = {}) {
        if (!settings.empty()) desktop->writeSettings(settings);
        program = desktop->launch({std::string(SPOTLUMEN_BINARY_DIR) + "/spotlumen"}, "spotlumen");
        if (!program) {
            ADD_FAILURE() << "the program did not start";
            return false;
        }
        if (!waitUntil([&] { return desktop->hasOwner(QStringLiteral("org.spotlumen.Spotlumen")); }, 20s)) {
            ADD_FAILURE() << "the program never took its name on the bus: " << program->describe() << "\n"
                          << program->err();
            return false;
        }
        // Alt+1 shows the halo once the keys are held: tried until it does.
        desktop->move(QPoint(640, 360));
        for (int attempt = 0; attempt < 10; ++attempt) {
            desktop->key({keys::alt, keys::one});
            if (waitFor([&](const QImage& s) { return yellowAround(s, QPoint(640, 360)) > 40; }, 1500ms)) {
                desktop->key({keys::alt, keys::one});
                if (waitFor([&](const QImage& s) { return yellowAround(s, QPoint(640, 360)) == 0; }, 5s)) return true;
                ADD_FAILURE() << "the second Alt+1 left the halo on\n" << program->err();
                return false;
            }
        }
        ADD_FAILURE() << "Alt+1 never showed the halo\n" << program->err();
        return false;
    }

    // Screenshots until `done` holds for one, under a deadline.
    bool waitFor(const std::function<bool(const QImage&)>& done, std::chrono::milliseconds timeout = 5s) {
        return waitUntil(
            [&] {
                last = desktop->shot();
                return !last.isNull() && done(last);
            },
            timeout, 20ms);
    }

    static int yellowAround(const QImage& s, QPoint p, int r = 40) {
        return countNear(s, QRect(p.x() - r, p.y() - r, 2 * r, 2 * r), haloYellow, 40);
    }
    static int redAround(const QImage& s, QPoint p, int r = 40) {
        return countNear(s, QRect(p.x() - r, p.y() - r, 2 * r, 2 * r), clickRed, 40);
    }
    // A click's marker under the halo's tint.
    static int markerAround(const QImage& s, QPoint p) {
        return countNear(s, QRect(p.x() - 45, p.y() - 45, 90, 90), clickRed, 55);
    }
    int windowPresses() const {
        const std::string out = window->out();
        int n = 0;
        for (std::size_t at = out.find("press "); at != std::string::npos; at = out.find("press ", at + 1)) ++n;
        return n;
    }

    bool withWindow = true;
    std::unique_ptr<GnomeDesktop> desktop;
    std::unique_ptr<Process> window, program;
    QImage last;
};

TEST_F(Gnome, HaloFollowsThePointerOverAFullScreenWindowOnBothMonitors) {
    ASSERT_TRUE(startProgram());
    desktop->move(QPoint(300, 200));
    desktop->key({keys::alt, keys::one});
    ASSERT_TRUE(waitFor([](const QImage& s) { return yellowAround(s, QPoint(300, 200)) > 40; }));
    for (QPoint p : {QPoint(900, 500), QPoint(1280 + 700, 300), QPoint(1280 + 100, 650)}) {
        desktop->move(p);
        EXPECT_TRUE(waitFor([&](const QImage& s) {
            return yellowAround(s, p) > 40 && yellowAround(s, QPoint(300, 200)) == 0;
        })) << "no halo at "
            << p.x() << "," << p.y();
    }
    desktop->shot("halo-second-monitor");
}

TEST_F(Gnome, ClickShowsARippleAndAMarkerAndStillReachesTheWindow) {
    ASSERT_TRUE(startProgram());
    desktop->move(QPoint(500, 300));
    desktop->key({keys::alt, keys::one});
    ASSERT_TRUE(waitFor([](const QImage& s) { return yellowAround(s, QPoint(500, 300)) > 40; }));
    // The marker lies under the halo, whose fill tints it (as on every desktop): its red is
    // looked for with the tolerance of the X11 tests, in a square of 90 points.
    desktop->move(QPoint(520, 300));
    ASSERT_TRUE(desktop->click(QPoint(520, 300), keys::leftButton, 5ms));
    EXPECT_TRUE(waitFor([](const QImage& s) { return markerAround(s, QPoint(520, 300)) > 120; }, 2s))
        << "no marker at the click";
    EXPECT_TRUE(waitUntil([&] { return window->out().find("press 1 520 300") != std::string::npos; }, 5s))
        << window->out();
    desktop->shot("click-marker");
}

TEST_F(Gnome, FreezeTakesTheClicksNumbersThemAndEscEndsIt) {
    ASSERT_TRUE(startProgram());
    desktop->move(QPoint(640, 500));
    const QImage clear = desktop->shot();
    desktop->key({keys::alt, keys::two});
    // The veil darkens both monitors, and each shows the banner at its top.
    const QPoint plain(1100, 650), plainRight(1280 + 1100, 650);
    auto darker = [&](const QImage& s, QPoint p) {
        return luma(s.pixel(p)) < luma(clear.pixel(p)) && distance(s.pixel(p), clear.pixel(p)) >= 6;
    };
    ASSERT_TRUE(waitFor([&](const QImage& s) { return darker(s, plain) && darker(s, plainRight); }));
    const QImage veiled = last;
    for (int monitor = 0; monitor < 2; ++monitor) {
        const QRect banner(1280 * monitor + 440, 30, 400, 70);
        EXPECT_GT(inkIn(veiled, banner, veiled.pixel(1280 * monitor + 100, 60)).light, 100)
            << "no banner on " << monitor;
    }
    const int before = windowPresses();
    const QPoint clicks[] = {{300, 200}, {900, 500}, {1280 + 500, 300}};
    for (QPoint p : clicks) ASSERT_TRUE(desktop->click(p, keys::leftButton, 5ms));
    ASSERT_TRUE(waitFor([&](const QImage& s) {
        return std::all_of(std::begin(clicks), std::end(clicks), [&](QPoint p) { return redAround(s, p) > 60; });
    }));
    desktop->shot("freeze-markers");
    EXPECT_EQ(windowPresses(), before) << "a click reached the window while frozen";
    desktop->key({keys::esc});
    EXPECT_TRUE(waitFor([&](const QImage& s) {
        return distance(s.pixel(plain), windowBlue) < 6 && redAround(s, QPoint(300, 200)) == 0;
    }));
    ASSERT_TRUE(desktop->click(QPoint(700, 600)));
    EXPECT_TRUE(waitUntil([&] { return windowPresses() == before + 1; }, 5s));
}

TEST_F(Gnome, TheLensMagnifiesTwiceAndThreeTimesAndNeverShowsItself) {
    for (const auto& [settings, zoom] :
         std::vector<std::pair<std::string, int>>{{"", 2}, {"[General]\nzoomLevel=1\n", 3}}) {
        SCOPED_TRACE(zoom);
        if (program) program->stop();
        ASSERT_TRUE(startProgram(settings));
        // The test window's magenta mark: 20 × 20 around (400, 300).
        desktop->move(QPoint(400, 300));
        desktop->key({keys::alt, keys::three});
        const QRect picture(400 - 150, 300 - 80, 300, 160);
        const int expected = 20 * zoom * 20 * zoom;
        ASSERT_TRUE(waitFor([&](const QImage& s) {
            const int n = countNear(s, picture, magenta, 40);
            return n > expected * 8 / 10 && n < expected * 12 / 10;
        })) << countNear(last, picture, magenta, 40)
            << " magenta pixels, not about " << expected;
        desktop->shot("lens-" + std::to_string(zoom) + "x");
        // Inside the picture: the window and the mark only, no ring of the lens's own frame.
        EXPECT_EQ(countNear(last, picture, haloYellow, 40), 0);
        // Live: the lens follows the pointer and shows what is under it now.
        desktop->move(QPoint(900, 500));
        EXPECT_TRUE(waitFor([&](const QImage& s) {
            return countNear(s, QRect(900 - 150, 500 - 80, 300, 160), colours::green, 40) > expected * 8 / 10;
        }));
        desktop->key({keys::alt, keys::three});
        EXPECT_TRUE(waitFor([&](const QImage& s) { return countNear(s, picture, magenta, 40) < 500; }));
    }
}

TEST_F(Gnome, EscReachesTheWindowWhenNoModeIsOn) {
    ASSERT_TRUE(startProgram());
    desktop->key({keys::esc});
    EXPECT_TRUE(waitUntil([&] { return window->out().find("key 16777216") != std::string::npos; }, 5s))
        << window->out();
}

TEST_F(Gnome, TheProgramKilledWhileFrozenLeavesNothingBehind) {
    ASSERT_TRUE(startProgram());
    desktop->key({keys::alt, keys::two});
    const QPoint plain(1100, 650);
    ASSERT_TRUE(waitFor([&](const QImage& s) { return luma(s.pixel(plain)) < luma(windowBlue) - 4; }));
    program->signal(SIGKILL);
    ASSERT_TRUE(program->waitExit(5s));
    EXPECT_TRUE(waitFor([&](const QImage& s) {
        // The banner's place and the rest of the first monitor (left of the test window's marks).
        return isUniform(s, QRect(0, 0, 1280, 280), 6) && isUniform(s, QRect(0, 0, 380, 720), 6) &&
               distance(s.pixel(plain), windowBlue) < 6;
    })) << "the veil or the banner stayed";
    desktop->shot("killed-while-frozen");
    const int before = windowPresses();
    ASSERT_TRUE(desktop->click(QPoint(700, 600)));
    EXPECT_TRUE(waitUntil([&] { return windowPresses() == before + 1; }, 5s)) << "the clicks are still taken";
}

// The program's tray icon as a button in the top bar: no window in front, so that the top bar shows.
class GnomeTray : public Gnome {
protected:
    GnomeTray() { withWindow = false; }

    std::vector<GnomeDesktop::MenuEntry> openMenu(QRect button) {
        std::vector<GnomeDesktop::MenuEntry> entries;
        desktop->click(button.center(), keys::rightButton);
        waitUntil([&] { return !(entries = desktop->trayMenu()).empty(); }, 5s);
        return entries;
    }
};

TEST_F(GnomeTray, TheTopBarButtonShowsTheIconAndTheMenuAndOpensThePanelBesideIt) {
    ASSERT_TRUE(startProgram());
    std::optional<QRect> button;
    ASSERT_TRUE(waitUntil([&] { return (button = desktop->trayButton()).has_value(); }, 10s)) << "no button";
    EXPECT_LT(button->bottom(), 40) << "not in the top bar";
    // The program's icon, light on the dark bar.
    const QImage bar = desktop->shot("tray-button");
    int light = 0;
    for (int y = button->top(); y <= button->bottom(); ++y)
        for (int x = button->left(); x <= button->right(); ++x) light += luma(bar.pixel(x, y)) > 150;
    EXPECT_GT(light, 15) << "no icon on the button";

    // The menu: the program's entries with their hot keys' places, the halo's unchecked.
    std::vector<GnomeDesktop::MenuEntry> entries = openMenu(*button);
    ASSERT_GE(entries.size(), 5u);
    EXPECT_FALSE(entries[0].checked);
    desktop->shot("tray-menu");
    // Its first entry turns the halo on, as the menu of any tray does.
    const QPoint halo(640, 400);
    desktop->click(entries[0].place.center());
    desktop->move(halo);
    EXPECT_TRUE(waitFor([&](const QImage& s) { return yellowAround(s, halo) > 40; })) << "the entry did nothing";
    entries = openMenu(*button);
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries[0].checked) << "the menu does not show the halo on";
    desktop->key({keys::esc});
    desktop->key({keys::alt, keys::one});
    ASSERT_TRUE(waitFor([&](const QImage& s) { return yellowAround(s, halo) == 0; }));

    // A left click opens the control panel below the button (its selected segments are red),
    // not where the Shell would put a new window.
    auto panelRed = [](const QImage& s, QRect r) { return countNear(s, r, colours::brandRed, 30); };
    const QRect beside(button->center().x() - 450, 32, 900, 500), elsewhere(0, 32, 500, 688);
    EXPECT_EQ(panelRed(desktop->shot(), beside), 0);
    ASSERT_TRUE(desktop->click(button->center()));
    EXPECT_TRUE(waitFor([&](const QImage& s) { return panelRed(s, beside) > 200 && panelRed(s, elsewhere) == 0; }))
        << panelRed(last, beside) << " red pixels below the button, " << panelRed(last, elsewhere) << " elsewhere";
    desktop->shot("tray-panel");

    // Only the program's process shows an icon there, and only it is told that a tray is there.
    QDBusConnection bus = desktop->bus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusMessage get =
        QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({watcher, QStringLiteral("IsStatusNotifierHostRegistered")});
    const QDBusMessage told = bus.call(get, QDBus::Block, 5000);
    ASSERT_EQ(told.type(), QDBusMessage::ReplyMessage) << told.errorMessage().toStdString();
    EXPECT_FALSE(qvariant_cast<QDBusVariant>(told.arguments().value(0)).variant().toBool());
    QDBusMessage registration = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                               watcher, QStringLiteral("RegisterStatusNotifierItem"));
    registration.setArguments({bus.baseService()});
    EXPECT_EQ(bus.call(registration, QDBus::Block, 5000).errorName(),
              QStringLiteral("org.spotlumen.Agent.Error.NotOwner"));

    // The program gone, the button and the watcher go with it.
    program->signal(SIGKILL);
    ASSERT_TRUE(program->waitExit(5s));
    EXPECT_TRUE(waitUntil([&] { return !desktop->trayButton() && !desktop->hasOwner(watcher); }, 5s));
}

// The agent, spoken to by the test as the program would.
class Agent : public Gnome {
protected:
    QDBusMessage agentCall(const QDBusConnection& bus, const QString& method, const QVariantList& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.spotlumen.Agent"),
                                                        QStringLiteral("/org/spotlumen/Agent"),
                                                        QStringLiteral("org.spotlumen.Agent1"), method);
        m.setArguments(args);
        return bus.call(m, QDBus::Block, 5000);
    }
    // A solid sprite of `size` × `size` red pixels with its top-left at `at`.
    static QVariantMap redSquare(uint id, QPoint at, int size) {
        QByteArray pixels;
        for (int i = 0; i < size * size; ++i) pixels.append("\x40\x33\xf2\xff", 4);  // B, G, R, A
        QVariantMap s;
        s.insert(QStringLiteral("id"), id);
        s.insert(QStringLiteral("x"), double(at.x()));
        s.insert(QStringLiteral("y"), double(at.y()));
        s.insert(QStringLiteral("image"), pixels);
        s.insert(QStringLiteral("w"), size);
        s.insert(QStringLiteral("h"), size);
        return s;
    }
    static QVariant sprites(const QList<QVariantMap>& list) { return QVariant::fromValue(list); }
};

TEST_F(Agent, SeesEveryShortPressAndDoubleClickThatReachesTheWindow) {
    qDBusRegisterMetaType<QList<QVariantMap>>();
    QDBusConnection bus = desktop->bus();
    ASSERT_EQ(agentCall(bus, QStringLiteral("Open"), {uint(1)}).type(), QDBusMessage::ReplyMessage);
    PressCounter counter;
    ASSERT_TRUE(bus.connect(QStringLiteral("org.spotlumen.Agent"), QStringLiteral("/org/spotlumen/Agent"),
                            QStringLiteral("org.spotlumen.Agent1"), QStringLiteral("Pressed"), &counter,
                            SLOT(onPressed(uint, double, double, bool))));
    const int before = windowPresses();
    // 100 clicks held 5 ms, 50 held 60 ms, and 50 double clicks of 5 ms presses 60 ms apart.
    int made = 0;
    for (int i = 0; i < 100; ++i, ++made) desktop->click(QPoint(200 + i * 8, 400), keys::leftButton, 5ms);
    for (int i = 0; i < 50; ++i, ++made) desktop->click(QPoint(200 + i * 8, 450), keys::leftButton, 60ms);
    for (int i = 0; i < 50; ++i) {
        desktop->click(QPoint(200 + i * 8, 500), keys::leftButton, 5ms);
        QThread::msleep(60);
        desktop->click(QPoint(200 + i * 8, 500), keys::leftButton, 5ms);
        made += 2;
    }
    EXPECT_TRUE(pump([&] { return counter.presses >= made && windowPresses() - before >= made; }, 20s));
    EXPECT_EQ(counter.presses, made) << "presses the agent saw";
    EXPECT_EQ(windowPresses() - before, made) << "presses the window got";
    ASSERT_FALSE(counter.places.empty());
    EXPECT_EQ(counter.places.front(), QPointF(200, 400));
    EXPECT_EQ(counter.places.back(), QPointF(200 + 49 * 8, 500));
}

// Tracking coarsely, the agent tells the pointer's place at most every 100 ms while it moves, where it
// comes to rest, and the first place on another monitor before the next place on the first one.
TEST_F(Agent, TracksCoarselyAtRestsAndMonitorsOnly) {
    QDBusConnection bus = desktop->bus();
    ASSERT_EQ(agentCall(bus, QStringLiteral("Open"), {uint(1)}).type(), QDBusMessage::ReplyMessage);
    MotionLog log;
    ASSERT_TRUE(bus.connect(QStringLiteral("org.spotlumen.Agent"), QStringLiteral("/org/spotlumen/Agent"),
                            QStringLiteral("org.spotlumen.Agent1"), QStringLiteral("PointerMoved"), &log,
                            SLOT(onMoved(double, double))));
    ASSERT_EQ(agentCall(bus, QStringLiteral("SetTrackingCoarse"), {true}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(agentCall(bus, QStringLiteral("SetTracking"), {true}).type(), QDBusMessage::ReplyMessage);
    // 60 moves over at least a second on the first monitor (slower on a loaded machine: the bound
    // counts the time they took), then one onto the second and back.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
        desktop->move(QPoint(200 + 10 * i, 300));
        QThread::msleep(16);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(pump([&] { return !log.places.empty() && log.places.back() == QPointF(790, 300); }, 5s))
        << "the rest was not told";
    EXPECT_LE(double(log.places.size()), took / 0.1 + 2) << "more than one place in 100 ms";
    // On along the first monitor, then across: the first place on the second monitor is told as
    // it is reached, not the one that is current when the next 100 ms are up.
    log.places.clear();
    for (int i = 0; i < 40; ++i) {
        desktop->move(i < 20 ? QPoint(800 + 10 * i, 300) : QPoint(1280 + 10 * i, 300));
        QThread::msleep(16);
    }
    ASSERT_TRUE(pump([&] { return !log.places.empty() && log.places.back() == QPointF(1280 + 390, 300); }, 5s));
    const auto across = std::find_if(log.places.begin(), log.places.end(), [](QPointF p) { return p.x() >= 1280; });
    ASSERT_NE(across, log.places.end());
    EXPECT_EQ(*across, QPointF(1280 + 200, 300)) << "the second monitor was not told as it was entered";
}

TEST_F(Agent, ObeysOnlyItsOwnerChecksEveryUpdateAndDropsAllWhenTheOwnerLeaves) {
    qDBusRegisterMetaType<QList<QVariantMap>>();
    const QString address = QString::fromStdString(desktop->clientEnvironment().at("DBUS_SESSION_BUS_ADDRESS"));
    {
        // The owner's connection closes once its last handle has gone.
        auto ownerHandle =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("owner")));
        QDBusConnection& owner = *ownerHandle;
        QDBusConnection other = QDBusConnection::connectToBus(address, QStringLiteral("other"));
        EXPECT_EQ(agentCall(owner, QStringLiteral("Open"), {uint(2)}).errorName(),
                  QStringLiteral("org.spotlumen.Agent.Error.Version"));
        ASSERT_EQ(agentCall(owner, QStringLiteral("Open"), {uint(1)}).type(), QDBusMessage::ReplyMessage);
        EXPECT_EQ(agentCall(other, QStringLiteral("Open"), {uint(1)}).errorName(),
                  QStringLiteral("org.spotlumen.Agent.Error.Busy"));
        EXPECT_EQ(agentCall(other, QStringLiteral("Update"),
                            {sprites({redSquare(1, {100, 100}, 40)}), QVariant::fromValue(QList<uint>())})
                      .errorName(),
                  QStringLiteral("org.spotlumen.Agent.Error.NotOwner"));
        ASSERT_EQ(agentCall(owner, QStringLiteral("Update"),
                            {sprites({redSquare(1, {100, 100}, 40)}), QVariant::fromValue(QList<uint>())})
                      .type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_TRUE(
            waitFor([&](const QImage& s) { return countNear(s, QRect(100, 100, 40, 40), clickRed, 30) == 1600; }));
        // Faults of every kind change nothing: the square stays where it is.
        QVariantMap moved = redSquare(1, {600, 100}, 40);
        QVariantMap badImage = redSquare(2, {300, 300}, 40);
        badImage.insert(QStringLiteral("w"), 41);
        QVariantMap noId = redSquare(3, {300, 300}, 10);
        noId.remove(QStringLiteral("id"));
        QVariantMap badOpacity = redSquare(4, {300, 300}, 10);
        badOpacity.insert(QStringLiteral("opacity"), 2.0);
        QVariantMap badTrack = redSquare(5, {300, 300}, 10);
        QVariantMap track;
        track.insert(QStringLiteral("key"), QStringLiteral("opacity"));
        track.insert(QStringLiteral("values"), QVariantList{0.0, 1.0});
        track.insert(QStringLiteral("dur"), -1.0);
        badTrack.insert(QStringLiteral("anims"), QVariantList{track});
        QVariantMap wrongType = redSquare(6, {300, 300}, 10);
        wrongType.insert(QStringLiteral("hidden"), 1);
        for (const QVariantMap& bad : {badImage, noId, badOpacity, badTrack, wrongType}) {
            EXPECT_EQ(
                agentCall(owner, QStringLiteral("Update"), {sprites({moved, bad}), QVariant::fromValue(QList<uint>())})
                    .errorName(),
                QStringLiteral("org.spotlumen.Agent.Error.Invalid"));
        }
        EXPECT_EQ(
            agentCall(owner, QStringLiteral("SetTaking"), {QVariant::fromValue(QList<double>{0, 0, 10})}).errorName(),
            QStringLiteral("org.spotlumen.Agent.Error.Invalid"));
        EXPECT_EQ(agentCall(owner, QStringLiteral("PlaceWindow"), {1e9, 0.0}).errorName(),
                  QStringLiteral("org.spotlumen.Agent.Error.Invalid"));
        EXPECT_EQ(agentCall(owner, QStringLiteral("GrabKey"), {uint(1), QString()}).errorName(),
                  QStringLiteral("org.spotlumen.Agent.Error.Invalid"));
        const QImage after = desktop->shot("agent-after-faults");
        EXPECT_EQ(countNear(after, QRect(100, 100, 40, 40), clickRed, 30), 1600);
        EXPECT_EQ(countNear(after, QRect(600, 100, 40, 40), clickRed, 30), 0);
        // Freeze taken by the owner, then the owner goes without a word.
        ASSERT_EQ(
            agentCall(owner, QStringLiteral("SetTaking"), {QVariant::fromValue(QList<double>{0, 0, 2560, 720})}).type(),
            QDBusMessage::ReplyMessage);
        ownerHandle.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("owner"));
        EXPECT_TRUE(waitFor([&](const QImage& s) { return countNear(s, QRect(100, 100, 40, 40), clickRed, 30) == 0; }));
        // The session is free again, and the clicks reach the window.
        EXPECT_EQ(agentCall(other, QStringLiteral("Open"), {uint(1)}).type(), QDBusMessage::ReplyMessage);
        const int before = windowPresses();
        ASSERT_TRUE(desktop->click(QPoint(700, 600)));
        EXPECT_TRUE(waitUntil([&] { return windowPresses() == before + 1; }, 5s));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

}  // namespace e2e::gnome

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "gnome_test.moc"
