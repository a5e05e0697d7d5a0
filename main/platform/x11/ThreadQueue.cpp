// A serial queue's worker thread drains a FIFO under a condition variable.
#include "platform/x11/ThreadQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform::x11 {

// The worker's side of a serial queue; shared with the thread, so that a queue dropped by one of
// its own blocks still leaves the thread something valid to finish with.
struct ThreadQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> blocks;
    bool stopping = false;
};

namespace {

void run(ThreadQueue::State& state, const std::string& name) {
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

}  // namespace

ThreadQueue::ThreadQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, name = label_] { run(*state, name); });
}

ThreadQueue::~ThreadQueue() {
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

void ThreadQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(state_->mutex);
        state_->blocks.push_back(std::move(block));
    }
    state_->wake.notify_one();
}

std::shared_ptr<SerialQueue> makeSerialQueue(const std::string& label) { return std::make_shared<ThreadQueue>(label); }

}  // namespace platform::x11
