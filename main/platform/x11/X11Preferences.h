// The per-user preferences on X11: a QSettings file in the native format,
// $XDG_CONFIG_HOME/Spotlumen/Spotlumen.conf.
#pragma once

#include <QString>
#include <memory>

#include "platform/Preferences.h"

class QSettings;

namespace platform::x11 {

// Reads integers that were written as text; a value that is not a whole signed 64-bit number reads
// as `other`. A file that cannot be parsed reads as if it had no keys, and the file is never
// written until a setting is assigned.
class X11Preferences : public Preferences {
public:
    X11Preferences();                              // the program's own file
    explicit X11Preferences(const QString& path);  // a file of that path, in the same format
    ~X11Preferences() override;

    PreferenceValue object(const std::string& key) const override;
    void setInteger(const std::string& key, std::int64_t value) override;

    // How a stored value reads: exposed for tests.
    static PreferenceValue interpret(const QVariant& value);

private:
    std::unique_ptr<QSettings> settings_;
    bool unreadable_ = false;
};

}  // namespace platform::x11
