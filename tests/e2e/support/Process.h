// Child processes of the end-to-end tests: each started with an environment of its own and its
// output in log files, known by its pid, and ended by that pid (SIGTERM, then SIGKILL).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A whole environment, name to value.
using Environment = std::map<std::string, std::string>;
// Changes to an environment: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

Environment currentEnvironment();
Environment applied(Environment base, const EnvironmentChanges& changes);

// Polls `done` until it answers true or `timeout` has passed; answers whether it did. The only
// way these tests wait: on a condition, under a deadline.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10));

class Process {
public:
    struct Options {
        std::vector<std::string> argv;  // argv[0]: a path, or a name looked up in PATH
        Environment environment;        // the child's whole environment
        std::filesystem::path logDir;   // stdout goes to <name>.out, stderr to <name>.err; empty: discarded
        std::string name;               // for logs and messages; argv[0]'s file name if empty
        int passFd = -1;                // handed to the child as its descriptor 3
    };

    // Starts the child. None, with the reason in `error`, when it cannot be started.
    static std::unique_ptr<Process> start(Options options, std::string* error);

    ~Process();  // stop()
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }

    // Whether the child still runs; reaps it once it has ended.
    bool running();
    // Waits until the child has ended; answers whether it did within `timeout`.
    bool waitExit(std::chrono::milliseconds timeout);
    // The exit status of a child that ended normally, or the signal that ended it.
    std::optional<int> exitCode() const;
    std::optional<int> termSignal() const;
    // "running", "exited with 3", "killed by signal 11 (Segmentation fault)".
    std::string describe();

    // Sends `signal` now, to this pid only.
    void signal(int signal);
    // SIGTERM, then SIGKILL after `grace`; returns once the child has been reaped.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

    // What the child has written so far.
    std::string out() const;
    std::string err() const;
    std::string output() const { return out() + err(); }
    const std::filesystem::path& outPath() const { return outPath_; }
    const std::filesystem::path& errPath() const { return errPath_; }

private:
    Process() = default;

    pid_t pid_ = -1;
    std::string name_;
    bool reaped_ = false;
    int status_ = 0;
    std::filesystem::path outPath_;
    std::filesystem::path errPath_;
};

// The first sanitizer report in a program's stderr (AddressSanitizer, LeakSanitizer,
// UndefinedBehaviorSanitizer, a runtime error), from its first line on; empty when there is none.
std::string sanitizerReport(const std::string& stderrText);

// The path of an executable named `name` in the PATH of `environment`; empty when none.
std::filesystem::path findExecutable(const std::string& name, const Environment& environment);

}  // namespace e2e
