// The control panel: PanelState's will-change notification, and the panel's widgets driven with
// Qt's test tools: layout figures, what is shown for each state, what each click calls, Ctrl+Q,
// the keyboard's way round the controls and its focus ring, what assistive technologies are told,
// and legibility in a light and a dark palette.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QtTest/QTest>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PanelState.h"
#include "PanelView.h"
#include "Style.h"
#include "platform/Font.h"

namespace {

// The widget application and the typeface come from the test environment (tests/support).

// ---- PanelState ----

// The six properties, with booleans read and written as 0 and 1.
struct Property {
    const char* name;
    std::int64_t initial;
    std::function<std::int64_t(const PanelState&)> get;
    std::function<void(PanelState&, std::int64_t)> set;
};

const std::vector<Property>& properties() {
    static const std::vector<Property> table{
        {"halo", 0, [](const PanelState& s) { return std::int64_t(s.halo()); },
         [](PanelState& s, std::int64_t v) { s.setHalo(v != 0); }},
        {"frozen", 0, [](const PanelState& s) { return std::int64_t(s.frozen()); },
         [](PanelState& s, std::int64_t v) { s.setFrozen(v != 0); }},
        {"zoomOn", 0, [](const PanelState& s) { return std::int64_t(s.zoomOn()); },
         [](PanelState& s, std::int64_t v) { s.setZoomOn(v != 0); }},
        {"zoomLevel", 0, [](const PanelState& s) { return s.zoomLevel(); },
         [](PanelState& s, std::int64_t v) { s.setZoomLevel(v); }},
        {"haloSize", 1, [](const PanelState& s) { return s.haloSize(); },
         [](PanelState& s, std::int64_t v) { s.setHaloSize(v); }},
        {"autoOff", 0, [](const PanelState& s) { return s.autoOff(); },
         [](PanelState& s, std::int64_t v) { s.setAutoOff(v); }},
    };
    return table;
}

TEST(PanelState, StartsWithItsInitialValues) {
    PanelState state;
    for (const Property& p : properties()) EXPECT_EQ(p.get(state), p.initial) << p.name;
}

// Every assignment, also of the value already held, notifies once, and before the store: an
// observer reading inside the notification still sees the old value.
TEST(PanelState, EveryAssignmentNotifiesOnceBeforeTheStore) {
    for (const Property& p : properties()) {
        for (std::int64_t value : {p.initial, p.initial == 0 ? std::int64_t(1) : std::int64_t(0)}) {
            SCOPED_TRACE(std::string(p.name) + " = " + std::to_string(value));
            PanelState state;
            std::vector<std::int64_t> seen;
            state.subscribeWillChange([&] { seen.push_back(p.get(state)); });
            p.set(state, value);
            EXPECT_EQ(seen, std::vector<std::int64_t>{p.initial});
            EXPECT_EQ(p.get(state), value);
        }
    }
}

TEST(PanelState, AnUnsubscribedObserverHearsNothing) {
    PanelState state;
    int calls = 0;
    const int token = state.subscribeWillChange([&] { ++calls; });
    state.unsubscribe(token);
    state.setHaloSize(2);
    EXPECT_EQ(calls, 0);
}

// ---- The panel ----

struct Calls {
    int toggleHalo = 0, toggleFreeze = 0, toggleZoom = 0, quit = 0;
    std::vector<std::int64_t> zoomLevel, haloSize, autoOff;
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr)
            << "the panel needs a widget application";
        PanelActions actions;
        actions.toggleHalo = [this] { ++calls.toggleHalo; };
        actions.toggleFreeze = [this] { ++calls.toggleFreeze; };
        actions.toggleZoom = [this] { ++calls.toggleZoom; };
        actions.setZoomLevel = [this](std::int64_t i) { calls.zoomLevel.push_back(i); };
        actions.setHaloSize = [this](std::int64_t i) { calls.haloSize.push_back(i); };
        actions.setAutoOff = [this](std::int64_t i) { calls.autoOff.push_back(i); };
        actions.quit = [this] { ++calls.quit; };
        panel = std::make_unique<PanelView>(state, actions);
        panel->show();
        QCoreApplication::processEvents();
    }

    // The row's selected segment, or -1 for none.
    static int selectedIndex(const panel::ChoiceRow& row) {
        int found = -1;
        for (std::size_t i = 0; i < row.segments().size(); ++i) {
            if (row.segments()[i]->isSelected()) {
                EXPECT_EQ(found, -1) << "two segments selected";
                found = int(i);
            }
        }
        return found;
    }
    static QStringList labels(const panel::ChoiceRow& row) {
        QStringList out;
        for (const panel::Segment* s : row.segments()) out << s->label();
        return out;
    }
    std::vector<panel::ChoiceRow*> rows() const {
        return {panel->haloSizeRow(), panel->autoOffRow(), panel->zoomLevelRow()};
    }
    QRect inPanel(const QWidget* w) const { return QRect(w->mapTo(panel.get(), QPoint(0, 0)), w->size()); }

    std::shared_ptr<PanelState> state = std::make_shared<PanelState>();
    Calls calls;
    std::unique_ptr<PanelView> panel;
};

