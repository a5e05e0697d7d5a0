// Timers as QTimers owned by the timer service, main-queue blocks posted to the application
// object, and serial queues as worker threads draining a FIFO under a condition variable.
#include "platform/x11/X11Timers.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

// The worker's side of a serial queue; shared with the thread, so that a queue dropped by one of
// its own blocks still leaves the thread something valid to finish with.
struct QueueState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> blocks;
    bool stopping = false;
};

class ThreadQueue : public SerialQueue {
public:
    explicit ThreadQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<QueueState>()) {
        thread_ = std::thread([state = state_, name = label_] { run(*state, name); });
    }
    ~ThreadQueue() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->wake.notify_one();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // dropped by one of its own blocks: the thread ends by itself
        } else {
            thread_.join();
        }
    }

    const std::string& label() const override { return label_; }
    void async(std::function<void()> block) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->blocks.push_back(std::move(block));
        }
        state_->wake.notify_one();
    }

private:
    static void run(QueueState& state, const std::string& name) {
        // Thread names are limited to 15 characters; enough to tell queues apart in a debugger.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        for (;;) {
            std::function<void()> block;
            {
                std::unique_lock lock(state.mutex);
                state.wake.wait(lock, [&] { return state.stopping || !state.blocks.empty(); });
                if (state.blocks.empty()) return;  // stopping, and nothing left to run
                block = std::move(state.blocks.front());
                state.blocks.pop_front();
            }
            if (block) block();
        }
    }

    std::string label_;
    std::shared_ptr<QueueState> state_;
    std::thread thread_;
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

std::shared_ptr<SerialQueue> makeSerialQueue(const std::string& label) { return std::make_shared<ThreadQueue>(label); }

}  // namespace platform::x11
