// Serial queues as worker threads: each queue runs its blocks one after another, in order, on a
// thread of its own.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/SerialQueue.h"

namespace platform::x11 {

// Dropping the last reference runs what is still queued, then joins the thread.
class ThreadQueue : public SerialQueue {
public:
    explicit ThreadQueue(std::string label);
    ~ThreadQueue() override;
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    const std::string& label() const override { return label_; }
    void async(std::function<void()> block) override;

    struct State;

private:
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

std::shared_ptr<SerialQueue> makeSerialQueue(const std::string& label);

}  // namespace platform::x11