TEST_F(PanelTest, ANewStateShowsEverythingOffAndTheDefaultChoices) {
    for (const panel::Tile* tile : panel->tiles()) EXPECT_FALSE(tile->isOn()) << tile->title().toStdString();
    EXPECT_EQ(labels(*panel->haloSizeRow()), QStringList({"S", "M", "L"}));
    EXPECT_EQ(labels(*panel->autoOffRow()), QStringList({"ไม่ปิด", "3 วิ", "5 วิ", "10 วิ"}));
    EXPECT_EQ(labels(*panel->zoomLevelRow()), QStringList({"2×", "3×"}));
    EXPECT_EQ(selectedIndex(*panel->haloSizeRow()), 1);
    EXPECT_EQ(selectedIndex(*panel->autoOffRow()), 0);
    EXPECT_EQ(selectedIndex(*panel->zoomLevelRow()), 0);
}

TEST_F(PanelTest, LayoutFigures) {
    EXPECT_EQ(panel->width(), 380);
    const double content = Style::Panel::width - 2 * Style::Panel::padding;
    const double tileWidth = (content - 2 * Style::Panel::tileGap) / 3;  // about 109
    for (const panel::Tile* tile : panel->tiles()) {
        SCOPED_TRACE(tile->title().toStdString());
        EXPECT_NEAR(tile->width(), tileWidth, 1.0);
        EXPECT_GE(tile->height(), Style::Panel::tileHeight);
    }
    // The tiles span the content width, from the padding on.
    EXPECT_EQ(inPanel(panel->tiles()[0]).left(), int(Style::Panel::padding));
    EXPECT_EQ(inPanel(panel->tiles()[2]).right() + 1, int(Style::Panel::width - Style::Panel::padding));

    const int firstSegmentX = int(Style::Panel::padding + Style::Panel::groupIndent + Style::Panel::rowLabelWidth + 6);
    for (const panel::ChoiceRow* row : rows()) {
        SCOPED_TRACE(row->title().toStdString());
        EXPECT_EQ(row->titleFrame().width(), int(Style::Panel::rowLabelWidth));
        ASSERT_FALSE(row->segments().empty());
        // Every row's first segment starts at the same place, after the indent and the title.
        EXPECT_EQ(inPanel(row->segments().front()).left(), firstSegmentX);
        for (const panel::Segment* s : row->segments()) {
            SCOPED_TRACE(s->label().toStdString());
            EXPECT_GE(s->width(), Style::Panel::segmentWidth);
            EXPECT_GE(s->height(), Style::Panel::segmentHeight);
            // Never cut: the label as shaped fits between the paddings.
            const double text =
                Style::font(Style::Panel::bodyFont, Style::Weight::semibold).measure(s->label().toStdString()).width;
            EXPECT_LE(text + 2 * Style::Panel::segmentPadding, s->width() + 0.5);
            EXPECT_LE(QFontMetricsF(s->font()).horizontalAdvance(s->label()), s->width());
        }
    }
    // The panel ends with the footer and the padding below it.
    const QRect quit = inPanel(panel->quitButton());
    EXPECT_LE(quit.bottom() + 1, panel->height() - int(Style::Panel::padding));
    EXPECT_LE(quit.right() + 1, int(Style::Panel::width - Style::Panel::padding));
}

