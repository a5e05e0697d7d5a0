// Cost of one overlay frame while the halo follows the pointer: a 110×110 ring moved a few
// points per frame over a 1920×1080 window, repainted through its damage, against repainting the
// whole window. Prints the pixels painted per frame and how much cheaper the partial frame is.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <chrono>
#include <cstdio>

#include "platform/Layer.h"
#include "platform/qt/LayerRenderer.h"

using namespace platform;

namespace {

constexpr double width = 1920, height = 1080;
constexpr double radius = 52, line = 3;
// The ring's box: its diameter plus the line, rounded up to whole pixels.
constexpr double ringBox = 110;

struct Scene {
    LayerRef root = Layer::create();
    std::shared_ptr<ShapeLayer> ring = ShapeLayer::create();
    qt::LayerRenderer renderer{[] {}};
    QImage window{int(width), int(height), QImage::Format_ARGB32_Premultiplied};
    double x = 300, y = 300, dx = 3, dy = 2;
    double t = 0;

    Scene() {
        root->setFrame({0, 0, width, height});
        auto yellow = Color::srgb(1, 0.84, 0.1, 1);
        ring->setPath(Path::ellipseIn({-radius, -radius, 2 * radius, 2 * radius}));
        ring->setStrokeColor(yellow);
        ring->setFillColor(yellow->withAlpha(0.28));
        ring->setLineWidth(line);
        ring->setPosition({x, y});
        root->addSublayer(ring);
        renderer.setRoot(root, QSizeF(width, height));
        frame(nullptr);
    }

    // The pointer moves a few points; the halo follows without animating.
    void move() {
        if (x + dx < 100 || x + dx > width - 100) dx = -dx;
        if (y + dy < 100 || y + dy > height - 100) dy = -dy;
        x += dx, y += dy;
        Transaction::Scope placement(std::nullopt, true);
        ring->setPosition({x, y});
    }

    // One frame: the damage, or the whole window when `full` is given; painted straight onto the
    // backing store, or through a painter opened on it when `withPainter`.
    long long frame(const QRegion* full, bool withPainter = false) {
        t += 1.0 / 60;
        QRegion damage = renderer.takeDamage(t);
        const QRegion& region = full ? *full : damage;
        if (withPainter) {
            QPainter painter(&window);
            renderer.paint(painter, region, t);
        } else {
            renderer.paint(window, region, t);
        }
        long long pixels = 0;
        for (const QRect& r : region) pixels += (long long)r.width() * r.height();
        return pixels;
    }
};

// Seconds per frame of the last run of each benchmark, for the comparison printed at the end.
double partialSeconds = 0, fullSeconds = 0;
double partialPixels = 0;

void run(benchmark::State& state, bool fullRepaint, bool withPainter = false) {
    Scene scene;
    const QRegion full(0, 0, int(width), int(height));
    long long pixels = 0, frames = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene.move();
        pixels += scene.frame(fullRepaint ? &full : nullptr, withPainter);
        ++frames;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["pixels_per_frame"] = benchmark::Counter(double(pixels), benchmark::Counter::kAvgIterations);
    state.counters["ring_box_pixels"] = ringBox * ringBox;
    if (frames == 0 || withPainter) return;
    (fullRepaint ? fullSeconds : partialSeconds) = seconds / double(frames);
    if (!fullRepaint) partialPixels = double(pixels) / double(frames);
}

void BM_PartialRepaint(benchmark::State& state) { run(state, false); }
void BM_FullRepaint(benchmark::State& state) { run(state, true); }
// For comparison: the partial frame when the window opens a QPainter for it.
void BM_PartialRepaintThroughPainter(benchmark::State& state) { run(state, false, true); }

BENCHMARK(BM_PartialRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartialRepaintThroughPainter)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (partialSeconds <= 0 || fullSeconds <= 0) return 0;  // a filter left one of them out

    const double boxPixels = ringBox * ringBox;
    const double pixelRatio = partialPixels / boxPixels;
    const double speedup = fullSeconds / partialSeconds;
    const bool pixelsOk = pixelRatio <= 2, speedOk = speedup >= 50;
    std::printf("\nring frame: %.0f pixels painted (%.2f× the ring's %.0f-pixel box, limit 2×) %s\n", partialPixels,
                pixelRatio, boxPixels, pixelsOk ? "ok" : "TOO MANY");
    std::printf("ring frame: %.1f µs against %.1f µs for the whole window: %.0f× cheaper (limit 50×) %s\n",
                partialSeconds * 1e6, fullSeconds * 1e6, speedup, speedOk ? "ok" : "TOO SLOW");
    return pixelsOk && speedOk ? 0 : 1;
}
