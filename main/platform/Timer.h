// A timer that the platform fires on the main thread, and the handle the program keeps to stop it.
#pragma once

#include <memory>

namespace platform {

class Timer {
public:
    virtual ~Timer() = default;
    // Stops it for good; the callback is dropped.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};
using TimerRef = std::shared_ptr<Timer>;

}  // namespace platform