// What the panel shows once the state has changed and the event loop has turned: always the
// stored values, never those seen inside the notification, and for a stored value out of range
// the entry that is in force.
TEST_F(PanelTest, ShowsTheStoredValues) {
    struct Case {
        const char* name;
        std::function<void(PanelState&)> change;
        int row;  // into rows(): halo size, auto-hide, zoom level
        int selected;
    };
    const std::vector<Case> cases{
        {"zoom level 1", [](PanelState& s) { s.setZoomLevel(1); }, 2, 1},
        // Out of range: the entry the program draws (the last, or the first below the list).
        {"zoom level past the list", [](PanelState& s) { s.setZoomLevel(2); }, 2, 1},
        {"negative zoom level", [](PanelState& s) { s.setZoomLevel(-1); }, 2, 0},
        {"halo size 0", [](PanelState& s) { s.setHaloSize(0); }, 0, 0},
        {"halo size 7", [](PanelState& s) { s.setHaloSize(7); }, 0, 2},
        {"auto-hide last", [](PanelState& s) { s.setAutoOff(3); }, 1, 3},
        {"auto-hide past the list", [](PanelState& s) { s.setAutoOff(4); }, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*state);
        QCoreApplication::processEvents();
        EXPECT_EQ(selectedIndex(*rows()[c.row]), c.selected);
    }

    for (int tile = 0; tile < 3; ++tile) {
        SCOPED_TRACE(tile);
        state->setHalo(tile == 0);
        state->setFrozen(tile == 1);
        state->setZoomOn(tile == 2);
        QCoreApplication::processEvents();
        for (int t = 0; t < 3; ++t) EXPECT_EQ(panel->tiles()[t]->isOn(), t == tile) << "tile " << t;
    }
}

// A click on the faint tint near a tile's corner, away from its texts, is a click on the tile;
// the corner's very pixel lies outside the rounded rectangle.
TEST_F(PanelTest, TheTintedEdgeOfATileTakesClicks) {
    const std::vector<int*> counters{&calls.toggleHalo, &calls.toggleFreeze, &calls.toggleZoom};
    for (int t = 0; t < 3; ++t) {
        panel::Tile* tile = panel->tiles()[t];
        SCOPED_TRACE(tile->title().toStdString());
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(1, 1));
        EXPECT_EQ(*counters[t], 0);
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(6, 6));
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(tile->width() - 7, tile->height() - 7));
        EXPECT_EQ(*counters[t], 2);
    }
    // The panel only calls: nothing it shows changes until the state does.
    QCoreApplication::processEvents();
    for (const panel::Tile* tile : panel->tiles()) EXPECT_FALSE(tile->isOn());
}

TEST_F(PanelTest, EverySegmentPicksItsPositionAlsoWhenSelected) {
    const std::vector<std::vector<std::int64_t>*> picked{&calls.haloSize, &calls.autoOff, &calls.zoomLevel};
    for (std::size_t r = 0; r < 3; ++r) {
        const panel::ChoiceRow* row = rows()[r];
        SCOPED_TRACE(row->title().toStdString());
        std::vector<std::int64_t> expected;
        for (std::size_t i = 0; i < row->segments().size(); ++i) {
            QTest::mouseClick(row->segments()[i], Qt::LeftButton);
            expected.push_back(std::int64_t(i));
        }
        // The selected one again: the same position once more.
        const int selected = selectedIndex(*row);
        ASSERT_GE(selected, 0);
        QTest::mouseClick(row->segments()[std::size_t(selected)], Qt::LeftButton);
        expected.push_back(selected);
        EXPECT_EQ(*picked[r], expected);
    }
}

