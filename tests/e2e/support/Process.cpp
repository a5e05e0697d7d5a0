// Starting, watching and ending the child processes of the end-to-end tests.
#include "support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Runs child processes from fork to reaping and reads back what they wrote. Process::start()
// resolves the command, opens the output files and forks; after that pid_, reaped_ and status_
// hold the child's state. running() polls the child and records its end, and the waiting,
// signalling and stopping methods go through it. exitCode() and termSignal() only read that
// record, so they answer nothing until a poll or a stop has noticed the end. Output goes to files
// rather than pipes, so a child cannot block on output nobody has read yet.
extern char** environ;

namespace e2e {

Environment currentEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Only the first '=' separates, so "A=b=c" gives A the value "b=c"; an entry without one
        // is dropped.
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

Environment applied(Environment base, const EnvironmentChanges& changes) {
    for (const auto& [name, value] : changes) {
        if (value)
            base[name] = *value;
        else
            base.erase(name);
    }
    return base;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition comes before the deadline, so it is checked at least once even with a zero
        // timeout, and once more after the last sleep.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

std::filesystem::path findExecutable(const std::string& name, const Environment& environment) {
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? std::filesystem::path(name) : std::filesystem::path();
    auto path = environment.find("PATH");
    // This is the PATH the child will get, not the one of the test process; the fixed list serves
    // only when the variable is absent.
    std::string dirs = path != environment.end() ? path->second : "/usr/local/bin:/usr/bin:/bin";
    std::stringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / name;
        // X_OK also succeeds on a directory that may be searched, hence the second check.
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
    }
    return {};
}

// Failures up to the fork return null with a reason. A failing execve shows only later, as exit
// code 127, because the child is a separate process by then.
std::unique_ptr<Process> Process::start(Options options, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::unique_ptr<Process>();
    };
    if (options.argv.empty()) return fail("no command");
    auto path = findExecutable(options.argv[0], options.environment);
    if (path.empty()) return fail("cannot find the executable " + options.argv[0]);
    std::string name = options.name.empty() ? std::filesystem::path(options.argv[0]).filename().string() : options.name;

    std::unique_ptr<Process> process(new Process);
    process->name_ = name;
    if (!options.logDir.empty()) {
        std::filesystem::create_directories(options.logDir);
        process->outPath_ = options.logDir / (name + ".out");
        process->errPath_ = options.logDir / (name + ".err");
    } else {
        process->outPath_ = process->errPath_ = "/dev/null";
    }

    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Log files are created or emptied here, so a later child with the same name and logDir
    // overwrites the earlier one's output.
    const int logFlags = O_WRONLY | O_CLOEXEC | (options.logDir.empty() ? 0 : O_CREAT | O_TRUNC);
    int out = ::open(process->outPath_.c_str(), logFlags, 0644);
    int err = ::open(process->errPath_.c_str(), logFlags, 0644);
    if (in < 0 || out < 0 || err < 0) {
        for (int fd : {in, out, err})
            if (fd >= 0) ::close(fd);
        return fail("cannot open the log files in " + options.logDir.string());
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : options.environment) envStrings.push_back(k + "=" + v);
    // argv and envp hold pointers into options.argv and envStrings, so both must be complete
    // before this point and stay unchanged until the fork: growing a vector could move its
    // strings.
    std::vector<char*> argv;
    for (auto& a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string file = path.string();
    pid_t parent = ::getpid();
    int passFd = options.passFd;

    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(in), ::close(out), ::close(err);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The child ends with the test process, even when that one is killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        // A signal mask and ignored signals survive execve. Without this reset, a SIGTERM blocked
        // in the test process would stay blocked in the child, and stop() would have to wait for
        // its SIGKILL.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The standard descriptors are already in place, so slot 3 may be overwritten even if one
        // of the files opened above sits there. dup2 clears close-on-exec on the copy, but does
        // nothing when both numbers are 3, so the flag is then cleared by hand.
        if (passFd >= 0) {
            if (passFd == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(passFd, 3);
        }
        ::execve(file.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in), ::close(out), ::close(err);
    process->pid_ = pid;
    return process;
}

Process::~Process() { stop(); }

bool Process::running() {
    // Once reaped, the pid may be given to an unrelated process, so it must not be waited for or
    // signalled again.
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    if (r < 0 && errno == ECHILD) {  // somebody else reaped it: it has ended all the same
        reaped_ = true;
        status_ = 0;
        return false;
    }
    return true;
}

bool Process::waitExit(std::chrono::milliseconds timeout) {
    return waitUntil([this] { return !running(); }, timeout, std::chrono::milliseconds(5));
}

std::optional<int> Process::exitCode() const {
    if (!reaped_ || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

std::optional<int> Process::termSignal() const {
    if (!reaped_ || !WIFSIGNALED(status_)) return std::nullopt;
    return WTERMSIG(status_);
}

std::string Process::describe() {
    // Comes first because running() records the status that the next two calls read.
    if (running()) return name_ + " (pid " + std::to_string(pid_) + ") is running";
    if (auto code = exitCode()) return name_ + " exited with " + std::to_string(*code);
    if (auto sig = termSignal())
        return name_ + " was killed by signal " + std::to_string(*sig) + " (" + ::strsignal(*sig) + ")";
    return name_ + " has ended";
}

void Process::signal(int sig) {
    // A child that has not been reaped keeps its pid, so after this check the signal cannot reach
    // another process.
    if (running()) ::kill(pid_, sig);
}

// Does nothing for a child that never started or has already ended, so the destructor may call it
// after an explicit stop().
void Process::stop(std::chrono::milliseconds grace) {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (waitExit(grace)) return;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait blocks without a deadline.
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
    reaped_ = true;
}

std::string sanitizerReport(const std::string& text) {
    static const char* const kMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                         "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer"};
    size_t first = std::string::npos;
    // npos is the largest size_t, so the minimum skips marks that are absent and keeps the
    // earliest one found.
    for (const char* mark : kMarks) first = std::min(first, text.find(mark));
    if (first == std::string::npos) return {};
    // Goes back to the start of the mark's line to keep its prefix: in "ok\n==7==ERROR:
    // AddressSanitizer" the mark is at 8, the newline at 2, and the report starts at 3.
    size_t line = text.rfind('\n', first);
    return text.substr(line == std::string::npos ? 0 : line + 1);
}

// Reads the file afresh on each call; one that cannot be opened gives an empty string.
static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Process::out() const { return readFile(outPath_); }
std::string Process::err() const { return readFile(errPath_); }

}  // namespace e2e
