// The agent probe on a private libdbus connection.
#include "platform/wayland/AgentProbe.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../agents/protocol/AgentProtocol.h"
#include "platform/wayland/InstanceService.h"

namespace platform::wayland {

namespace {

// A connection from dbus_bus_get_private belongs to its caller, and libdbus wants it closed before
// the last reference is dropped, so the order of these two calls matters.
struct ConnectionCloser {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// The reply to a call with one optional string argument, or null.
Message call(DBusConnection* c, const char* service, const char* path, const char* iface, const char* method,
             const char* argument, int timeoutMs) {
    // Null when libdbus runs out of memory; the call then counts as unanswered.
    Message m(dbus_message_new_method_call(service, path, iface, method));
    if (!m) return nullptr;
    // libdbus takes the address of the string pointer, not the pointer itself. A null argument
    // sends the call with no arguments, as for "Relaunched".
    if (argument && !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    // Blocks for at most timeoutMs. An error reply and a timeout both come back as null, so
    // callers cannot tell them apart.
    Message reply(dbus_connection_send_with_reply_and_block(c, m.get(), timeoutMs, &error));
    dbus_error_free(&error);
    return reply;
}

// False stands for a false answer, no reply, and a reply whose first argument is not a boolean.
bool boolReply(const Message& reply) {
    // libdbus writes a 32-bit dbus_bool_t through the pointer, so a C++ bool would be too small
    // here.
    dbus_bool_t value = false;
    if (!reply) return false;
    DBusError error;
    dbus_error_init(&error);
    const bool ok = dbus_message_get_args(reply.get(), &error, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    return ok && value;
}

// Asks the bus daemon rather than the service itself, so the question does not start a service
// that is not running.
bool hasOwner(DBusConnection* c, const char* name) {
    return boolReply(call(c, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner", name, 2000));
}

// GNOME Shell's extension folders: the user's, then the system's.
bool gnomeExtensionInstalled(const char* uuid) {
    std::vector<std::filesystem::path> roots;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // An empty variable counts as unset. With neither XDG_DATA_HOME nor HOME, only the system
    // folders are searched.
    if (dataHome && *dataHome) {
        roots.emplace_back(dataHome);
    } else if (home && *home) {
        roots.push_back(std::filesystem::path(home) / ".local/share");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // "/a::/b" splits into "/a", "" and "/b"; the empty piece is skipped, as it would turn into a
    // path relative to the working directory.
    std::istringstream dirs(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty()) roots.emplace_back(dir);
    }
    std::error_code ignored;
    for (const auto& root : roots) {
        // The error_code overload makes a folder that cannot be examined count as not holding the
        // extension, where the other overload would throw.
        if (std::filesystem::exists(root / "gnome-shell/extensions" / uuid / "metadata.json", ignored)) return true;
    }
    return false;
}

// On GNOME the agent is an extension of the Shell, which the user enables; the Shell of GNOME 43
// and 44 on Wayland finds a newly installed extension only at the next login.
Probe probeGnome() {
    constexpr const char* uuid = "spotlumen@spotlumen.org";
    // The caller has already found the agent's name without an owner, so files on disk mean
    // installed but not running. Both results are `missing`; only the advice differs.
    if (gnomeExtensionInstalled(uuid)) {
        return {Probe::Agent::missing,
                std::string("Spotlumen's GNOME Shell extension is installed but not running: enable it with "
                            "'gnome-extensions enable ") +
                    uuid + "' (log out and in first if it was installed in this session), and start Spotlumen again."};
    }
    return {Probe::Agent::missing,
            std::string("Spotlumen needs its GNOME Shell extension on GNOME Wayland: install the "
                        "spotlumen-gnome-extension package (or 'sudo make install'), log out and in, run "
                        "'gnome-extensions enable ") +
                uuid + "' and start Spotlumen again."};
}

}  // namespace

// The checks run from the most decisive to the least: another instance, a running agent, GNOME
// Shell, then KWin. The first match returns, and the connection closes on every path.
Probe probeAgent(const std::string& installedEffect) {
    DBusError error;
    dbus_error_init(&error);
    Connection c(dbus_bus_get_private(DBUS_BUS_SESSION, &error));
    dbus_error_free(&error);
    // Without a session bus the default Probe is returned: agent `none`, no advice, not running.
    if (!c) return {};
    // libdbus ends the process by default when a bus connection is lost; a probe must not do that.
    dbus_connection_set_exit_on_disconnect(c.get(), false);
    if (hasOwner(c.get(), instanceName)) {
        Probe running;
        running.running = true;
        // The reply is ignored, but waiting for it, up to 2 seconds, keeps the connection open
        // until the other instance has answered.
        call(c.get(), instanceName, instancePath, instanceInterface, "Relaunched", nullptr, 2000);
        return running;
    }
    if (hasOwner(c.get(), spotlumen::agent::service)) return {Probe::Agent::ready, {}};
    if (hasOwner(c.get(), "org.gnome.Shell")) return probeGnome();
    if (!hasOwner(c.get(), "org.kde.KWin")) return {};
    // KWin lists its effects once, when it starts: an effect installed later loads only after a
    // new login.
    if (boolReply(call(c.get(), "org.kde.KWin", "/Effects", "org.kde.kwin.Effects", "loadEffect", "spotlumen", 5000)) &&
        hasOwner(c.get(), spotlumen::agent::service))
        return {Probe::Agent::ready, {}};
    // Reached when KWin declined the load, did not answer within 5 seconds, or agreed while the
    // agent's name still had no owner. An empty path counts as not installed.
    std::error_code ignored;
    const bool installed = !installedEffect.empty() && std::filesystem::exists(installedEffect, ignored);
    if (installed) {
        return {Probe::Agent::missing,
                "Spotlumen's KWin effect is installed but KWin has not loaded it: log out and in again, "
                "and Spotlumen will draw over every window."};
    }
    return {Probe::Agent::missing,
            "Spotlumen needs its KWin effect on Plasma Wayland: install the spotlumen-kwin-effect package "
            "(or 'sudo make install' with KWin's development files), then log out and in again."};
}

}  // namespace platform::wayland
