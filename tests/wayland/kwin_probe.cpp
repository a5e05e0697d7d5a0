// Looks at the Plasma Wayland test desktop from outside for the benchmarks: KWin's own screenshots
// (org.kde.KWin.ScreenShot2) and the pointer moved through fake input.
//   spotlumen-kwin-probe RUNTIME-DIR DISPLAY COMMAND...
//     clocks                        the wall clock and the monotonic clock, in seconds, read together
//     shot FILE.png                 the whole workspace as KWin composes it, without the cursor
//     halo X Y SECONDS              waits until the halo's ring is around X,Y; exit 1 if it never is
//     jumps N [DIR]                 N jumps of the pointer between places far apart on both outputs,
//                                   one screenshot right after each: prints "N HITS STALE" (halo at
//                                   the new place / still at the old one) and keeps in DIR the
//                                   screenshots of jumps that missed
// The pointer's motion is handled by KWin before the screenshot is asked for: fake input's
// requests are answered (a Wayland round trip) only once KWin has processed them.
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QImage>
#include <QVariantMap>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/FakeInput.h"
#include "support/KWinDesktop.h"

namespace {

// One screenshot of the workspace through KWin's ScreenShot2; null when KWin refuses it.
QImage screenshot() {
    QString why;
    const QImage shot = wl::captureWorkspace(QDBusConnection::sessionBus(), &why);
    if (shot.isNull()) std::fprintf(stderr, "spotlumen-kwin-probe: no screenshot: %s\n", qPrintable(why));
    return shot;
}

// The halo's ring colour at its default style, with room for its antialiased edge.
bool isHaloRing(QRgb c) {
    return std::abs(qRed(c) - 255) <= 45 && std::abs(qGreen(c) - 214) <= 45 && std::abs(qBlue(c) - 26) <= 45;
}

int count(const QImage& image, const QRect& area) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) n += isHaloRing(line[x]) ? 1 : 0;
    }
    return n;
}

// The halo's ring around `c`: yellow on the ring's radius (34 px), none in its middle.
bool haloAround(const QImage& s, QPoint c) {
    return count(s, QRect(c.x() - 40, c.y() - 40, 81, 81)) > 150 && count(s, QRect(c.x() - 8, c.y() - 8, 17, 17)) == 0;
}

int usage() {
    std::fputs(
        "usage: spotlumen-kwin-probe RUNTIME-DIR DISPLAY clocks | shot FILE | halo X Y SECONDS | jumps N [DIR]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[3]) == "clocks") {
        timespec wall{}, mono{};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        ::clock_gettime(CLOCK_MONOTONIC, &mono);
        std::printf("%lld.%09ld %lld.%09ld\n", (long long)wall.tv_sec, wall.tv_nsec, (long long)mono.tv_sec,
                    mono.tv_nsec);
        return 0;
    }
    if (argc < 5) return usage();
    QCoreApplication app(argc, argv);
    const std::string command = argv[3];
    if (command == "shot") {
        const QImage shot = screenshot();
        return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[4])) ? 0 : 1;
    }
    if (command == "halo" && argc >= 7) {
        const QPoint at(std::atoi(argv[4]), std::atoi(argv[5]));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(argv[6]));
        do {
            if (haloAround(screenshot(), at)) return 0;
        } while (std::chrono::steady_clock::now() < deadline);
        return 1;
    }
    if (command == "jumps") {
        std::string why;
        auto input = wl::FakeInput::connect(argv[1], argv[2], &why);
        if (!input) {
            std::fprintf(stderr, "spotlumen-kwin-probe: %s\n", why.c_str());
            return 1;
        }
        // Places at least 200 px apart, on both outputs (0..1279 and 1280..2559), visited in turn.
        const QPoint places[] = {{300, 200},  {900, 500}, {1600, 250}, {2200, 560}, {640, 600},
                                 {1900, 150}, {200, 480}, {1100, 150}, {2400, 360}, {1450, 600}};
        const int n = std::atoi(argv[4]);
        const QString keep = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
        int hits = 0, stale = 0;
        QPoint from = places[std::size(places) - 1];
        input->move(from.x(), from.y());
        for (int i = 0; i < n; ++i) {
            const QPoint to = places[i % std::size(places)];
            input->move(to.x(), to.y());  // returns once KWin has handled the motion
            const QImage shot = screenshot();
            const bool hit = haloAround(shot, to), old = haloAround(shot, from);
            hits += hit ? 1 : 0;
            stale += old ? 1 : 0;
            if ((!hit || old) && !keep.isEmpty()) shot.save(keep + QStringLiteral("/jump-%1.png").arg(i));
            from = to;
        }
        std::printf("%d %d %d\n", n, hits, stale);
        return 0;
    }
    return usage();
}
