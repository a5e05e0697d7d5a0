// A private Xvfb for tests and benchmarks: the server picks a free display number itself
// (-displayfd) and writes it once it accepts connections, so parallel runs never race for a number
// and nothing is polled. Needs no test framework: benchmarks use it too.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"

namespace e2e {

struct XServerOptions {
    int width = 1024;
    int height = 768;
    int depth = 24;                 // 16, 24 or 30
    std::vector<std::string> args;  // more arguments: {"+extension", "RANDR", "-extension", "MIT-SHM"}
    Environment environment;        // the server's environment; empty: this process's
    std::filesystem::path logDir;   // Xvfb.out and Xvfb.err go here; empty: discarded
    std::string name = "Xvfb";      // of the process, for its logs and messages
};

class XServer {
public:
    // Starts the server and waits (at most 20 s) until it has told its display number and a
    // client can connect. None, with the reason in `error`, when it does not come up.
    static std::unique_ptr<XServer> start(const XServerOptions& options, std::string* error);

    ~XServer();  // stop()
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    int number() const { return number_; }
    std::string display() const { return ":" + std::to_string(number_); }
    Process& process() { return *process_; }

    // SIGTERM, then SIGKILL.
    void stop();
    // SIGKILL at once, as when the server crashes; removes the lock file and socket it leaves.
    void kill();

private:
    XServer() = default;
    std::unique_ptr<Process> process_;
    int number_ = -1;
};

}  // namespace e2e
