// The scripted desktop: screens, pointer, clicks, queues and the registries of windows and status
// items, over the virtual clock.
#include "platform/scripted/ScriptedPlatform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/MainThread.h"

namespace platform::scripted {

namespace {

// Clocks of the live scripted platforms, newest last: the newest is the media clock.
std::vector<const Clock*>& liveClocks() {
    // The list is built on first use, so the constructor and destructor of a platform find it
    // ready at whatever point the program makes one.
    static std::vector<const Clock*> clocks;
    return clocks;
}

// Depth of nested off-main sections.
thread_local int offMainDepth = 0;

// Visits the layer first and then its whole subtree, so an animation on a deeply nested layer ends
// at the same moment as one on the content layer.
void dropEnded(Layer& layer, double t) {
    layer.dropEndedAnimations(t);
    for (const LayerRef& sub : layer.sublayers()) dropEnded(*sub, t);
}

}  // namespace

// ---- Serial queues -------------------------------------------------------------------------

int ScriptedSerialQueue::drain() {
    // The off-main mark covers the whole loop, so every block run here sees runningOffMain() as
    // true. An empty function is not called but still counts as run.
    int ran = 0;
    ScriptedPlatform::OffMain offMain;
    while (!blocks_.empty()) {
        // The block leaves the queue before it runs: it may post to this queue or drain it again,
        // and must not find itself still at the front.
        auto block = std::move(blocks_.front());
        blocks_.pop_front();
        if (block) block();
        ++ran;
    }
    return ran;
}

// A depth rather than a flag: when a block drains another queue, the end of the inner scope goes
// from 2 to 1 and the outer block still counts as off main.
ScriptedPlatform::OffMain::OffMain() { ++offMainDepth; }
ScriptedPlatform::OffMain::~OffMain() { --offMainDepth; }
bool ScriptedPlatform::runningOffMain() { return offMainDepth > 0; }

// Each call makes a new queue, even for a label already in use; drainQueue() then drains all
// queues of that label.
std::shared_ptr<SerialQueue> ScriptedPlatform::createSerialQueue(const std::string& label) {
    // Kept here as well: queued work runs even after the program has dropped its queue.
    queues_.push_back(std::make_shared<ScriptedSerialQueue>(label));
    return queues_.back();
}

// A block may post to a queue already passed, so passes repeat until one runs nothing. If a block
// of the second queue posts to the empty first one, pass one runs 1, pass two runs 1, pass three
// runs 0, and the result is 2. Blocks that keep posting anew would keep this from returning.
int ScriptedPlatform::drainQueues() {
    int ran = 0;
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = 0; i < queues_.size(); ++i) {
            auto queue = queues_[i];  // a block may make another queue
            int n = queue->drain();
            ran += n;
            again = again || n > 0;
        }
    }
    return ran;
}

int ScriptedPlatform::drainQueue(const std::string& label) {
    int ran = 0;
    for (bool again = true; again;) {
        again = false;
        // Goes by index because a block may create a queue, and growing the vector would
        // invalidate iterators. A label that no queue has gives 0.
        for (std::size_t i = 0; i < queues_.size(); ++i) {
            if (queues_[i]->label() != label) continue;
            auto queue = queues_[i];
            int n = queue->drain();
            ran += n;
            again = again || n > 0;
        }
    }
    return ran;
}

std::vector<std::string> ScriptedPlatform::queueLabels() const {
    std::vector<std::string> labels;
    for (const auto& q : queues_) labels.push_back(q->label());
    return labels;
}

int ScriptedPlatform::pendingOnQueues() const {
    int n = 0;
    for (const auto& q : queues_) n += q->pending();
    return n;
}

// ---- Life ----------------------------------------------------------------------------------

ScriptedPlatform::ScriptedPlatform() {
    markMainThread();
    liveClocks().push_back(&time_);
    setMediaClock(&time_);
    // The hook keeps this pointer, which stays valid because the clock is a member and the
    // platform can be neither copied nor moved.
    time_.setStepHook([this](double t) { dropEndedAnimations(t); });
}

