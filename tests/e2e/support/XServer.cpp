// Starting a private Xvfb on the display number it chooses, and ending it.
#include "support/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/x11/Xcb.h"

namespace e2e {

// Brings up an Xvfb through Process and holds it for the life of the XServer object. start() hands
// the server the write end of a pipe as descriptor 3, reads the display number from the other end
// and then proves the display with a test connection. stop() ends the server in the orderly way,
// while kill() imitates a crash and cleans up after it.
std::unique_ptr<XServer> XServer::start(const XServerOptions& options, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::unique_ptr<XServer>();
    };
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    Process::Options p;
    p.argv = {
        "Xvfb",
        "-displayfd",
        "3",
        "-noreset",
        "-nolisten",
        "tcp",
        "-screen",
        "0",
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth)};
    p.argv.insert(p.argv.end(), options.args.begin(), options.args.end());
    p.environment = options.environment.empty() ? currentEnvironment() : options.environment;
    p.logDir = options.logDir;
    p.name = options.name;
    p.passFd = fds[1];
    std::string why;
    // The parent's write end is closed straight after the start; while it stayed open, a server
    // that died would never cause an end of file on the read end.
    auto process = Process::start(std::move(p), &why);
    ::close(fds[1]);
    if (!process) {
        ::close(fds[0]);
        return fail("cannot start Xvfb: " + why);
    }
    // The number comes as one line once the server accepts connections; the pipe closes without
    // it when the server cannot start.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fds[0], POLLIN, 0};
        // The short timeout brings the loop back to its deadline check every 100 ms while nothing
        // arrives.
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buffer[32];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // The state and stderr are collected before stop(), so the message tells how the server
        // was, not how it was ended.
        std::string seen = process->describe() + "\n" + process->err();
        process->stop();
        return fail("Xvfb told no display number: " + seen);
    }
    std::unique_ptr<XServer> server(new XServer);
    // stoi stops at the newline, so "99\n" gives 99.
    server->number_ = std::stoi(number);
    server->process_ = std::move(process);
    // The server object already owns the process, so returning here ends Xvfb through the
    // destructor.
    if (!platform::x11::connectDisplay(server->display().c_str()))
        return fail("Xvfb on " + server->display() + " does not accept a connection");
    return server;
}

XServer::~XServer() { stop(); }

void XServer::stop() {
    if (process_) process_->stop();
}

void XServer::kill() {
    if (!process_ || !process_->running()) return;
    process_->signal(SIGKILL);
    process_->waitExit(std::chrono::seconds(10));
    // A killed server leaves its lock file and socket behind; remove them if they are its own.
    auto lock = "/tmp/.X" + std::to_string(number_) + "-lock";
    std::ifstream in(lock);
    long pid = 0;
    // The lock file holds its owner's pid; one with a different pid belongs to another server on
    // this number and is left alone.
    if (in >> pid && pid == process_->pid()) {
        std::error_code ignored;
        std::filesystem::remove(lock, ignored);
        std::filesystem::remove("/tmp/.X11-unix/X" + std::to_string(number_), ignored);
    }
}

}  // namespace e2e
