// The frame segments: System V shared memory, marked for removal as soon as the server has
// attached it, so the system frees it once both sides have let go, even if the program dies.
#include "platform/x11/SegmentPool.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

#include "platform/x11/Xcb.h"

namespace platform::x11 {

std::shared_ptr<SegmentPool> SegmentPool::create(int capacity, std::function<void()> wake) {
    return std::shared_ptr<SegmentPool>(new SegmentPool(capacity, std::move(wake)));
}

SegmentPool::~SegmentPool() {
    for (auto& s : segments_) destroy(s.get());
}

void SegmentPool::destroy(Segment* segment) {
    if (segment->memory) shmdt(segment->memory);
    segment->memory = nullptr;
}

SegmentPool::Segment* SegmentPool::acquire(xcb_connection_t* c, std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return nullptr;
        Segment* small = nullptr;
        for (auto& s : segments_) {
            if (s->inUse) continue;
            if (s->bytes >= bytes) {
                s->inUse = true;
                return s.get();
            }
            small = s.get();
        }
        if (int(segments_.size()) >= capacity_) {
            if (!small) return nullptr;
            // The frames have grown: a free segment that is too small makes room for a new one.
            xcb_shm_detach(c, small->seg);
            destroy(small);
            std::erase_if(segments_, [small](const auto& s) { return s.get() == small; });
        }
    }
    // A new segment. Only this (the producer's) thread adds segments, so the lock may be left
    // while the server attaches it.
    auto segment = std::make_unique<Segment>();
    segment->bytes = std::max<std::size_t>(bytes, 1);
    segment->shmid = shmget(IPC_PRIVATE, segment->bytes, IPC_CREAT | 0600);
    if (segment->shmid < 0) return nullptr;
    void* memory = shmat(segment->shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(segment->shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    segment->memory = static_cast<std::uint8_t*>(memory);
    segment->seg = xcb_generate_id(c);
    // Checked: the segment may only be marked for removal once the server holds it.
    Error error = checkRequest(c, xcb_shm_attach_checked(c, segment->seg, segment->shmid, 0));
    shmctl(segment->shmid, IPC_RMID, nullptr);
    if (error) {
        destroy(segment.get());
        return nullptr;
    }
    segment->inUse = true;
    std::lock_guard lock(mutex_);
    segments_.push_back(std::move(segment));
    return segments_.back().get();
}

void SegmentPool::giveBack(Segment* segment) { release(segment); }

SurfaceRef SegmentPool::surface(Segment* segment, int width, int height, std::size_t stride, SurfacePlace place) {
    // The surface holds the pool, so a segment outlives the stream while it is shown.
    return std::make_shared<Surface>(
        width, height, stride, segment->memory, [pool = shared_from_this(), segment] { pool->release(segment); },
        place);
}

void SegmentPool::release(Segment* segment) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        destroy(segment);
        std::erase_if(segments_, [segment](const auto& s) { return s.get() == segment; });
        return;
    }
    segment->inUse = false;
    if (wake_) wake_();
}

void SegmentPool::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_ = nullptr;
    std::erase_if(segments_, [](const auto& s) {
        if (s->inUse) return false;
        destroy(s.get());
        return true;
    });
}

int SegmentPool::size() const {
    std::lock_guard lock(mutex_);
    return int(segments_.size());
}

}  // namespace platform::x11
