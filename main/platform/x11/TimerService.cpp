// Timers as QTimers owned by the timer service, and main-queue blocks posted to the application
// object.
#include "platform/x11/TimerService.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cmath>

namespace platform::x11 {

namespace {

int toMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return int(std::min(std::llround(seconds * 1000.0), (long long)(INT32_MAX)));
}

class QtTimer;

}  // namespace

struct TimerService::Live {
    std::map<const Timer*, std::shared_ptr<Timer>> timers;
};

namespace {

class QtTimer : public Timer, public std::enable_shared_from_this<QtTimer> {
public:
    QtTimer(std::weak_ptr<TimerService::Live> live, bool repeats, std::function<void()> block)
        : live_(std::move(live)), repeats_(repeats), block_(std::move(block)), timer_(new QTimer()) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeats);
        QObject::connect(timer_, &QTimer::timeout, timer_, [this] { fire(); });
    }
    ~QtTimer() override {
        // The QTimer may be the one emitting right now (a block that drops the last reference
        // to its own timer): let the event loop delete it.
        timer_->stop();
        timer_->disconnect();
        timer_->deleteLater();
    }

    void start(double interval) { timer_->start(toMilliseconds(interval)); }

    void invalidate() override {
        if (!valid_) return;
        valid_ = false;
        timer_->stop();
        block_ = nullptr;  // drops what the block captured now, as the caller expects
        if (auto live = live_.lock()) live->timers.erase(this);
    }
    bool isValid() const override { return valid_; }

private:
    void fire() {
        if (!valid_) return;
        auto self = shared_from_this();  // the block may invalidate and so release this timer
        auto block = block_;
        if (block) block();
        if (!repeats_) invalidate();
    }

    std::weak_ptr<TimerService::Live> live_;
    bool repeats_;
    bool valid_ = true;
    std::function<void()> block_;
    QTimer* timer_;
};

}  // namespace

TimerService::TimerService() : live_(std::make_shared<Live>()) {}

TimerService::~TimerService() {
    // Stop every timer that is still alive; references held elsewhere become invalid ones.
    auto timers = std::move(live_->timers);
    for (auto& [key, timer] : timers) timer->invalidate();
}

TimerRef TimerService::schedule(double interval, bool repeats, std::function<void()> block) {
    auto timer = std::make_shared<QtTimer>(live_, repeats, std::move(block));
    live_->timers[timer.get()] = timer;
    timer->start(interval);
    return timer;
}

std::size_t TimerService::liveCount() const { return live_->timers.size(); }

void postToMain(std::function<void()> block) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [block = std::move(block)] { block(); }, Qt::QueuedConnection);
}

void postToMainAfter(double delay, std::function<void()> block) {
    // The single-shot timer is started on the main thread, whatever thread asks for it.
    const int ms = toMilliseconds(delay);
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        QTimer::singleShot(ms, Qt::PreciseTimer, app, std::move(block));
        return;
    }
    postToMain([ms, block = std::move(block)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), std::move(block));
    });
}

}  // namespace platform::x11
