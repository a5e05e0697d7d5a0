// The control panel, written with Qt Widgets: three toggle tiles, the halo and zoom settings as
// rows of choices, the Esc hint and the quit button. It shows a PanelState and acts only through
// PanelActions; it never changes the state itself.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PanelActions.h"
#include "PanelState.h"

class QLabel;
class QPushButton;

namespace panel {

// The accent colour that fills a tile that is on and a segment that is selected (Style::brand()).
const QColor& brand();

// A rounded rectangle whose corners ease into the straight edges (no kink in curvature where
// the arc meets the side), about as round as a circular corner of `radius`.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// A large toggle: a symbol, a title and a key caption, centred in a rounded rectangle filled
// with brand() when on, with a faint tint of the text colour when off. The whole rounded
// rectangle takes clicks; each click calls `action` once, and so do Space and Enter while it has
// the keyboard focus. It shows as a check box to assistive technologies, checked while on; a
// click never checks it by itself (only setOn does).
class Tile : public QAbstractButton {
public:
    Tile(std::string symbol, QString title, QString key, bool on, std::function<void()> action,
         QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);
    const QString& title() const { return title_; }
    const QString& key() const { return key_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void nextCheckState() override {}

private:
    double contentHeight() const;

    std::string symbol_;
    QString title_;
    QString key_;
    bool on_;
    QFont titleFont_;
    QFont keyFont_;
};

// One choice of a ChoiceRow: its label on a small rounded rectangle, filled with brand() when
// selected. At least 48 × 26; a wider label makes a wider segment, never a cut one. Space and
// Enter click it while it has the keyboard focus. It shows as a radio button to assistive
// technologies, checked while selected.
class Segment : public QAbstractButton {
public:
    Segment(QString label, bool selected, std::function<void()> action, QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    const QString& label() const { return label_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void nextCheckState() override {}

private:
    QString label_;
    bool selected_;
};

// A titled row of mutually exclusive choices: the title in a fixed-width frame (a longer title
// runs on past it), one Segment per label, then free space. Segment i calls `pick(i)`, also when
// it is already the selected one. Assistive technologies see a group named by the title around
// its segments.
class ChoiceRow : public QWidget {
public:
    ChoiceRow(QString title, std::vector<QString> labels, std::int64_t selected, std::function<void(std::int64_t)> pick,
              QWidget* parent = nullptr);

    // Selects the segment at `selected`; a position outside the labels selects none.
    void setSelected(std::int64_t selected);
    const QString& title() const { return title_; }
    const std::vector<Segment*>& segments() const { return segments_; }
    // The frame the title starts in.
    QRect titleFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QWidget* titleFrame_;
    std::vector<Segment*> segments_;
};

// A titled section: a symbol and a title, with the given rows below, indented; a group named by
// the title for assistive technologies.
class SettingsGroup : public QWidget {
public:
    SettingsGroup(std::string symbol, QString title, std::vector<QWidget*> rows, QWidget* parent = nullptr);
    const QString& title() const { return title_; }

private:
    QString title_;
};

}  // namespace panel

// The whole panel: 380 points wide, as high as its content. It redraws from `state` at the next
// turn of the event loop after each of its change notifications.
//
// The keyboard reaches every control. Tab and Shift+Tab go round the stops: each tile, each row
// of segments (entered at its selected segment, or its first) and the quit button; Left and
// Right move among the tiles or within a row, Up and Down to the stop before or after; Space and
// Enter act on the focused control. A focus ring in the panel's colours marks the focused tile or
// segment once the keyboard has moved the focus, and goes at a mouse press or when the panel
// closes: until then the panel looks as it does without the keyboard.
class PanelView : public QWidget {
public:
    PanelView(std::shared_ptr<PanelState> state, PanelActions actions, QWidget* parent = nullptr);
    ~PanelView() override;
    PanelView(const PanelView&) = delete;
    PanelView& operator=(const PanelView&) = delete;

    // ---- Inspection ----
    // The halo, freeze and zoom tiles, in that order.
    const std::array<panel::Tile*, 3>& tiles() const { return tiles_; }
    panel::ChoiceRow* haloSizeRow() const { return haloSizeRow_; }
    panel::ChoiceRow* autoOffRow() const { return autoOffRow_; }
    panel::ChoiceRow* zoomLevelRow() const { return zoomLevelRow_; }
    QPushButton* quitButton() const { return quitButton_; }
    QLabel* footerHint() const { return footerHint_; }

    // The labels of the zoom-level row: each level's whole part, then "×".
    static std::vector<QString> zoomLabels();

    // Whether the focused control shows its focus ring: the keyboard moved the focus last.
    bool focusRingShown() const { return focusRing_; }

protected:
    void changeEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void applyHintColour();
    // The keyboard's stops, in Tab order: the tiles, the rows of segments, the quit button.
    std::vector<QWidget*> stops() const;
    // The stop that holds `w` (a tile, a row's segment, the quit button), or -1.
    int stopOf(const QWidget* w) const;
    // The control the keyboard lands on at stop `i`: a row's selected segment, or its first.
    QWidget* entryOf(int i) const;
    // Moves the focus to `w` by the keyboard, with its ring.
    void focusByKeyboard(QWidget* w);
    // Tab (`next`) or Shift+Tab: the next or previous stop, round and round.
    void tab(bool next);
    // The control that takes the keys: the window's focus child.
    QWidget* focusedControl() const;
    void setFocusRing(bool shown);

    std::shared_ptr<PanelState> state_;
    PanelActions actions_;
    int subscription_ = 0;
    bool refreshPending_ = false;

    std::array<panel::Tile*, 3> tiles_{};
    panel::ChoiceRow* haloSizeRow_ = nullptr;
    panel::ChoiceRow* autoOffRow_ = nullptr;
    panel::ChoiceRow* zoomLevelRow_ = nullptr;
    QLabel* footerHint_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    bool focusRing_ = false;
};
