// Spotlumen's figures on a headless GNOME Shell, for bench/gnome_wayland.sh: the Shell's CPU while
// the pointer circles at 60 Hz with the halo on against the extension disabled, at rest against
// disabled, the presses the agent reports of those made (5 ms, 60 ms, double clicks), and the
// lens's CPU per painted monitor against the Shell's own magnifier in lens mode at the same zoom.
// The desktop is the one of the end-to-end tests (GnomeDesktop) with the full-screen test window
// in front. Ours and the yardstick take turns in rounds (A B B A A B B A), so that a drift of the
// machine weighs on both alike; each figure comes from the sums of its rounds. Prints one line per
// figure, "ROW|figure|value|goal|verdict", and exits 2 when something could not run. Arguments name
// the figures to measure (halo, rest, presses, behind, lens); none measures them all.
#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gnome/GnomeDesktop.h"
#include "support/Colours.h"
#include "support/Pixels.h"

namespace {

using namespace std::chrono_literals;
using e2e::countNear;
using e2e::Process;
using e2e::waitUntil;
namespace colours = e2e::colours;
using e2e::gnome::GnomeDesktop;
namespace keys = e2e::gnome::keys;

constexpr auto roundLength = 5s;
const char order[] = "ABBAABBAABBA";

// CPU time of a process, seconds: the run time of each of its threads in nanoseconds (schedstat),
// or, where the kernel keeps none, utime + stime in clock ticks.
double cpuSeconds(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    double total = 0;
    bool found = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (stat >> ns) {
            total += double(ns) / 1e9;
            found = true;
        }
    }
    if (found) return total;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The middle of `values` (the mean of the middle two of an even count).
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void row(const std::string& figure, const std::string& value, const std::string& goal, const std::string& verdict) {
    std::printf("ROW|%s|%s|%s|%s\n", figure.c_str(), value.c_str(), goal.c_str(), verdict.c_str());
    std::fflush(stdout);
}

std::string fixed(double v, int digits = 2) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "gnome-probe: %s\n", why.c_str());
    std::exit(2);
}

class Bench {
public:
    explicit Bench(std::unique_ptr<GnomeDesktop> d) : desktop(std::move(d)) {}

