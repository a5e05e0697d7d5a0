// The shared-memory segments that captured frames are read into: a small pool per stream, each
// segment attached to the stream's X connection once and reused. A frame leaves the pool as a
// surface over the segment's memory, without a copy, and comes back when the last reference to
// the surface goes, on whatever thread that happens.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Surface.h"

namespace platform::x11 {

class SegmentPool : public std::enable_shared_from_this<SegmentPool> {
public:
    struct Segment {
        int shmid = -1;
        std::uint8_t* memory = nullptr;
        std::size_t bytes = 0;
        xcb_shm_seg_t seg = 0;  // the server's name for it, on the stream's connection
        bool inUse = false;
    };

    // At most `capacity` segments. `wake` runs (under the pool's lock, on any thread) whenever a
    // segment comes back, so a producer waiting for one can go on.
    static std::shared_ptr<SegmentPool> create(int capacity, std::function<void()> wake);
    ~SegmentPool();

    // A free segment of at least `bytes`, attaching a new one to `c` while under capacity (or in
    // place of a free one that is too small); null when every segment is out (the frame is
    // skipped) or the system refuses a new one. Only the producer's thread calls it.
    Segment* acquire(xcb_connection_t* c, std::size_t bytes);
    // Gives back a segment that did not become a surface (the read failed).
    void giveBack(Segment* segment);
    // The frame in `segment` as a surface at `place`; its release returns the segment.
    SurfaceRef surface(Segment* segment, int width, int height, std::size_t stride, SurfacePlace place);

    // The stream's connection is closing (which detaches every segment in the server): free the
    // idle segments now; those still held by surfaces go when released. Nothing wakes any more.
    void close();

    // How many segments exist now, idle or out; for tests and benchmarks.
    int size() const;

private:
    SegmentPool(int capacity, std::function<void()> wake) : capacity_(capacity), wake_(std::move(wake)) {}
    void release(Segment* segment);
    static void destroy(Segment* segment);

    const int capacity_;
    mutable std::mutex mutex_;
    std::function<void()> wake_;
    bool closed_ = false;
    std::vector<std::unique_ptr<Segment>> segments_;
};

}  // namespace platform::x11
