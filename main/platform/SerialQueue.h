// A queue that runs work away from the main thread, one block after another.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Blocks run one after another, in order, away from the main thread.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;
    virtual const std::string& label() const = 0;
    virtual void async(std::function<void()> block) = 0;
};

}  // namespace platform