    // The pointer around a circle of radius 200 on the first monitor, 60 moves a second.
    void circle(std::chrono::steady_clock::duration length) {
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        for (int i = 0; std::chrono::steady_clock::now() - start < length; ++i) {
            const double a = i * 2 * M_PI / 120;  // one turn in two seconds
            desktop->move(QPoint(640 + int(std::lround(200 * std::cos(a))), 360 + int(std::lround(200 * std::sin(a)))));
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    }

    // CPU seconds of the Shell over each round and the monitors it painted (counted only while
    // the extension's test calls count them: the count is a JS call per paint).
    struct Used {
        std::vector<double> cpu;
        unsigned frames = 0;
        double total() const { return std::accumulate(cpu.begin(), cpu.end(), 0.0); }
        // A round's typical cost: the Shell's own bursts of drawing (seen as often with the
        // extension off as on, a second or more of CPU in one round) fall out.
        double typical() const { return median(cpu); }
    };
    std::pair<double, unsigned> measure(const std::function<void()>& phase, bool countFrames) {
        if (countFrames) desktop->countFrames(true);
        const double cpu = cpuSeconds(desktop->shellPid());
        phase();
        const double used = cpuSeconds(desktop->shellPid()) - cpu;
        const unsigned frames = countFrames ? desktop->frames().value_or(0) : 0;
        if (countFrames) desktop->countFrames(false);
        return {used, frames};
    }

    // The program running (or not) with the extension on (or off) and the mode of Alt+`key` on
    // (none for 0); a change starts the program again, with no mode on.
    void setUp(bool extension, bool program, int key = 0) {
        if (extension == extension_ && program == (this->program != nullptr) && key == mode_) return;
        stopProgram();
        if (extension != extension_ && !desktop->setExtensionEnabled(extension))
            fail("the extension could not be switched");
        extension_ = extension;
        if (program && !startProgram())
            fail("the program did not start:\n" + (this->program ? this->program->err() : ""));
        if (key) switchOn(key);
        mode_ = key;
    }

    bool startProgram() {
        if (program && program->running()) return true;
        program = desktop->launch({std::string(SPOTLUMEN_BINARY_DIR) + "/spotlumen"}, "spotlumen");
        if (!program) return false;
        return waitUntil([&] { return desktop->hasOwner(QStringLiteral("org.spotlumen.Spotlumen")); }, 20s);
    }
    void stopProgram() {
        if (program) program->stop();
        program.reset();
        mode_ = 0;
    }

    // Alt+<key> until what the mode draws shows around the pointer (the keys are held a moment
    // after the program starts).
    void switchOn(int key) {
        desktop->move(QPoint(640, 360));
        for (int attempt = 0; attempt < 10; ++attempt) {
            const QImage before = desktop->shot();
            desktop->key({keys::alt, key});
            if (waitUntil(
                    [&] {
                        const QImage s = desktop->shot();
                        return !s.isNull() && !before.isNull() &&
                               countNear(s, QRect(440, 160, 400, 400), colours::haloYellow, 40) > 40;
                    },
                    1500ms))
                return;
        }
        fail("the mode did not come on");
    }

    // Rounds of ours (A) and the yardstick (B), each round's cost kept.
    std::pair<Used, Used> rounds(const std::function<void(bool ours)>& prepare, const std::function<void()>& phase,
                                 bool countFrames = false) {
        Used a, b;
        for (const char* r = order; *r; ++r) {
            const bool ours = *r == 'A';
            prepare(ours);
            QThread::msleep(500);  // what switching painted is over
            const auto [cpu, frames] = measure(phase, countFrames && extension_);
            (ours ? a : b).cpu.push_back(cpu);
            (ours ? a : b).frames += frames;
        }
        return {a, b};
    }

    std::unique_ptr<GnomeDesktop> desktop;
    std::unique_ptr<Process> window, program;

private:
    bool extension_ = true;
    int mode_ = 0;
};

// Presses the agent told the program of, counted from the bus.
int pressesSeen(Process& monitor) {
    const std::string out = monitor.out();
    int n = 0;
    for (std::size_t at = out.find("member=Pressed"); at != std::string::npos; at = out.find("member=Pressed", at + 1))
        ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList asked = app.arguments().mid(1);
    auto wanted = [&](const char* figure) { return asked.isEmpty() || asked.contains(QLatin1String(figure)); };
    if (const std::string why = GnomeDesktop::unavailable(); !why.empty()) fail(why);
    std::string error;
    auto d = GnomeDesktop::start("bench", &error);
    if (!d) fail(error);
    Bench bench(std::move(d));
    GnomeDesktop& desktop = *bench.desktop;
    bench.window = desktop.launch({SPOTLUMEN_TEST_WINDOW}, "window");
    if (!bench.window || !waitUntil([&] { return bench.window->out().find("shown") != std::string::npos; }, 20s))
        fail("the test window did not show");
    // The Shell's magnifier in lens mode, the lens's zoom, off until its rounds.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"mag-factor", "2.0"}, {"lens-mode", "true"}, {"screen-position", "'top-half'"}}) {
        if (!desktop.setSetting("org.gnome.desktop.a11y.magnifier", key, value)) fail("gsettings failed");
    }
    auto magnifier = [&](bool on) {
        desktop.setSetting("org.gnome.desktop.a11y.applications", "screen-magnifier-enabled", on ? "true" : "false");
    };
    const double seconds = std::chrono::duration<double>(roundLength).count();
    int missed = 0;
    auto verdict = [&](bool met) {
        missed += !met;
        return met ? "met" : "MISSED";
    };

    // The halo on while the pointer circles, against the extension off and no program.
    if (wanted("halo")) {
        auto [haloOurs, haloOff] = bench.rounds([&](bool ours) { bench.setUp(ours, ours, ours ? keys::one : 0); },
                                                [&] { bench.circle(roundLength); });
        const double haloRatio = haloOurs.typical() / std::max(haloOff.typical(), 1e-6);
        row("GNOME Shell CPU, pointer circling at 60 Hz, halo on",
            fixed(haloOurs.typical() / seconds * 100, 1) + " % of a core vs " +
                fixed(haloOff.typical() / seconds * 100, 1) + " % = " + fixed(haloRatio) + "x",
            "<= 1.05x", verdict(haloRatio <= 1.05));
    }

    // At rest: the program running with no mode on, against the extension off and no program.
    if (wanted("rest")) {
        auto [restOurs, restOff] = bench.rounds([&](bool ours) { bench.setUp(ours, ours); },
                                                [&] { std::this_thread::sleep_for(roundLength); });
        const double restRatio = restOurs.typical() / std::max(restOff.typical(), 1e-6);
        row("GNOME Shell CPU at rest, extension on vs off",
            fixed(restOurs.typical() / seconds * 1000, 1) + " ms/s vs " + fixed(restOff.typical() / seconds * 1000, 1) +
                " ms/s = " + fixed(restRatio) + "x",
            "<= 1.01x", verdict(restRatio <= 1.01));
    }