TEST_F(PanelTest, CtrlQAndTheQuitButtonQuit) {
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    QTest::keyClick(panel.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(calls.quit, 1);
    QTest::keyClick(panel.get(), Qt::Key_Q);
    EXPECT_EQ(calls.quit, 1);
    QTest::mouseClick(panel->quitButton(), Qt::LeftButton);
    EXPECT_EQ(calls.quit, 2);
    EXPECT_EQ(calls.toggleHalo + calls.toggleFreeze + calls.toggleZoom, 0);
}

// ---- The keyboard ----

class PanelKeyboard : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        panel->setFocus(Qt::ActiveWindowFocusReason);  // as the popover gives it when it opens
    }
    // Presses `key` on whatever has the focus.
    void press(int key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : panel.get();
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }
    // A name for the focused control, as the tests below spell the panel's stops.
    std::string focused() const {
        const QWidget* f = QApplication::focusWidget();
        for (int i = 0; i < 3; ++i)
            if (f == panel->tiles()[std::size_t(i)]) return "tile" + std::to_string(i);
        const char* names[] = {"size", "delay", "zoom"};
        for (int r = 0; r < 3; ++r) {
            const auto& segments = rows()[std::size_t(r)]->segments();
            for (std::size_t i = 0; i < segments.size(); ++i)
                if (f == segments[i]) return std::string(names[r]) + std::to_string(i);
        }
        if (f == panel->quitButton()) return "quit";
        return f == panel.get() ? "panel" : "elsewhere";
    }
    QImage picture() { return panel->grab().toImage(); }
};

TEST_F(PanelKeyboard, TabGoesRoundTheTilesTheRowsAtTheirSelectionAndTheQuitButton) {
    state->setAutoOff(2);
    QCoreApplication::processEvents();
    const std::vector<std::string> forward{"tile0", "tile1", "tile2", "size1", "delay2", "zoom0", "quit", "tile0"};
    for (const std::string& want : forward) {
        press(Qt::Key_Tab);
        EXPECT_EQ(focused(), want);
    }
    for (const char* want : {"quit", "zoom0", "delay2", "size1"}) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), want);
    }
    EXPECT_EQ(calls.toggleHalo + calls.toggleFreeze + calls.toggleZoom + calls.quit, 0) << "moving acted";
    EXPECT_TRUE(calls.haloSize.empty() && calls.autoOff.empty() && calls.zoomLevel.empty()) << "moving picked";
}

TEST_F(PanelKeyboard, ArrowsMoveWithinARowAndUpAndDownFromStopToStop) {
    press(Qt::Key_Tab);  // tile0
    struct Step {
        int key;
        const char* then;
    };
    const std::vector<Step> steps{
        {Qt::Key_Right, "tile1"}, {Qt::Key_Right, "tile2"}, {Qt::Key_Right, "tile2"},  {Qt::Key_Down, "size1"},
        {Qt::Key_Right, "size2"}, {Qt::Key_Right, "size2"}, {Qt::Key_Left, "size1"},   {Qt::Key_Left, "size0"},
        {Qt::Key_Left, "size0"},  {Qt::Key_Down, "delay0"}, {Qt::Key_Right, "delay1"}, {Qt::Key_Up, "size1"},
        {Qt::Key_Up, "tile2"},    {Qt::Key_Left, "tile1"},
    };
    for (const Step& step : steps) {
        press(step.key);
        EXPECT_EQ(focused(), step.then) << "after key " << std::hex << step.key;
    }
    EXPECT_TRUE(calls.haloSize.empty() && calls.autoOff.empty()) << "an arrow picked a segment";
}

