// The per-user preferences on X11: the file $XDG_CONFIG_HOME/Spotlumen/Spotlumen.conf
// (~/.config/... without XDG_CONFIG_HOME), in QSettings' native format, read once at start and
// written on a thread of its own after each change.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Preferences.h"

namespace platform::x11 {

// What the file at the start held, as the settings saw it.
enum class SettingsFile {
    absent,       // no file (or no folder): defaults, and the first change makes one
    settings,     // a settings file, read
    notSettings,  // a regular file that is not a settings file (unparsable or far too large): read as
                  // no keys, and kept aside as <name>.bad before the first change is written
    unusable,     // not a regular file, or not readable: read as no keys, and never written over
};

// Reads integers that were written as text; a value that is not a whole signed 64-bit number reads
// as `other`. Nothing here waits on the file: it is opened without blocking and read only when it
// is a regular file of at most `maxBytes`, so a named pipe, a device or a huge file cannot hold
// the start. Changes are held in memory at once and written behind, the latest one only, on a
// writer thread: a new file beside the old, renamed over it, and only ever over a regular file (a
// symbolic link is followed to its target, which must be one). When the settings cannot be kept
// (no home, a read-only or full disk, a folder that is a file, a target that is not a regular
// file...), `onProblem` hears one line that says where and why; the change lasts until the
// program ends.
class X11Preferences : public Preferences {
public:
    static constexpr qint64 maxBytes = 64 * 1024;

    X11Preferences();                              // the program's own file
    explicit X11Preferences(const QString& path);  // a file of that path, in the same format
    // Waits for the write in flight, if any, for at most a second.
    ~X11Preferences() override;

    PreferenceValue object(const std::string& key) const override;
    void setInteger(const std::string& key, std::int64_t value) override;

    // Told on the main thread, once for each distinct line, of a file that cannot be read or
    // written, and of a file kept aside. Lines found while reading at start are told when this
    // is set.
    void onProblem(std::function<void(const std::string& line)> problem);
    // Waits (for tests and for the end) until every change handed to the writer is on disk or has
    // failed; false after `timeoutMs`.
    bool flush(int timeoutMs) const;

    // The file, empty when there is none to be had (neither XDG_CONFIG_HOME nor HOME is set).
    const QString& path() const { return path_; }
    SettingsFile found() const { return found_; }

    // How a stored value reads: exposed for tests.
    static PreferenceValue interpret(const QVariant& value);
    // The program's own file's path from the environment; empty without one.
    static QString defaultPath();

    struct Writer;

private:
    void read();
    void tell(const std::string& line);

    QString path_;
    QMap<QString, QVariant> values_;  // every key of the file, then as changed
    SettingsFile found_ = SettingsFile::absent;
    std::vector<std::string> told_;    // the lines said so far
    std::vector<std::string> untold_;  // said before anyone listened
    std::function<void(const std::string&)> problem_;
    std::shared_ptr<Writer> writer_;
};

}  // namespace platform::x11
