// Spotlumen's entry point: answers --help and --version, refuses every other argument, starts the
// Wayland or the X11 platform, names the typeface's folders, creates the application delegate and runs the event
// loop.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AppDelegate.h"
#include "platform/Font.h"
#include "platform/MainThread.h"
#include "platform/wayland/WaylandPlatform.h"
#include "platform/x11/X11Platform.h"

#ifndef SPOTLUMEN_VERSION
#define SPOTLUMEN_VERSION "unknown"
#endif
#ifndef SPOTLUMEN_FONTS_FROM_BIN
#define SPOTLUMEN_FONTS_FROM_BIN "../share/spotlumen/fonts"
#endif
#ifndef SPOTLUMEN_FONTS_INSTALLED
#define SPOTLUMEN_FONTS_INSTALLED "/usr/local/share/spotlumen/fonts"
#endif

namespace {

// Exit codes, as the manual page lists them.
constexpr int exitUsage = 2;

constexpr const char* helpText =
    "Usage: spotlumen [--help | --version]\n"
    "\n"
    "Spotlumen shows the audience where the pointer is: a halo around it on every monitor,\n"
    "a ripple and a marker at each click, a freeze mode in which clicks place numbered\n"
    "markers instead of reaching the programs below, and a zoom lens that magnifies the\n"
    "screen around the pointer. It lives in the system tray; a click on its icon opens\n"
    "the control panel.\n"
    "\n"
    "Hot keys, from any program:\n"
    "  Alt+1   halo on or off\n"
    "  Alt+2   freeze the screen, or leave freeze mode\n"
    "  Alt+3   zoom lens on or off\n"
    "  Esc     leave freeze mode or close the lens (only while one of them is on)\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "Settings are kept in $XDG_CONFIG_HOME/Spotlumen/Spotlumen.conf\n"
    "(~/.config/Spotlumen/Spotlumen.conf when XDG_CONFIG_HOME is not set).\n"
    "Environment: DISPLAY names the X display; SPOTLUMEN_FONTS names a folder with the\n"
    "typeface to use instead of the installed one.\n"
    "Exit status: 0 when quit from the panel or when Spotlumen already runs on the display,\n"
    "1 when the X display cannot be opened or is lost, 2 on a wrong command line.\n"
    "See spotlumen(1) for more.\n";

constexpr const char* versionText =
    "spotlumen " SPOTLUMEN_VERSION
    "\n"
    "Copyright (C) 2026 the Spotlumen developers.\n"
    "License GPL-3.0-or-later <https://www.gnu.org/licenses/gpl-3.0.html>: this is free software,\n"
    "you are free to change and redistribute it; there is NO WARRANTY.\n"
    "The IBM Plex Sans Thai typeface is under the SIL Open Font License 1.1.\n";

// Prints `text` on stdout; a text that could not be written all (a full disk, a closed pipe) is a
// failure, said on stderr.
int printed(const char* text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "spotlumen: cannot write to standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

enum class Request { run, help, version, usageError };

// What the command line asks for. Nothing else reaches the toolkit: an option it would take
// (-display, -style, ...) is refused here like any unknown one.
Request parse(int argc, char** argv) {
    if (argc <= 1) return Request::run;
    const std::string_view arg = argv[1];
    const bool help = arg == "--help" || arg == "-h";
    const bool version = arg == "--version" || arg == "-V";
    if ((help || version) && argc == 2) return help ? Request::help : Request::version;
    if (help || version) {
        std::fprintf(stderr, "spotlumen: %s takes no arguments, not '%s'\n", argv[1], argv[2]);
    } else if (arg.size() > 1 && arg[0] == '-') {
        std::fprintf(stderr, "spotlumen: unknown option '%s' (spotlumen --help lists the options)\n", argv[1]);
    } else {
        std::fprintf(stderr, "spotlumen: unexpected argument '%s' (spotlumen --help lists the options)\n", argv[1]);
    }
    return Request::usageError;
}

// The folders that may hold the typeface, in the order they are tried: the one SPOTLUMEN_FONTS
// names (alone, when set); else "fonts" beside the program (the build tree), the installed data
// folder found from the program's own place, and the one of the configured prefix. When none
// holds it, the system's fonts (through fontconfig) are all there is.
std::vector<std::filesystem::path> fontDirectories() {
    if (const char* dir = std::getenv("SPOTLUMEN_FONTS"); dir && *dir) return {dir};
    std::vector<std::filesystem::path> dirs;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        dirs.push_back(exe.parent_path() / "fonts");
        dirs.push_back((exe.parent_path() / SPOTLUMEN_FONTS_FROM_BIN).lexically_normal());
    }
    dirs.emplace_back(SPOTLUMEN_FONTS_INSTALLED);
    return dirs;
}

// The typeface's files are read at the first text (the panel, a hint, a marker's number): a start
// that shows the halo draws none.
void addTypeface() {
    std::vector<std::string> dirs;
    for (const std::filesystem::path& dir : fontDirectories()) dirs.push_back(dir.string());
    platform::Font::addFontsLater(std::move(dirs));
}

}  // namespace

int main(int argc, char** argv) {
    switch (parse(argc, argv)) {
        case Request::help:
            return printed(helpText);
        case Request::version:
            return printed(versionText);
        case Request::usageError:
            return exitUsage;
        case Request::run:
            break;
    }

    int toolkitArgc = 1;  // the program's name only
    std::unique_ptr<platform::Platform> platform;
    std::string notice;
    // On a Wayland desktop whose compositor runs Spotlumen's agent, the Wayland backend; else
    // X11 (through the desktop's X server for X11 programs in a Wayland session), with the line
    // that says what is missing.
    if (platform::wayland::isWaylandSession()) {
        platform::wayland::Start wayland = platform::wayland::start(toolkitArgc, argv);
        if (!wayland.platform && !wayland.fallBack) {
            if (!wayland.message.empty()) std::fprintf(stderr, "%s\n", wayland.message.c_str());
            return wayland.exitCode;
        }
        platform = std::move(wayland.platform);
        notice = wayland.message;
        // Said before anything else can fail: the way to the effect matters more than X11.
        if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
    }
    if (!platform) {
        platform::x11::Start x11 = platform::x11::start(toolkitArgc, argv, notice);
        if (!x11.platform) {
            // Without an X server the Wayland backend's word on what is missing is all there is.
            if (x11.exitCode != 0 && !notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
            if (!x11.message.empty()) std::fprintf(stderr, "%s\n", x11.message.c_str());
            return x11.exitCode;
        }
        platform = std::move(x11.platform);
    }
    platform::assertMainThread();
    addTypeface();

    auto delegate = std::make_shared<AppDelegate>(*platform);
    platform->async([delegate] { delegate->applicationDidFinishLaunching(); });
    platform->run();
    return 0;
}
