// A Plasma Wayland test desktop: a private session bus and a headless KWin (two virtual outputs,
// no lock screen, rendering with llvmpipe) that loads the effect from the build tree, with fake
// input for the mouse and keyboard, KWin's own workspace screenshots, and the programs of a test
// started in its environment. Each desktop lives in a folder of its own and ends every process
// it started.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QVariantList>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/FakeInput.h"
#include "support/Process.h"

class QDBusConnection;

namespace wl {

class KWinDesktop {
public:
    struct Options {
        int outputs = 2;
        int width = 1280, height = 720;
        std::string name = "kwin";  // for the folder and logs
        bool effect = true;         // false: KWin cannot find Spotlumen's effect
    };

    // Whether this machine can run the desktop; the reason when not.
    static bool available(std::string* why);
    static std::unique_ptr<KWinDesktop> start(const Options& options, std::string* error);
    ~KWinDesktop();
    KWinDesktop(const KWinDesktop&) = delete;
    KWinDesktop& operator=(const KWinDesktop&) = delete;

    // The environment of a program on this desktop: its Wayland display, its bus, its own home
    // and configuration folders.
    const e2e::Environment& environment() const { return environment_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path configHome() const { return folder_ / "home" / ".config"; }

    // Starts a program on the desktop, its output in the desktop's folder.
    std::unique_ptr<e2e::Process> launch(const std::string& name, std::vector<std::string> argv,
                                         const e2e::EnvironmentChanges& changes = {});
    // Spotlumen from the build tree.
    std::unique_ptr<e2e::Process> launchSpotlumen(const e2e::EnvironmentChanges& changes = {});

    FakeInput& input() { return *input_; }
    // The whole workspace as KWin paints it (logical pixels; outputs side by side), or a null
    // image on failure.
    QImage screenshot();
    // Takes screenshots until `ok` holds for one (answers it), or until `timeoutMs` (answers
    // the last, and false through `held`).
    QImage waitForScreen(const std::function<bool(const QImage&)>& ok, int timeoutMs, bool* held);
    // Keeps `image` in the folder of failed tests' screenshots, and says where.
    std::string keep(const QImage& image, const std::string& name) const;
    // Whether `name` has an owner on the desktop's bus.
    bool hasBusName(const std::string& name);
    // A blocking call on the desktop's bus; false on an error.
    bool call(const std::string& service, const std::string& path, const std::string& interface,
              const std::string& method, const QVariantList& arguments = {});
    bool kwinRunning();
    // The test's own connection to the desktop's bus.
    QDBusConnection connection() const;

private:
    KWinDesktop() = default;
    QDBusConnection bus() const;

    std::filesystem::path folder_;
    std::string busAddress_;
    std::string busName_;  // of the test's own connection
    e2e::Environment environment_;
    std::unique_ptr<e2e::Process> dbus_;
    std::unique_ptr<e2e::Process> kwin_;
    std::unique_ptr<FakeInput> input_;
};

// The whole workspace as KWin paints it, through its ScreenShot2 on `bus`: logical pixels, the
// outputs side by side; null when KWin refuses (the reason in `error`).
QImage captureWorkspace(const QDBusConnection& bus, QString* error = nullptr);

// Lets the test's own bus objects (a tray host) answer what has come for them.
void pumpEvents();

// Pixels: colour distance and counting.
bool near(QRgb a, QColor b, int tolerance = 40);
int count(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& match);

}  // namespace wl
