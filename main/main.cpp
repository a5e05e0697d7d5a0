// Spotlumen's entry point: starts the X11 platform, makes the typeface available, creates the
// application delegate and runs the event loop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "AppDelegate.h"
#include "platform/Font.h"
#include "platform/x11/X11Platform.h"

namespace {

// The typeface lies in "fonts" beside the program, unless SPOTLUMEN_FONTS names another folder.
std::string fontDirectory() {
    if (const char* dir = std::getenv("SPOTLUMEN_FONTS"); dir && *dir) return dir;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "fonts";
    std::string path(exe, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "fonts";
}

}  // namespace

int main(int argc, char** argv) {
    platform::x11::Start start = platform::x11::start(argc, argv);
    if (!start.platform) {
        if (!start.message.empty()) std::fprintf(stderr, "%s\n", start.message.c_str());
        return start.exitCode;
    }
    platform::assertMainThread();
    platform::Font::addFontsFrom(fontDirectory());

    auto delegate = std::make_shared<AppDelegate>(*start.platform);
    start.platform->async([delegate] { delegate->applicationDidFinishLaunching(); });
    start.platform->run();
    return 0;
}