TEST_F(PanelKeyboard, SpaceAndEnterActOnTheFocusedControlAndTheStateStaysTheShells) {
    press(Qt::Key_Tab);
    press(Qt::Key_Space);
    press(Qt::Key_Return);
    EXPECT_EQ(calls.toggleHalo, 2);
    EXPECT_FALSE(panel->tiles()[0]->isOn()) << "the tile switched itself on";
    EXPECT_FALSE(panel->tiles()[0]->isChecked()) << "the tile checked itself";
    for (int i = 0; i < 3; ++i) press(Qt::Key_Down);  // the tiles, then the size row at M
    press(Qt::Key_Right);                             // L
    ASSERT_EQ(focused(), "size2");
    press(Qt::Key_Enter, Qt::KeypadModifier);
    press(Qt::Key_Space);
    EXPECT_EQ(calls.haloSize, (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(selectedIndex(*panel->haloSizeRow()), 1) << "the segment selected itself";
    press(Qt::Key_Backtab, Qt::ShiftModifier);  // back to the tiles, then round to the quit button
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focused(), "quit");
    press(Qt::Key_Return);
    press(Qt::Key_Space);
    EXPECT_EQ(calls.quit, 2);
    EXPECT_EQ(calls.toggleFreeze + calls.toggleZoom, 0);
}

// Until the keyboard moves the focus the panel looks as it always did; after that a ring marks
// the focused control, and it goes at a mouse press, or when the panel closes.
TEST_F(PanelKeyboard, TheFocusRingShowsOnlyOnceTheKeyboardMovedTheFocus) {
    const QImage untouched = picture();
    QTest::mouseClick(panel->tiles()[1], Qt::LeftButton);
    EXPECT_EQ(picture(), untouched) << "a click changed the look";
    press(Qt::Key_Tab);
    const QImage ringed = picture();
    ASSERT_NE(ringed, untouched) << "no focus ring";
    // The ring runs inside the first tile's edge, in the brand colour on its faint tint.
    const QRect tile = inPanel(panel->tiles()[0]);
    const double scale = ringed.devicePixelRatio();
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < ringed.height(); ++y)
        for (int x = 0; x < ringed.width(); ++x)
            if (ringed.pixel(x, y) != untouched.pixel(x, y))
                ++(tile.contains(QPoint(int(x / scale), int(y / scale))) ? changedInside : changedOutside);
    EXPECT_GT(changedInside, 100);
    EXPECT_EQ(changedOutside, 0) << "the ring changed pixels outside the focused tile";
    const QPoint onRing = QPoint(tile.center().x(), tile.top() + 1) * scale;
    const QColor ring = ringed.pixelColor(onRing), brand = panel::brand();
    EXPECT_LE(std::abs(ring.red() - brand.red()) + std::abs(ring.green() - brand.green()) +
                  std::abs(ring.blue() - brand.blue()),
              90)
        << ring.name().toStdString();

    QTest::mousePress(panel->tiles()[2], Qt::LeftButton);
    QTest::mouseRelease(panel->tiles()[2], Qt::LeftButton);
    EXPECT_EQ(picture(), untouched) << "the ring stayed after a mouse press";
    press(Qt::Key_Tab);
    ASSERT_NE(picture(), untouched);
    panel->hide();
    panel->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(picture(), untouched) << "the ring came back with the panel";
}

// ---- Assistive technologies ----

