// The panel's observable state: setters that announce before they store, and the observer list.
#include "PanelState.h"

#include <vector>

void PanelState::setHalo(bool value) { assign(halo_, value); }
void PanelState::setFrozen(bool value) { assign(frozen_, value); }
void PanelState::setZoomOn(bool value) { assign(zoomOn_, value); }
void PanelState::setZoomLevel(std::int64_t value) { assign(zoomLevel_, value); }
void PanelState::setHaloSize(std::int64_t value) { assign(haloSize_, value); }
void PanelState::setAutoOff(std::int64_t value) { assign(autoOff_, value); }

int PanelState::subscribeWillChange(std::function<void()> observer) const {
    const int token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void PanelState::unsubscribe(int token) const { observers_.erase(token); }

void PanelState::objectWillChange() {
    // By token, looked up again before each call: an observer may unsubscribe itself or another
    // one while the notification runs.
    std::vector<int> tokens;
    tokens.reserve(observers_.size());
    for (const auto& [token, observer] : observers_) tokens.push_back(token);
    for (int token : tokens) {
        auto it = observers_.find(token);
        if (it == observers_.end()) continue;
        // A copy: the observer may unsubscribe itself, destroying the stored function.
        std::function<void()> observer = it->second;
        if (observer) observer();
    }
}
