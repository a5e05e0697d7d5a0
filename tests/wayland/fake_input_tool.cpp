// The test desktop's mouse and keyboard from the command line, for the benchmarks and for trying
// the desktop by hand: spotlumen-fake-input RUNTIME-DIR DISPLAY COMMAND...
//   move X Y | click X Y [BUTTON] | key CODE 0|1 | chord MODIFIER CODE | sleep MS
//   circle CX CY R SECONDS HZ      (the pointer round a circle, one move every 1/HZ s)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/FakeInput.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: spotlumen-fake-input RUNTIME-DIR DISPLAY COMMAND...\n", stderr);
        return 2;
    }
    std::string why;
    auto input = wl::FakeInput::connect(argv[1], argv[2], &why);
    if (!input) {
        std::fprintf(stderr, "spotlumen-fake-input: %s\n", why.c_str());
        return 1;
    }
    auto number = [&](int i) { return i < argc ? std::atof(argv[i]) : 0.0; };
    for (int i = 3; i < argc;) {
        const std::string cmd = argv[i];
        if (cmd == "move") {
            input->move(number(i + 1), number(i + 2));
            i += 3;
        } else if (cmd == "click") {
            const bool hasButton = i + 3 < argc && std::atoi(argv[i + 3]) >= 272;
            input->click(number(i + 1), number(i + 2), hasButton ? std::atoi(argv[i + 3]) : wl::FakeInput::left);
            i += hasButton ? 4 : 3;
        } else if (cmd == "key") {
            input->key(int(number(i + 1)), number(i + 2) != 0);
            i += 3;
        } else if (cmd == "chord") {
            input->chord(int(number(i + 1)), int(number(i + 2)));
            i += 3;
        } else if (cmd == "sleep") {
            std::this_thread::sleep_for(std::chrono::microseconds(long(number(i + 1) * 1000)));
            i += 2;
        } else if (cmd == "circle") {
            const double cx = number(i + 1), cy = number(i + 2), r = number(i + 3), seconds = number(i + 4),
                         hz = number(i + 5);
            const auto start = std::chrono::steady_clock::now();
            const auto step = std::chrono::duration<double>(1.0 / hz);
            const int n = int(seconds * hz);
            for (int k = 0; k < n; ++k) {
                const double a = 2 * M_PI * k / (hz * 2);  // one turn every two seconds
                input->move(cx + r * std::cos(a), cy + r * std::sin(a));
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(step * (k + 1)));
            }
            i += 6;
        } else {
            std::fprintf(stderr, "spotlumen-fake-input: unknown command '%s'\n", cmd.c_str());
            return 2;
        }
    }
    return 0;
}
