// The login item of the desktops that follow the XDG autostart rules: an entry named after the
// program's id in the user's autostart folder ($XDG_CONFIG_HOME/autostart), which overrides one of
// the same name in the system's ($XDG_CONFIG_DIRS/autostart, /etc/xdg/autostart by default). The
// user's entry starts the program by its full path and names that path as its TryExec, so that an
// entry left behind once the program is removed starts nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/LoginItem.h"

namespace platform {

class XdgAutostart : public LoginItem {
public:
    // `program` is the full path the entry starts; `userConfig` the user's configuration folder
    // and `systemConfig` the system's, in the order the desktop reads them.
    XdgAutostart(std::string appId, std::filesystem::path program, std::filesystem::path userConfig,
                 std::vector<std::filesystem::path> systemConfig);
    // For the user who runs this process, from XDG_CONFIG_HOME (else ~/.config) and XDG_CONFIG_DIRS
    // (else /etc/xdg), for the program this process runs.
    static std::unique_ptr<XdgAutostart> forThisUser(std::string appId);

    // On when the user's entry starts the program, or, without one, the system's first entry does.
    bool enabled() const override;
    // On: the user's entry, written whole (through a file beside it, renamed). Off: the user's
    // entry goes, or, where a system entry would still start the program, becomes one that hides
    // it (Hidden=true).
    bool setEnabled(bool on) override;

    std::filesystem::path userEntry() const;
    // The text of the user's entry that starts the program.
    std::string entryText() const;

private:
    // The first system entry of that name, or an empty path.
    std::filesystem::path systemEntry() const;
    bool writeEntry(const std::string& text) const;

    std::string appId_;
    std::filesystem::path program_;
    std::filesystem::path userConfig_;
    std::vector<std::filesystem::path> systemConfig_;
};

// Whether the desktop entry in `text` starts something: not Hidden, not switched off for GNOME,
// and its TryExec, when it has one, names a program that exists (a bare name is looked up in PATH).
bool autostartEntryRuns(const std::string& text);

}  // namespace platform
