// The control panel's widgets: tiles, segments, choice rows and settings groups that paint
// themselves in the panel's typeface and colours, and the panel that lays them out and keeps
// them in step with PanelState.
#include "PanelView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "PanelHost.h"
#include "Style.h"
#include "platform/qt/KeyCaptions.h"
#include "platform/qt/QtBridge.h"
#include "platform/qt/SymbolArt.h"

namespace P = Style::Panel;

namespace panel {

namespace {

// The panel's typeface at a size and weight, as Qt draws it.
QFont panelFont(double size, Style::Weight weight) { return platform::qt::toQFont(Style::font(size, weight)); }

// The normal text colour of the current light or dark palette.
QColor primary(const QWidget& widget) { return widget.palette().color(QPalette::WindowText); }

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// The fill of a tile or segment: brand when on, a faint tint of the text colour when off.
QColor fillFor(const QWidget& widget, bool on) { return on ? brand() : withAlpha(primary(widget), P::offFill); }
QColor contentFor(const QWidget& widget, bool on) { return on ? QColor(Qt::white) : primary(widget); }

constexpr int textFlags = Qt::TextSingleLine | Qt::TextDontClip;
// Space between a tile's symbol, title and key caption, and between a group's symbol and title.
constexpr double stackSpacing = 6;
// Opacity of a tile's key caption.
constexpr double keyOpacity = 0.75;
// Opacity of the caption of a key that another program holds.
constexpr double unavailableKeyOpacity = 0.4;
// Space between the items of the header row.
constexpr int headerSpacing = 10;
// The secondary (dimmed) text colour: the normal one at this opacity.
constexpr double secondaryAlpha = 0.55;

// Width of the focus ring, and how far inside the control's edge it runs.
constexpr double ringWidth = 2;
constexpr double ringInset = 1.5;

// Whether `widget` shows its focus ring: it takes the keys (its window's focus child), and the
// keyboard moved the focus there.
bool ringShown(const QWidget& widget) {
    if (widget.window()->focusWidget() != &widget) return false;
    for (const QWidget* p = widget.parentWidget(); p; p = p->parentWidget()) {
        if (const auto* view = dynamic_cast<const PanelView*>(p)) return view->focusRingShown();
    }
    return false;
}

// The focus ring: a line along the inside of the control's rounded edge, in brand() on a control
// that is off and in white on one filled with brand().
void paintRing(QPainter& p, const QWidget& widget, double radius, bool on) {
    if (!ringShown(widget)) return;
    QPen pen(on ? QColor(Qt::white) : brand(), ringWidth);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(continuousRoundedRect(QRectF(widget.rect()).adjusted(ringInset, ringInset, -ringInset, -ringInset),
                                     std::max(0.0, radius - ringInset)));
}

// Space clicks a button already; Enter does the same on the panel's controls.
bool isEnter(const QKeyEvent& e) { return e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter; }

// What assistive technologies see of the panel's own controls, through AT-SPI on this desktop:
// a tile is a check box, checked while on; a segment a radio button, checked while selected; a
// row of segments and a settings group are groups named by their titles. Each control's one
// action is a press, which clicks it.
class ControlAccessible : public QAccessibleWidget {
public:
    ControlAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* panelAccessible(const QString&, QObject* object) {
    if (auto* tile = dynamic_cast<Tile*>(object)) return new ControlAccessible(tile, QAccessible::CheckBox);
    if (auto* segment = dynamic_cast<Segment*>(object)) return new ControlAccessible(segment, QAccessible::RadioButton);
    if (auto* row = dynamic_cast<ChoiceRow*>(object))
        return new QAccessibleWidget(row, QAccessible::Grouping, row->title());
    if (auto* group = dynamic_cast<SettingsGroup*>(object))
        return new QAccessibleWidget(group, QAccessible::Grouping, group->title());
    return nullptr;
}

// A symbol drawing in the text colour, in a square of its point size.
class SymbolView : public QWidget {
public:
    SymbolView(std::string name, double pointSize, QWidget* parent = nullptr)
        : QWidget(parent), name_(std::move(name)) {
        const int side = int(std::ceil(pointSize));
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        platform::qt::paintSymbol(p, name_, QRectF(rect()), primary(*this));
    }

private:
    std::string name_;
};

// The program's icon: the halo symbol in white on a rounded square of the brand colour.
class Logo : public QWidget {
public:
    explicit Logo(QWidget* parent = nullptr) : QWidget(parent) {
        const int side = int(P::logoSize);
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        p.fillPath(continuousRoundedRect(box, box.width() * 0.225), brand());
        const double inset = box.width() * 0.17;
        platform::qt::paintSymbol(p, Style::Symbols::halo, box.adjusted(inset, inset, -inset, -inset), Qt::white);
    }
};

QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The choice a stored position puts in force, the one the program draws with: an out-of-range
// position selects the entry the controllers use for it.
std::int64_t inForce(std::int64_t position, std::size_t count) {
    return count == 0 ? position : std::int64_t(Style::entryIndex(position, count));
}

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

}  // namespace

const QColor& brand() {
    static const QColor colour = platform::qt::toQColor(*Style::brand());
    return colour;
}

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    // Each corner is one cubic from a point `reach` along one side to the point `reach` along
    // the other, both control points on the corner itself: the curvature is zero where the curve
    // leaves the straight side and grows smoothly towards the diagonal. Reaching twice the
    // radius puts the curve's middle a quarter radius in from the corner, close to where a
    // circular arc of that radius passes (0.29 radius).
    const double reach = std::clamp(2 * radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    QPainterPath path;
    path.moveTo(l + reach, t);
    path.lineTo(r - reach, t);
    path.cubicTo(r, t, r, t, r, t + reach);
    path.lineTo(r, b - reach);
    path.cubicTo(r, b, r, b, r - reach, b);
    path.lineTo(l + reach, b);
    path.cubicTo(l, b, l, b, l, b - reach);
    path.lineTo(l, t + reach);
    path.cubicTo(l, t, l, t, l + reach, t);
    path.closeSubpath();
    return path;
}

// ---- Tile ----

Tile::Tile(std::string symbol, QString title, QString key, bool on, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      title_(std::move(title)),
      key_(std::move(key)),
      on_(on),
      titleFont_(panelFont(P::tileTitle, Style::Weight::semibold)),
      keyFont_(panelFont(P::tileKey, Style::Weight::regular)) {
    // The keyboard reaches it; a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    setCheckable(true);
    setChecked(on_);
    // Tiles side by side share the row's width equally, whatever their texts.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    setAccessibleName(title_);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void Tile::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    setChecked(on);  // what assistive technologies read, and are told of
    update();
}

void Tile::keyPressEvent(QKeyEvent* event) {
    if (isEnter(*event) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

double Tile::contentHeight() const {
    return P::tileIcon + stackSpacing + QFontMetricsF(titleFont_).height() + stackSpacing +
           QFontMetricsF(keyFont_).height();
}

QSize Tile::sizeHint() const { return {0, int(std::ceil(std::max(P::tileHeight, contentHeight())))}; }
QSize Tile::minimumSizeHint() const { return sizeHint(); }

bool Tile::hitButton(const QPoint& pos) const {
    return continuousRoundedRect(QRectF(rect()), P::tileRadius).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void Tile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(continuousRoundedRect(QRectF(rect()), P::tileRadius), fillFor(*this, on_));

    const QColor content = contentFor(*this, on_);
    const double w = width();
    double y = (height() - contentHeight()) / 2;
    platform::qt::paintSymbol(p, symbol_, QRectF((w - P::tileIcon) / 2, y, P::tileIcon, P::tileIcon), content);
    y += P::tileIcon + stackSpacing;

    p.setPen(content);
    const double titleHeight = QFontMetricsF(titleFont_).height();
    p.setFont(titleFont_);
    p.drawText(QRectF(0, y, w, titleHeight), Qt::AlignHCenter | Qt::AlignTop | textFlags, title_);
    y += titleHeight + stackSpacing;

    // A key that another program holds is struck through and fainter: it does nothing now.
    const bool unavailable = platform::qt::keyUnavailable(key_);
    QFont keyFont = keyFont_;
    keyFont.setStrikeOut(unavailable);
    p.setFont(keyFont);
    p.setOpacity(unavailable ? unavailableKeyOpacity : keyOpacity);
    p.drawText(QRectF(0, y, w, QFontMetricsF(keyFont_).height()), Qt::AlignHCenter | Qt::AlignTop | textFlags, key_);
    p.setOpacity(1);
    paintRing(p, *this, P::tileRadius, on_);
}

// ---- Segment ----

Segment::Segment(QString label, bool selected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), selected_(selected) {
    setFont(panelFont(P::bodyFont, Style::Weight::semibold));
    setFocusPolicy(Qt::TabFocus);
    setCheckable(true);
    setChecked(selected_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label_);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void Segment::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    setChecked(selected);
    update();
}

void Segment::keyPressEvent(QKeyEvent* event) {
    if (isEnter(*event) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize Segment::sizeHint() const {
    const QFontMetricsF metrics(font());
    const double w = std::max(P::segmentWidth, std::ceil(metrics.horizontalAdvance(label_)) + 2 * P::segmentPadding);
    const double h = std::max(P::segmentHeight, std::ceil(metrics.height()));
    return {int(std::ceil(w)), int(std::ceil(h))};
}

bool Segment::hitButton(const QPoint& pos) const {
    return continuousRoundedRect(QRectF(rect()), P::segmentRadius).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void Segment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(continuousRoundedRect(QRectF(rect()), P::segmentRadius), fillFor(*this, selected_));
    p.setPen(contentFor(*this, selected_));
    p.setFont(font());
    p.drawText(QRectF(rect()), Qt::AlignCenter | textFlags, label_);
    paintRing(p, *this, P::segmentRadius, selected_);
}

// ---- ChoiceRow ----

ChoiceRow::ChoiceRow(QString title, std::vector<QString> labels, std::int64_t selected,
                     std::function<void(std::int64_t)> pick, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    setFont(panelFont(P::bodyFont, Style::Weight::regular));
    setAccessibleName(title_);
    QHBoxLayout* layout = row(this, int(stackSpacing));

    // An empty placeholder keeps the title's fixed width in the layout; the row paints the title
    // itself, so that a longer one runs on past the frame instead of being cut.
    titleFrame_ = new QWidget(this);
    titleFrame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleFrame_->setFixedSize(int(P::rowLabelWidth), int(std::ceil(QFontMetricsF(font()).height())));
    layout->addWidget(titleFrame_, 0, Qt::AlignVCenter);

    auto shared = std::make_shared<std::function<void(std::int64_t)>>(std::move(pick));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto position = std::int64_t(i);
        auto* segment = new Segment(labels[i], position == selected, [shared, position] {
            if (*shared) (*shared)(position);
        });
        layout->addWidget(segment, 0, Qt::AlignVCenter);
        segments_.push_back(segment);
    }
    layout->addStretch(1);
}

void ChoiceRow::setSelected(std::int64_t selected) {
    for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i]->setSelected(std::int64_t(i) == selected);
}

QRect ChoiceRow::titleFrame() const { return titleFrame_->geometry(); }

void ChoiceRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(primary(*this));
    p.setFont(font());
    const QRect frame = titleFrame_->geometry();
    p.drawText(QRectF(frame.left(), frame.top(), width() - frame.left(), frame.height()),
               Qt::AlignLeft | Qt::AlignVCenter | textFlags, title_);
}

// ---- SettingsGroup ----

SettingsGroup::SettingsGroup(std::string symbol, QString title, std::vector<QWidget*> rows, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    setAccessibleName(title_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(P::rowGap));

    auto* header = new QWidget(this);
    QHBoxLayout* headerRow = row(header, int(stackSpacing));
    headerRow->addWidget(new SymbolView(std::move(symbol), P::groupIcon), 0, Qt::AlignVCenter);
    headerRow->addWidget(textLabel(title_, panelFont(P::bodyFont, Style::Weight::semibold)), 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    column->addWidget(header);

    auto* content = new QWidget(this);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(int(P::groupIndent), 0, 0, 0);
    contentColumn->setSpacing(int(P::rowGap));
    for (QWidget* r : rows) contentColumn->addWidget(r);
    column->addWidget(content);
}

}  // namespace panel

// ---- PanelView ----

std::vector<QString> PanelView::zoomLabels() {
    std::vector<QString> labels;
    for (double level : Style::zoomLevels()) {
        // The whole part, toward zero: 1.5 reads "1×".
        labels.push_back(QString::number(static_cast<long long>(std::trunc(level))) + QChar(0x00D7));
    }
    return labels;
}

PanelView::PanelView(std::shared_ptr<PanelState> state, PanelActions actions, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), actions_(std::move(actions)) {
    using panel::ChoiceRow;
    using panel::SettingsGroup;
    using panel::Tile;

    static const bool accessibleControls = [] {
        QAccessible::installFactory(panel::panelAccessible);
        return true;
    }();
    (void)accessibleControls;

    setFixedWidth(int(P::width));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    const int pad = int(P::padding);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(int(P::gap));

    // 1. The header: the program's icon and name.
    auto* header = new QWidget(this);
    QHBoxLayout* headerRow = panel::row(header, panel::headerSpacing);
    headerRow->addWidget(new panel::Logo, 0, Qt::AlignVCenter);
    headerRow->addWidget(panel::textLabel(QCoreApplication::translate("PanelView", PanelTexts::title),
                                          panel::panelFont(P::headerFont, Style::Weight::bold)),
                         0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    column->addWidget(header);

    // 2. The tiles. Alt is the hot keys' modifier on this desktop, so the captions name it.
    auto* tileRow = new QWidget(this);
    QHBoxLayout* tileLayout = panel::row(tileRow, int(P::tileGap));
    auto call = [this](std::function<void()> PanelActions::*field) {
        return [this, field] {
            if (actions_.*field) (actions_.*field)();
        };
    };
    namespace T = PanelTexts;
    tiles_ = {new Tile(Style::Symbols::halo, T::haloTile, T::haloKey, false, call(&PanelActions::toggleHalo)),
              new Tile(Style::Symbols::freeze, T::freezeTile, T::freezeKey, false, call(&PanelActions::toggleFreeze)),
              new Tile(Style::Symbols::zoom, T::zoomTile, T::zoomKey, false, call(&PanelActions::toggleZoom))};
    for (Tile* tile : tiles_) tileLayout->addWidget(tile, 1, Qt::AlignVCenter);
    column->addWidget(tileRow);

    auto pick = [this](std::function<void(std::int64_t)> PanelActions::*field) {
        return [this, field](std::int64_t i) {
            if (actions_.*field) (actions_.*field)(i);
        };
    };

    // 3. The halo group: its size and when it hides.
    std::vector<QString> sizes, delays;
    for (const auto& s : Style::haloSizes()) sizes.push_back(QString::fromStdString(s.label));
    for (const auto& d : Style::haloIdleHide()) delays.push_back(QString::fromStdString(d.label));
    haloSizeRow_ = new ChoiceRow("ขนาด", sizes, panel::inForce(state_->haloSize(), sizes.size()),
                                 pick(&PanelActions::setHaloSize));
    autoOffRow_ = new ChoiceRow("ปิดเมื่อไม่ใช้", delays, panel::inForce(state_->autoOff(), delays.size()),
                                pick(&PanelActions::setAutoOff));
    column->addWidget(new SettingsGroup(Style::Symbols::halo, "วงรอบเมาส์", {haloSizeRow_, autoOffRow_}));

    // 4. The zoom group: the magnification.
    zoomLevelRow_ = new ChoiceRow("ขยาย", zoomLabels(), panel::inForce(state_->zoomLevel(), zoomLabels().size()),
                                  pick(&PanelActions::setZoomLevel));
    column->addWidget(new SettingsGroup(Style::Symbols::zoom, "ซูม", {zoomLevelRow_}));

    // 5. The divider.
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    // 6. The footer: the Esc hint and the quit button.
    auto* footer = new QWidget(this);
    QHBoxLayout* footerRow = panel::row(footer, -1);  // the style's own spacing
    const QFont body = panel::panelFont(P::bodyFont, Style::Weight::regular);
    footerHint_ = panel::textLabel(QCoreApplication::translate("PanelView", "Esc = ออกจากหยุดภาพ / ซูม"), body);
    footerRow->addWidget(footerHint_, 0, Qt::AlignVCenter);
    footerRow->addStretch(1);
    quitButton_ = new QPushButton(QCoreApplication::translate("PanelView", PanelTexts::quit));
    quitButton_->setFont(body);
    footerRow->addWidget(quitButton_, 0, Qt::AlignVCenter);
    column->addWidget(footer);
    applyHintColour();

    const auto quit = call(&PanelActions::quit);
    connect(quitButton_, &QPushButton::clicked, this, quit);
    // Ctrl+Q while the panel's window has the keyboard. A shortcut of its own rather than the
    // button's: a button's shortcut clicks it only after a visible press delay.
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitKey, &QShortcut::activated, this, quit);

    // The keyboard's moves among the controls, and the mouse press that hides the focus ring.
    for (Tile* tile : tiles_) tile->installEventFilter(this);
    for (ChoiceRow* r : {haloSizeRow_, autoOffRow_, zoomLevelRow_})
        for (panel::Segment* s : r->segments()) s->installEventFilter(this);
    quitButton_->installEventFilter(this);

    refresh();
    subscription_ = state_->subscribeWillChange([this] { scheduleRefresh(); });
    adjustSize();
}

PanelView::~PanelView() { state_->unsubscribe(subscription_); }

// The notification comes before the store: the values are read at the next turn of the event
// loop, once for any number of notifications before it.
void PanelView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshPending_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void PanelView::refresh() {
    tiles_[0]->setOn(state_->halo());
    tiles_[1]->setOn(state_->frozen());
    tiles_[2]->setOn(state_->zoomOn());
    haloSizeRow_->setSelected(panel::inForce(state_->haloSize(), haloSizeRow_->segments().size()));
    autoOffRow_->setSelected(panel::inForce(state_->autoOff(), autoOffRow_->segments().size()));
    zoomLevelRow_->setSelected(panel::inForce(state_->zoomLevel(), zoomLevelRow_->segments().size()));
}

// The hint is drawn in the dimmed text colour of whatever palette is in force, light or dark.
void PanelView::applyHintColour() {
    QPalette hintPalette = footerHint_->palette();
    hintPalette.setColor(QPalette::WindowText, panel::withAlpha(panel::primary(*this), panel::secondaryAlpha));
    footerHint_->setPalette(hintPalette);
}

std::vector<QWidget*> PanelView::stops() const {
    return {tiles_[0], tiles_[1], tiles_[2], haloSizeRow_, autoOffRow_, zoomLevelRow_, quitButton_};
}

int PanelView::stopOf(const QWidget* w) const {
    if (!w) return -1;
    const std::vector<QWidget*> all = stops();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == w || all[i] == w->parentWidget()) return int(i);
    }
    return -1;
}

QWidget* PanelView::entryOf(int i) const {
    QWidget* stop = stops()[std::size_t(i)];
    for (panel::ChoiceRow* r : {haloSizeRow_, autoOffRow_, zoomLevelRow_}) {
        if (stop != r) continue;
        if (r->segments().empty()) return nullptr;
        for (panel::Segment* s : r->segments())
            if (s->isSelected()) return s;
        return r->segments().front();
    }
    return stop;
}

QWidget* PanelView::focusedControl() const {
    QWidget* focused = window()->focusWidget();
    return focused && (focused == this || isAncestorOf(focused)) ? focused : nullptr;
}

void PanelView::setFocusRing(bool shown) {
    if (shown == focusRing_) return;
    focusRing_ = shown;
    if (QWidget* focused = focusedControl()) focused->update();
}

void PanelView::focusByKeyboard(QWidget* w) {
    if (!w) return;
    QWidget* before = focusedControl();
    setFocusRing(true);
    w->setFocus(Qt::TabFocusReason);
    if (before && before != w) before->update();
    w->update();
}

void PanelView::tab(bool next) {
    const int count = int(stops().size());
    const int current = stopOf(focusedControl());
    int target = current < 0 ? (next ? 0 : count - 1) : (current + (next ? 1 : count - 1)) % count;
    // A row without segments is no stop.
    for (int tries = 0; tries < count && !entryOf(target); ++tries) target = (target + (next ? 1 : count - 1)) % count;
    focusByKeyboard(entryOf(target));
}

// Qt's own moves of the focus (when the window shows without a focused control, say) land on
// the panel itself, which shows nothing: the first Tab then goes to the first tile.
bool PanelView::focusNextPrevChild(bool) {
    setFocus(Qt::OtherFocusReason);
    return true;
}

// Tab and Shift+Tab while the panel itself has the focus, as it has when it opens.
bool PanelView::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            tab(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::event(event);
}

bool PanelView::eventFilter(QObject* watched, QEvent* event) {
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control) return false;
    if (event->type() == QEvent::MouseButtonPress) {
        setFocusRing(false);
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        tab(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        return true;
    }
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            tab(key->key() == Qt::Key_Down);
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            // Among the tiles, or among the segments of the focused one's row; no further than the
            // first and the last.
            std::vector<QWidget*> line;
            if (stopOf(control) <= 2) {
                line.assign(tiles_.begin(), tiles_.end());
            } else if (auto* r = dynamic_cast<panel::ChoiceRow*>(control->parentWidget())) {
                line.assign(r->segments().begin(), r->segments().end());
            }
            const auto at = std::find(line.begin(), line.end(), control);
            if (at == line.end()) return false;
            const auto i = at - line.begin() + (key->key() == Qt::Key_Right ? 1 : -1);
            if (i >= 0 && i < std::ptrdiff_t(line.size())) focusByKeyboard(line[std::size_t(i)]);
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The quit button as well as the tiles and segments.
            if (control == quitButton_ && !key->isAutoRepeat()) {
                quitButton_->click();
                return true;
            }
            return false;
        default:
            return false;
    }
}

// Closed, the panel forgets the keyboard: opened again, it looks as it does without it, and Tab
// starts again at the first tile.
void PanelView::hideEvent(QHideEvent* event) {
    setFocusRing(false);
    if (QWidget* focused = focusWidget(); focused && focused != this) focused->clearFocus();
    QWidget::hideEvent(event);
}

void PanelView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        applyHintColour();
    }
    QWidget::changeEvent(event);
}

// ---- The shell's way to the panel ----

void PanelWidgetDeleter::operator()(QWidget* widget) const { delete widget; }

PanelWidget makePanelView(std::shared_ptr<PanelState> state, PanelActions actions) {
    return PanelWidget(new PanelView(std::move(state), std::move(actions)));
}
