// The XDG autostart entry: reading whether one starts the program, and writing or removing the
// user's.
#include "platform/XdgAutostart.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

// Read in binary, so line ends arrive untouched and entryValue strips a trailing '\r' itself. A
// file that cannot be opened yields an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of `key` in the [Desktop Entry] group, or nothing.
bool entryValue(const std::string& text, const std::string& key, std::string& value) {
    // The first match in the group wins and later duplicates are ignored. `value` is written only
    // when the answer is true, so a caller may reuse one string for several keys.
    std::istringstream lines(text);
    bool inGroup = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Every group header sets this afresh, so keys of a later group such as an action's
            // are not taken for the entry's own.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup || line.compare(0, key.size(), key) != 0) continue;
        std::size_t at = key.size();
        while (at < line.size() && line[at] == ' ') ++at;
        // The prefix test alone would accept longer keys. Requiring '=' after optional spaces
        // makes "Hidden = true" match Hidden with value "true", while "HiddenX=true" stops at 'X'
        // and is passed over.
        if (at >= line.size() || line[at] != '=') continue;
        ++at;
        while (at < line.size() && line[at] == ' ') ++at;
        value = line.substr(at);
        return true;
    }
    return false;
}

bool executable(const std::filesystem::path& path) { return ::access(path.c_str(), X_OK) == 0; }

bool inPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to three usual folders; one that is set but empty finds nothing.
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && executable(std::filesystem::path(dir) / name)) return true;
    }
    return false;
}

// A string value of a desktop entry: backslashes doubled, line breaks and tabs escaped.
std::string escapeString(const std::string& s) {
    std::string out;
    for (char c : s) {
        // The backslash must be escaped too, or a literal backslash followed by 'n' in the text
        // would read back as a line break.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// The program's path as one argument of Exec: bare when it has only plain characters, else in
// double quotes with ", `, $ and \ escaped; a % is doubled either way.
std::string execArgument(const std::string& path) {
    bool plain = !path.empty();
    for (char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '.' || c == '_' || c == '-' || c == '+' || c == '%';
        // One character outside the list forces quotes around the whole path. '%' counts as plain
        // because doubling alone protects it, and an empty path is quoted so that it still forms
        // an argument.
        plain = plain && ok;
    }
    std::string out;
    if (plain) {
        for (char c : path) out += c == '%' ? std::string("%%") : std::string(1, c);
        return out;
    }
    out = "\"";
    // For example, /opt/my app/50% becomes "/opt/my app/50%%", quotes included.
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return out + "\"";
}

}  // namespace

bool autostartEntryRuns(const std::string& text) {
    std::string value;
    // Each key can veto on its own, and only the exact lowercase words count. A missing key vetoes
    // nothing, so text with none of the three keys answers true.
    if (entryValue(text, "Hidden", value) && value == "true") return false;
    if (entryValue(text, "X-GNOME-Autostart-enabled", value) && value == "false") return false;
    if (entryValue(text, "TryExec", value) && !value.empty()) {
        // A value with a slash is tested as a path as it stands; a bare name goes through the PATH
        // folders.
        return value.find('/') == std::string::npos ? inPath(value) : executable(value);
    }
    return true;
}

XdgAutostart::XdgAutostart(std::string appId, std::filesystem::path program, std::filesystem::path userConfig,
                           std::vector<std::filesystem::path> systemConfig)
    : appId_(std::move(appId)),
      program_(std::move(program)),
      userConfig_(std::move(userConfig)),
      systemConfig_(std::move(systemConfig)) {}

std::unique_ptr<XdgAutostart> XdgAutostart::forThisUser(std::string appId) {
    std::filesystem::path user;
    // A relative XDG_CONFIG_HOME is ignored as if unset, and HOME is tried instead.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        user = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        user = std::filesystem::path(home) / ".config";
    }
    std::vector<std::filesystem::path> system;
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    // Unset and empty both mean /etc/xdg. Relative folders in the list are dropped below, and the
    // order is kept because systemEntry takes the first hit.
    std::istringstream list(dirs && *dirs ? dirs : "/etc/xdg");
    for (std::string dir; std::getline(list, dir, ':');) {
        if (!dir.empty() && dir.front() == '/') system.emplace_back(dir);
    }
    std::error_code error;
    // On Linux this link names the running executable by its full path, however the program was
    // started.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Null when the program's path or the user's folder is unknown; callers must check before use.
    if (error || user.empty()) return nullptr;
    return std::make_unique<XdgAutostart>(std::move(appId), std::move(program), std::move(user), std::move(system));
}

std::filesystem::path XdgAutostart::userEntry() const { return userConfig_ / "autostart" / (appId_ + ".desktop"); }

std::filesystem::path XdgAutostart::systemEntry() const {
    // The first folder holding the entry decides, even if that entry turns out to start nothing;
    // later ones are not consulted. A folder that cannot be examined counts as having none.
    for (const std::filesystem::path& dir : systemConfig_) {
        std::error_code error;
        const std::filesystem::path entry = dir / "autostart" / (appId_ + ".desktop");
        if (std::filesystem::is_regular_file(entry, error)) return entry;
    }
    return {};
}

// Exec needs two layers of escaping, the argument's quoting first and the string's second:
// /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b" in the file. TryExec is a plain string, not a
// command line, so it gets only the second layer.
std::string XdgAutostart::entryText() const {
    const std::string path = program_.string();
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Spotlumen\n"
           "Comment=Show the audience where the pointer is\n"
           "Exec=" +
           escapeString(execArgument(path)) + "\nTryExec=" + escapeString(path) + "\nIcon=" + appId_ +
           "\n"
           "Terminal=false\n"
           "StartupNotify=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool XdgAutostart::enabled() const {
    std::error_code error;
    const std::filesystem::path user = userEntry();
    // An existing user entry settles the answer alone, also when it says no; that is how the
    // Hidden entry written by setEnabled overrides a system one.
    if (std::filesystem::exists(user, error)) return autostartEntryRuns(readFile(user));
    const std::filesystem::path system = systemEntry();
    return !system.empty() && autostartEntryRuns(readFile(system));
}

bool XdgAutostart::writeEntry(const std::string& text) const {
    const std::filesystem::path entry = userEntry();
    std::error_code error;
    std::filesystem::create_directories(entry.parent_path(), error);
    if (error) return false;
    // Beside the target, so that the rename stays within one file system and readers see either
    // the old entry or the whole new one.
    const std::filesystem::path part = entry.string() + ".new";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Forces buffered text out, so that a full disk shows in the stream's state before the
        // test. The enclosing block then closes the file before it is renamed.
        out.flush();
        if (!out) {
            std::filesystem::remove(part, error);
            return false;
        }
    }
    std::filesystem::rename(part, entry, error);
    if (!error) return true;
    std::filesystem::remove(part, error);
    return false;
}

bool XdgAutostart::setEnabled(bool on) {
    if (on) return writeEntry(entryText());
    const std::filesystem::path system = systemEntry();
    // Deleting the user's entry here would let the system's take effect again, so a hiding entry
    // is written in its place.
    if (!system.empty() && autostartEntryRuns(readFile(system))) {
        return writeEntry("[Desktop Entry]\nType=Application\nName=Spotlumen\nHidden=true\n");
    }
    std::error_code error;
    // A missing file is no error to remove, so switching off twice succeeds both times.
    std::filesystem::remove(userEntry(), error);
    return !error;
}

}  // namespace platform