// What a screen reader learns of each control through Qt's accessibility interfaces (which the
// AT-SPI bridge hands on): its role, its name, its on or selected state, and the group it is in.
TEST_F(PanelTest, ControlsTellTheirRoleNameStateAndRow) {
    state->setZoomOn(true);
    state->setHaloSize(2);
    QCoreApplication::processEvents();
    struct Expect {
        QWidget* widget;
        QAccessible::Role role;
        QString name;
        bool checked;
        QString group;  // the name of the enclosing group, if any
    };
    const auto& size = panel->haloSizeRow()->segments();
    const auto& zoom = panel->zoomLevelRow()->segments();
    const std::vector<Expect> table{
        {panel->tiles()[0], QAccessible::CheckBox, "วงรอบเมาส์", false, ""},
        {panel->tiles()[1], QAccessible::CheckBox, "หยุดภาพ", false, ""},
        {panel->tiles()[2], QAccessible::CheckBox, "ซูม", true, ""},
        {size[1], QAccessible::RadioButton, "M", false, "ขนาด"},
        {size[2], QAccessible::RadioButton, "L", true, "ขนาด"},
        {panel->autoOffRow()->segments()[0], QAccessible::RadioButton, "ไม่ปิด", true, "ปิดเมื่อไม่ใช้"},
        {zoom[1], QAccessible::RadioButton, "3×", false, "ขยาย"},
        {panel->quitButton(), QAccessible::Button, "ออก", false, ""},
    };
    for (const Expect& e : table) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(e.widget);
        ASSERT_NE(a, nullptr);
        const std::string what = e.name.toStdString();
        EXPECT_EQ(a->role(), e.role) << what;
        EXPECT_EQ(a->text(QAccessible::Name), e.name) << what;
        EXPECT_EQ(bool(a->state().checked), e.checked) << what;
        EXPECT_TRUE(a->state().focusable) << what;
        if (!e.group.isEmpty()) {
            ASSERT_NE(a->parent(), nullptr) << what;
            EXPECT_EQ(a->parent()->role(), QAccessible::Grouping) << what;
            EXPECT_EQ(a->parent()->text(QAccessible::Name), e.group) << what;
        }
    }
    // A state that changes is what they read next.
    state->setZoomOn(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(panel->tiles()[2])->state().checked);
    // Their press action clicks.
    QAccessibleInterface* l = QAccessible::queryAccessibleInterface(size[0]);
    ASSERT_NE(l->actionInterface(), nullptr);
    l->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QAccessible::queryAccessibleInterface(panel->tiles()[1])
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calls.haloSize, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(calls.toggleFreeze, 1);
}

// ---- Light and dark ----

double luma(QColor c) { return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF(); }

// The strongest difference in brightness from `background` inside `area` of `image`.
double contrastIn(const QImage& image, const QRect& area, QColor background) {
    double best = 0;
    const double scale = image.devicePixelRatio();
    for (int y = int(area.top() * scale); y < int((area.bottom() + 1) * scale); ++y) {
        for (int x = int(area.left() * scale); x < int((area.right() + 1) * scale); ++x) {
            best = std::max(best, std::abs(luma(image.pixelColor(x, y)) - luma(background)));
        }
    }
    return best;
}

// The texts drawn in the palette's own colours stand out from its background in a light and a
// dark palette alike; with SPOTLUMEN_RENDER_DIR set the renderings are kept there to look at.
TEST_F(PanelTest, TextsStandOutInLightAndDarkPalettes) {
    struct Case {
        const char* name;
        QPalette palette;
    };
    const std::vector<Case> cases{
        {"light", QPalette(QColor(0xe8, 0xe8, 0xe8), QColor(0xf4, 0xf4, 0xf4))},
        {"dark", QPalette(QColor(0x3c, 0x3c, 0x3c), QColor(0x26, 0x26, 0x26))},
    };
    // Some tiles and segments on, some off.
    state->setHalo(true);
    state->setZoomLevel(1);
    QLabel* title = nullptr;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->text() == "Spotlumen") title = label;
    }
    ASSERT_NE(title, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel->setPalette(c.palette);
        QCoreApplication::processEvents();
        QImage image(panel->size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        panel->render(&image);
        if (const char* dir = std::getenv("SPOTLUMEN_RENDER_DIR"); dir && *dir) {
            image.save(QString("%1/panel-%2.png").arg(dir, c.name));
        }
        const QColor background = c.palette.color(QPalette::Window);
        EXPECT_GT(contrastIn(image, inPanel(title), background), 0.6);
        EXPECT_GT(contrastIn(image, inPanel(panel->footerHint()), background), 0.3);
        // An unselected segment's label, in the text colour on its faint tint.
        EXPECT_GT(contrastIn(image, inPanel(panel->haloSizeRow()->segments()[0]), background), 0.6);
    }
}

}  // namespace
