// Cost of one overlay frame while the halo follows the pointer: a 110×110 ring moved a few
// points per frame over a 1920×1080 window, repainted through its damage, against repainting the
// whole window; and the same frame for a window shown without a compositing manager, cut to its
// opaque pixels on a 32-bit and on a 16-bit window. Prints the pixels painted per frame, how much
// cheaper the partial frame is, and what the cut adds to it.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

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
    QImage window;
    double x = 300, y = 300, dx = 3, dy = 2;
    double t = 0;

    explicit Scene(QImage::Format format = QImage::Format_ARGB32_Premultiplied)
        : window(int(width), int(height), format) {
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

    // How a frame is painted: straight onto the backing store, through a painter opened on it, or
    // cut to its opaque pixels for a window without a compositing manager.
    enum class Via { device, painter, shaped };

    // One frame: the damage, or the whole window when `full` is given.
    long long frame(const QRegion* full, Via via = Via::device) {
        t += 1.0 / 60;
        QRegion damage = renderer.takeDamage(t);
        const QRegion& region = full ? *full : damage;
        switch (via) {
            case Via::device:
                renderer.paint(window, region, t);
                break;
            case Via::painter: {
                QPainter painter(&window);
                renderer.paint(painter, region, t);
                break;
            }
            case Via::shaped:
                renderer.paintShaped(window, region, t, shape);
                break;
        }
        long long pixels = 0;
        for (const QRect& r : region) pixels += (long long)r.width() * r.height();
        return pixels;
    }
    QRegion shape;  // the window's opaque pixels, while shaped
};

// Seconds per frame of the fastest run of each benchmark, for the comparison printed at the end:
// the benchmarks run several times, taking turns, and a busy machine only ever adds time.
double partialSeconds = 0, fullSeconds = 0, shapedSeconds = 0, shaped16Seconds = 0;
double partialPixels = 0;

void keepFastest(double& fastest, double seconds) {
    if (seconds > 0 && (fastest <= 0 || seconds < fastest)) fastest = seconds;
}

double run(benchmark::State& state, bool fullRepaint, Scene::Via via = Scene::Via::device,
           QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    Scene scene(format);
    const QRegion full(0, 0, int(width), int(height));
    long long pixels = 0, frames = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene.move();
        pixels += scene.frame(fullRepaint ? &full : nullptr, via);
        ++frames;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["pixels_per_frame"] = benchmark::Counter(double(pixels), benchmark::Counter::kAvgIterations);
    state.counters["ring_box_pixels"] = ringBox * ringBox;
    if (frames == 0) return 0;
    if (!fullRepaint && via == Scene::Via::device) partialPixels = double(pixels) / double(frames);
    return seconds / double(frames);
}

void BM_PartialRepaint(benchmark::State& state) { keepFastest(partialSeconds, run(state, false)); }
void BM_FullRepaint(benchmark::State& state) { keepFastest(fullSeconds, run(state, true)); }
// For comparison: the partial frame when the window opens a QPainter for it.
void BM_PartialRepaintThroughPainter(benchmark::State& state) { run(state, false, Scene::Via::painter); }
// Without a compositing manager: the partial frame cut to its opaque pixels, on the window's own
// 32-bit pixels and through a scratch onto a 16-bit window.
void BM_ShapedPartialRepaint(benchmark::State& state) {
    keepFastest(shapedSeconds, run(state, false, Scene::Via::shaped));
}
void BM_ShapedPartialRepaint16(benchmark::State& state) {
    keepFastest(shaped16Seconds, run(state, false, Scene::Via::shaped, QImage::Format_RGB16));
}
void BM_ShapedFullRepaint(benchmark::State& state) { run(state, true, Scene::Via::shaped); }

BENCHMARK(BM_PartialRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PartialRepaintThroughPainter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShapedPartialRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShapedPartialRepaint16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShapedFullRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Five runs of each, in a shuffled order, and only their summary in the table; flags given on
    // the command line come after these and win.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5", interleaved[] = "--benchmark_enable_random_interleaving=true",
         summary[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleaved, summary});
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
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
    bool shapedOk = true;
    for (auto [name, seconds] : {std::pair{"32-bit", shapedSeconds}, std::pair{"16-bit", shaped16Seconds}}) {
        if (seconds <= 0) continue;
        const double ratio = seconds / partialSeconds;
        const bool ok = ratio <= 2;
        shapedOk = shapedOk && ok;
        std::printf("ring frame cut to its opaque pixels, %s window: %.1f µs, %.2f× the plain frame (limit 2×) %s\n",
                    name, seconds * 1e6, ratio, ok ? "ok" : "TOO SLOW");
    }
    return pixelsOk && speedOk && shapedOk ? 0 : 1;
}