ScriptedPlatform::~ScriptedPlatform() {
    auto& clocks = liveClocks();
    // Erased by address, not popped, since platforms may end in any order: with A then B alive,
    // ending A leaves B's clock in charge, while ending B hands back to A's.
    std::erase(clocks, &time_);
    setMediaClock(clocks.empty() ? nullptr : clocks.back());
    // Windows and items the program still holds outlive the desktop's registries.
    for (ScriptedPanel* panel : panels_) panel->detachFromOwner();
    for (ScriptedStatusItem* item : statusItems_) item->detachFromOwner();
    for (ScriptedPopover* popover : popovers_) popover->detachFromOwner();
}

// ---- Time ----------------------------------------------------------------------------------

TimerRef ScriptedPlatform::scheduleTimer(double interval, bool repeats, std::function<void()> block) {
    return time_.scheduleTimer(interval, repeats, std::move(block));
}

int ScriptedPlatform::advance(double seconds) { return time_.advance(seconds); }
int ScriptedPlatform::advanceTo(double time) { return time_.advanceTo(time); }
int ScriptedPlatform::runPending() { return time_.runPending(); }

// Covers hidden panels as well, since it goes through all registered ones whether or not they are
// visible.
void ScriptedPlatform::dropEndedAnimations(double t) {
    for (ScriptedPanel* panel : panels_) dropEnded(*panel->contentLayer(), t);
}

// ---- Screens -------------------------------------------------------------------------------

void ScriptedPlatform::observeScreenChanges(std::function<void()> observer) {
    screenObservers_.push_back(std::move(observer));
}

void ScriptedPlatform::screensChanged() {
    // Observers added while the others run wait for the next change.
    std::size_t count = screenObservers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Runs a copy: an observer that adds another may make the vector reallocate, which would
        // destroy the function while it is running.
        auto observer = screenObservers_[i];
        if (observer) observer();
    }
}

// The reference points into screens_, so use it before anything adds or removes a screen. With
// duplicate ids the first match wins.
Screen& ScriptedPlatform::screenWithId(std::uint32_t displayId) {
    auto it = std::find_if(screens_.begin(), screens_.end(), [&](const Screen& s) { return s.displayId == displayId; });
    if (it == screens_.end())
        throw std::invalid_argument("no scripted screen has display id " + std::to_string(displayId));
    return *it;
}

void ScriptedPlatform::setScreens(std::vector<Screen> screens) {
    screens_ = std::move(screens);
    screensChanged();
}

void ScriptedPlatform::addScreen(const Screen& screen) {
    screens_.push_back(screen);
    screensChanged();
}

void ScriptedPlatform::removeScreen(std::uint32_t displayId) {
    Screen& screen = screenWithId(displayId);
    // The distance from the start of the storage is the index: for the third screen it is 2, so
    // begin() + 2 is erased.
    screens_.erase(screens_.begin() + (&screen - screens_.data()));
    screensChanged();
}

void ScriptedPlatform::moveScreen(std::uint32_t displayId, const Rect& frame) {
    // An unknown id throws here, before any change, so observers are not notified.
    screenWithId(displayId).frame = frame;
    screensChanged();
}

void ScriptedPlatform::setScale(std::uint32_t displayId, double backingScale) {
    screenWithId(displayId).backingScale = backingScale;
    screensChanged();
}

// ---- Pointer and clicks --------------------------------------------------------------------

std::uint64_t ScriptedPlatform::addPointerMotionObserver(std::function<void()> observer) {
    return motionObservers_.add(std::move(observer));
}

void ScriptedPlatform::removePointerMotionObserver(std::uint64_t id) { motionObservers_.remove(id); }

void ScriptedPlatform::setPointer(Point p) {
    if (p == pointer_) return;
    pointer_ = p;
    // One pending notification serves all moves before its tick, and observers then read the
    // latest position. With no observer nothing is scheduled, so one added after the move hears
    // only of later moves.
    if (motionPending_ || motionObservers_.empty()) return;
    motionPending_ = true;
    // The first tick strictly after now; a clock a hair below a tick (sums of steps) counts as on it.
    const double k = std::floor((now() - kStartTime) / frameInterval + 1e-6) + 1;
    // At 1000.020 the quotient is 1.2, so k is 2 and the delay about 0.0133, up to the tick at
    // 1000.0333. Exactly on a tick, k is the following one, so the delay is never zero.
    time_.after(kStartTime + k * frameInterval - now(), [this] { notifyMotion(); });
}

