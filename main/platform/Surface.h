// A shared, immutable pixel surface: 32 bits per pixel, bytes in blue, green, red, alpha order,
// rows top to bottom. Captured frames travel as surfaces from the capture queue to a picture layer
// without being copied again. A surface may hold only a part of a larger picture (a captured frame
// holds the part of the display around what the lens shows): its place tells which part. A surface
// may also leave its pixels where they were made, in the display server, and hold none itself:
// only a backend that can show them there draws it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Where a surface's pixels lie in the picture they belong to, in that picture's pixels, rows from
// the top: the surface's top-left pixel and the whole picture's size.
struct SurfacePlace {
    int x = 0, y = 0;
    int width = 0, height = 0;
    friend bool operator==(const SurfacePlace&, const SurfacePlace&) = default;
};

// Pixels that stay in the display server, for a surface that holds none of its own. The backend
// that made them knows what they are and how to show them.
class ServerPixels {
public:
    virtual ~ServerPixels() = default;
};

class Surface {
public:
    // Takes over `pixels` (height rows of `stride` bytes); `release` runs when the last reference
    // goes, so the memory may belong to someone else (a shared-memory segment, say).
    Surface(int width, int height, std::size_t stride, const std::uint8_t* pixels, std::function<void()> release)
        : width_(width),
          height_(height),
          stride_(stride),
          pixels_(pixels),
          release_(std::move(release)),
          place_{0, 0, width, height} {}
    // The same for a part of a larger picture, at `place`.
    Surface(int width, int height, std::size_t stride, const std::uint8_t* pixels, std::function<void()> release,
            SurfacePlace place)
        : Surface(width, height, stride, pixels, std::move(release)) {
        place_ = place;
    }
    // A surface of `width` × `height` pixels at `place` that lie in the display server only: it
    // has no pixels (and no stride) here.
    Surface(int width, int height, std::shared_ptr<const ServerPixels> server, SurfacePlace place)
        : Surface(width, height, 0, nullptr, nullptr, place) {
        server_ = std::move(server);
    }
    // A surface that owns a fresh zeroed buffer, for tests and for producers that fill it first.
    static std::shared_ptr<Surface> allocate(int width, int height);

    ~Surface() {
        if (release_) release_();
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return stride_; }
    // Null for a surface whose pixels stay in the display server.
    const std::uint8_t* pixels() const { return pixels_; }
    // Where its pixels are instead; null for a surface that holds its pixels.
    const ServerPixels* serverPixels() const { return server_.get(); }
    // The whole picture at (0, 0) unless made as a part of one.
    const SurfacePlace& place() const { return place_; }
    // Only for the producer, before the surface is handed on.
    std::uint8_t* mutablePixels() const { return const_cast<std::uint8_t*>(pixels_); }

private:
    int width_, height_;
    std::size_t stride_;
    const std::uint8_t* pixels_;
    std::function<void()> release_;
    SurfacePlace place_;
    std::shared_ptr<const ServerPixels> server_;
};

using SurfaceRef = std::shared_ptr<const Surface>;

}  // namespace platform
