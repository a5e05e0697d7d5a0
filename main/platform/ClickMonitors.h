// The click monitors a backend keeps, and their delivery: global monitors are told of presses on
// other programs' windows, local ones are asked, in the order they were added, whether a press on
// one of the program's windows goes on to it. Both backends deliver through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/ClickEvent.h"

namespace platform {

class ClickMonitors {
public:
    using GlobalHandler = std::function<void(const ClickEvent&)>;
    using LocalHandler = std::function<bool(const ClickEvent&)>;

    // `mask` holds the EventMask bits of the presses the monitor wants.
    MonitorToken addGlobal(std::uint32_t mask, GlobalHandler handler) {
        global_.push_back({mask, std::move(handler)});
        return MonitorToken{nextId_++};
    }
    MonitorToken addLocal(std::uint32_t mask, LocalHandler handler) {
        local_.push_back({mask, std::move(handler)});
        return MonitorToken{nextId_++};
    }
    int globalCount() const { return int(global_.size()); }
    int localCount() const { return int(local_.size()); }

    // Whether any global monitor wants presses of this kind.
    bool wantsGlobal(EventType type) const {
        for (const auto& m : global_) {
            if (m.mask & bit(type)) return true;
        }
        return false;
    }

    // Tells each global monitor that wants the press. Monitors added by a handler see the next press.
    void deliverGlobal(const ClickEvent& click) {
        const std::size_t n = global_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (!(global_[i].mask & bit(click.type))) continue;
            auto handler = global_[i].handler;  // a copy: the handler may add monitors
            handler(click);
        }
    }

    // Asks the local monitors that want the press until one answers false; whether the press goes
    // on to its window. Monitors added by a handler see the next press.
    bool deliverLocal(const ClickEvent& click) {
        const std::size_t n = local_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (!(local_[i].mask & bit(click.type))) continue;
            auto handler = local_[i].handler;  // a copy: the handler may add monitors
            if (!handler(click)) return false;
        }
        return true;
    }

private:
    static std::uint32_t bit(EventType type) { return 1u << static_cast<int>(type); }

    template <class Handler>
    struct Monitor {
        std::uint32_t mask;
        Handler handler;
    };
    std::vector<Monitor<GlobalHandler>> global_;
    std::vector<Monitor<LocalHandler>> local_;
    int nextId_ = 1;
};

}  // namespace platform