void ScriptedPlatform::notifyMotion() {
    // Cleared before notifying, so an observer that moves the pointer can schedule the next tick.
    motionPending_ = false;
    motionObservers_.notify();
}

std::optional<MonitorToken> ScriptedPlatform::addGlobalClickMonitor(std::uint32_t mask,
                                                                    std::function<void(const ClickEvent&)> handler) {
    // Refusal affects new monitors only; those already added keep receiving presses.
    if (refuseGlobal_) return std::nullopt;
    return monitors_.addGlobal(mask, std::move(handler));
}

std::optional<MonitorToken> ScriptedPlatform::addLocalClickMonitor(std::uint32_t mask,
                                                                   std::function<bool(const ClickEvent&)> handler) {
    if (refuseLocal_) return std::nullopt;
    return monitors_.addLocal(mask, std::move(handler));
}

void ScriptedPlatform::click(EventType type, int clickCount, Panel* window, std::optional<Point> location) {
    const ClickEvent event{type, clickCount, window, location.value_or(pointer_)};
    // Reset first, so a global press does not report the outcome of an earlier local one.
    lastClickSwallowed_ = false;
    if (window == nullptr) {
        monitors_.deliverGlobal(event);
        return;
    }
    lastClickSwallowed_ = !monitors_.deliverLocal(event);
}

// Level decides before stamp: among level 3 with stamp 7, level 3 with stamp 5 and level 4 with
// stamp 1, the last is chosen; without it, stamp 7 wins. If no panel qualifies, target stays null
// and click() takes the global route.
Panel* ScriptedPlatform::clickAtPointer(EventType type, int clickCount) {
    ScriptedPanel* target = nullptr;
    for (ScriptedPanel* panel : panels_) {
        if (!panel->takesClickAt(pointer_)) continue;
        if (!target || panel->level() > target->level() ||
            (panel->level() == target->level() && panel->stackingStamp() > target->stackingStamp())) {
            target = panel;
        }
    }
    click(type, clickCount, target);
    return target;
}

// ---- Panels --------------------------------------------------------------------------------

std::unique_ptr<Panel> ScriptedPlatform::createPanel(const Rect& contentRect) {
    // The caller owns the panel; its constructor enters it in panels_, which holds plain pointers.
    return std::make_unique<ScriptedPanel>(this, contentRect);
}

void ScriptedPlatform::panelCreated(ScriptedPanel* panel) {
    panels_.push_back(panel);
    // Counts every panel ever made; panelDestroyed() does not lower it.
    ++panelsCreated_;
}

void ScriptedPlatform::panelDestroyed(ScriptedPanel* panel) { std::erase(panels_, panel); }

// The result is in creation order, not stacking order.
std::vector<ScriptedPanel*> ScriptedPlatform::visiblePanels() const {
    std::vector<ScriptedPanel*> shown;
    std::copy_if(panels_.begin(), panels_.end(), std::back_inserter(shown),
                 [](const ScriptedPanel* p) { return p->isVisible(); });
    return shown;
}

// ---- Status items --------------------------------------------------------------------------

std::unique_ptr<StatusItem> ScriptedPlatform::createStatusItem() {
    return std::make_unique<ScriptedStatusItem>(this, statusItemsHaveButton_);
}

void ScriptedPlatform::statusItemCreated(ScriptedStatusItem* item) { statusItems_.push_back(item); }

void ScriptedPlatform::statusItemDestroyed(ScriptedStatusItem* item) { std::erase(statusItems_, item); }

ScriptedStatusButton* ScriptedPlatform::statusButton() const {
    // When the newest item is destroyed, the one made before it becomes the last and answers here.
    return statusItems_.empty() ? nullptr : statusItems_.back()->button();
}

bool ScriptedPlatform::clickStatusButton() {
    ScriptedStatusButton* button = statusButton();
    return button && button->click();
}

// ---- Popovers -----------------------------------------------------------------------------

std::unique_ptr<Popover> ScriptedPlatform::createPopover() {
    // Callers must be ready for null here.
    if (!popoversAvailable_) return nullptr;
    return std::make_unique<ScriptedPopover>(this);
}

void ScriptedPlatform::popoverDestroyed(ScriptedPopover* popover) { std::erase(popovers_, popover); }

}  // namespace platform::scripted