    // Presses: 100 held 5 ms, 100 held 60 ms, 50 double clicks of 5 ms presses 60 ms apart.
    if (wanted("presses")) {
        bench.setUp(true, true, keys::one);
        struct Kind {
            const char* name;
            std::function<void(int)> make;
        };
        const Kind kinds[] = {
            {"held 5 ms", [&](int i) { desktop.click(QPoint(200 + i * 8, 400), keys::leftButton, 5ms); }},
            {"held 60 ms", [&](int i) { desktop.click(QPoint(200 + i * 8, 450), keys::leftButton, 60ms); }},
            {"double clicks",
             [&](int i) {
                 const QPoint p(200 + (i / 2) * 16, 500);
                 desktop.click(p, keys::leftButton, 5ms);
                 if (i % 2 == 0) QThread::msleep(60);
             }},
        };
        for (const Kind& kind : kinds) {
            std::unique_ptr<Process> monitor = desktop.launch(
                {"dbus-monitor", "--session", "type='signal',interface='org.spotlumen.Agent1',member='Pressed'"},
                "monitor");
            if (!monitor) fail("dbus-monitor did not start");
            QThread::msleep(500);
            for (int i = 0; i < 100; ++i) {
                kind.make(i);
                QThread::msleep(20);
            }
            waitUntil([&] { return pressesSeen(*monitor) >= 100; }, 5s);
            const int seen = pressesSeen(*monitor);
            monitor->stop();
            row(std::string("presses seen of 100 made, ") + kind.name, std::to_string(seen), "100",
                verdict(seen == 100));
        }
    }

    // The halo behind the pointer: the pointer goes round the circle of the CPU rounds a step (one
    // 60 Hz frame's travel) at a time, and after each step the next frame the Shell paints is
    // screenshot with the pointer's place in it; the halo's centre is the middle of its ring's
    // yellow, and its distance from the pointer, in steps, is how many frames it is behind.
    if (wanted("behind")) {
        bench.setUp(true, true, keys::one);
        const double step = 2 * M_PI * 200 / 120;
        double worst = 0, sum = 0;
        int samples = 0;
        desktop.move(QPoint(840, 360));  // where the circle starts
        for (int i = 1; i <= 40; ++i) {
            const double a = i * 2 * M_PI / 120;
            desktop.move(QPoint(640 + int(std::lround(200 * std::cos(a))), 360 + int(std::lround(200 * std::sin(a)))));
            QPointF pointer;
            const QImage frame = desktop.shotOfNextFrame(&pointer);
            if (frame.isNull()) fail("no screenshot of a frame");
            double sx = 0, sy = 0;
            int n = 0;
            const QPoint p = pointer.toPoint();
            for (int y = p.y() - 120; y < p.y() + 120; ++y)
                for (int x = p.x() - 120; x < p.x() + 120; ++x)
                    if (frame.rect().contains(x, y) && e2e::distance(frame.pixel(x, y), colours::haloYellow) <= 40) {
                        sx += x + 0.5;
                        sy += y + 0.5;
                        ++n;
                    }
            if (n < 40) fail("no halo near the pointer in a frame");
            const double behind = std::hypot(sx / n - pointer.x(), sy / n - pointer.y()) / step;
            worst = std::max(worst, behind);
            sum += behind;
            ++samples;
        }
        // Less than half a step is the same frame (the ring's pixels are whole pixels).
        const long frames = std::lround(worst);
        row("halo behind the pointer (frame showing a move)",
            std::to_string(frames) + " frames (worst " + fixed(worst * step, 1) + " px, mean " +
                fixed(sum / samples * step, 1) + " px, " + std::to_string(samples) + " frames, a frame's move " +
                fixed(step, 1) + " px)",
            "0 frames", verdict(frames == 0));
    }

    // The lens while the pointer circles, against the Shell's magnifier at the same zoom: CPU per
    // painted monitor, and per magnified pixel (ours 480 x 270, the Shell's lens 1280 x 360).
    if (wanted("lens")) {
        auto [lensOurs, shellLens] = bench.rounds(
            [&](bool ours) {
                if (ours) {
                    magnifier(false);
                    bench.setUp(true, true, keys::three);
                } else {
                    bench.setUp(true, false);
                    magnifier(true);
                }
            },
            [&] { bench.circle(roundLength); }, true);
        magnifier(false);
        if (!lensOurs.frames || !shellLens.frames) fail("no frames were counted");
        const double ours = lensOurs.total() / lensOurs.frames * 1000,
                     theirs = shellLens.total() / shellLens.frames * 1000;
        row("lens, GNOME Shell CPU per painted monitor",
            fixed(ours, 2) + " ms vs the Shell's magnifier " + fixed(theirs, 2) + " ms = " + fixed(ours / theirs) + "x",
            "<= 1x", verdict(ours <= theirs));
        row("  the same per magnified megapixel",
            fixed(ours / (480 * 270) * 1e6, 2) + " ms vs " + fixed(theirs / (1280 * 360) * 1e6, 2) + " ms", "", "");
        row("  frames painted (ours, the Shell's)",
            std::to_string(lensOurs.frames) + ", " + std::to_string(shellLens.frames), "", "");
    }
    bench.stopProgram();
    return missed ? 1 : 0;
}
