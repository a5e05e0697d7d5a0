// A list of observers that are told of something, each by an id that removes it; safe against an
// observer that adds or removes observers while it is told.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace platform {

class Observers {
public:
    std::uint64_t add(std::function<void()> observer) {
        const std::uint64_t id = nextId_++;
        list_.emplace_back(id, std::move(observer));
        return id;
    }
    void remove(std::uint64_t id) {
        std::erase_if(list_, [id](const auto& o) { return o.first == id; });
    }
    bool empty() const { return list_.empty(); }
    std::size_t size() const { return list_.size(); }

    // Tells every observer, `before` running ahead of each. Observers added by one that runs wait
    // for the next time; removed ones are not run.
    void notify(const std::function<void()>& before = nullptr) const {
        std::vector<std::uint64_t> ids;
        ids.reserve(list_.size());
        for (const auto& o : list_) ids.push_back(o.first);
        for (std::uint64_t id : ids) {
            auto it = std::find_if(list_.begin(), list_.end(), [id](const auto& o) { return o.first == id; });
            if (it == list_.end()) continue;
            auto observer = it->second;  // a copy: the observer may remove itself
            if (before) before();
            if (observer) observer();
        }
    }

private:
    std::vector<std::pair<std::uint64_t, std::function<void()>>> list_;
    std::uint64_t nextId_ = 1;
};

}  // namespace platform
