// Preferences in a QSettings file: read at start without ever blocking, held in memory, and written
// behind on a thread of their own, only over a regular file, with a clear line when they cannot be.
#include "platform/x11/X11Preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/MainThread.h"
#include "platform/x11/TimerService.h"

namespace platform::x11 {

namespace {

std::string errorText(int error) { return std::strerror(error); }

// What a file is, in a few words.
std::string kindOf(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

std::string cannotKeep(const QString& path, const std::string& why) {
    return "Spotlumen: settings cannot be kept in " + path.toStdString() + ": " + why +
           "; changes last until Spotlumen ends.";
}

constexpr const char* noHome =
    "Spotlumen: settings cannot be kept: neither XDG_CONFIG_HOME nor HOME is set; changes last until Spotlumen ends.";

// Where the file at `path` may be written: the path itself, or the regular file a symbolic link
// leads to. A line that says why not otherwise. `exists` tells whether that file is there.
struct Target {
    QByteArray file;
    bool exists = false;
    mode_t mode = 0644;
    std::string problem;
};

Target targetOf(const QString& path) {
    Target t;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        // A folder on the way that is a file is told by the folders' check; anything else here.
        if (errno == ENOENT || errno == ENOTDIR) {
            t.file = name;
            return t;
        }
        t.problem = cannotKeep(path, errorText(errno));
        return t;
    }
    if (S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(name.constData(), resolved)) {
            t.problem = cannotKeep(path, "it is a symbolic link that leads nowhere (" + errorText(errno) + ")");
            return t;
        }
        struct stat target {};
        if (::stat(resolved, &target) != 0) {
            t.problem = cannotKeep(path, errorText(errno));
            return t;
        }
        if (!S_ISREG(target.st_mode)) {
            t.problem = cannotKeep(path, "it links to " + kindOf(target.st_mode) + ", not to a regular file");
            return t;
        }
        t.file = resolved;
        t.exists = true;
        t.mode = target.st_mode & 07777;
        return t;
    }
    if (!S_ISREG(st.st_mode)) {
        t.problem = cannotKeep(path, "it is " + kindOf(st.st_mode) + ", not a regular file");
        return t;
    }
    t.file = name;
    t.exists = true;
    t.mode = st.st_mode & 07777;
    return t;
}

// Makes the folders down to `file`'s; a line that says why not otherwise.
std::string makeFolders(const QString& path, const QByteArray& file) {
    const int slash = file.lastIndexOf('/');
    if (slash <= 0) return {};
    const QByteArray folder = file.left(slash);
    for (int at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const QByteArray prefix = folder.left(at);
        struct stat st {};
        if (::stat(prefix.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return cannotKeep(path, "the folder " + prefix.toStdString() + " is " + kindOf(st.st_mode));
            continue;
        }
        if (errno != ENOENT) return cannotKeep(path, errorText(errno));
        if (::mkdir(prefix.constData(), 0755) != 0 && errno != EEXIST)
            return cannotKeep(path, "the folder " + prefix.toStdString() + " cannot be made: " + errorText(errno));
    }
    return {};
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// The settings as the file's text, through QSettings in a scratch folder of the writer's; without
// one, the program's own keys (whole numbers) as plain lines.
QByteArray textOf(const QMap<QString, QVariant>& values, std::unique_ptr<QTemporaryDir>& scratch) {
    if (!scratch) scratch = std::make_unique<QTemporaryDir>();
    if (scratch->isValid()) {
        const QString file = scratch->filePath("settings.conf");
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.clear();
            for (auto it = values.begin(); it != values.end(); ++it) settings.setValue(it.key(), it.value());
            settings.sync();
        }
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) return f.readAll();
    }
    QByteArray text = "[General]\n";
    for (auto it = values.begin(); it != values.end(); ++it) {
        const PreferenceValue v = X11Preferences::interpret(it.value());
        if (v.kind == PreferenceValue::Kind::integer && !it.key().contains('/'))
            text += it.key().toUtf8() + '=' + QByteArray::number(qlonglong(v.integer)) + '\n';
    }
    return text;
}

}  // namespace

// The writer: the latest settings waiting to be written, and a thread that writes them.
struct X11Preferences::Writer {
    QString path;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<QMap<QString, QVariant>> pending;
    bool busy = false;
    bool stopping = false;
    bool keepAside = false;  // the file is not a settings file: kept aside before the first write
    // Tells the preferences of a line, on the main thread; does nothing once they are gone.
    std::shared_ptr<X11Preferences*> owner;
    std::thread thread;

    void submit(QMap<QString, QVariant> values) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending = std::move(values);  // an older one that waits is passed over
        }
        changed.notify_all();
    }

    void run() {
        std::unique_ptr<QTemporaryDir> scratch;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return pending || stopping; });
            if (!pending) return;
            QMap<QString, QVariant> values = std::move(*pending);
            pending.reset();
            busy = true;
            const bool aside = keepAside;
            lock.unlock();
            bool keptAside = false;
            const std::vector<std::string> lines = write(textOf(values, scratch), aside, keptAside);
            for (const std::string& line : lines) {
                postToMain([owner = owner, line] {
                    if (*owner) (*owner)->tell(line);
                });
            }
            lock.lock();
            if (keptAside) keepAside = false;
            busy = false;
            changed.notify_all();
        }
    }

    // Writes `text` to the settings file: beside it first, then renamed over it, so that the file
    // is always whole. The lines to tell: a file kept aside, a reason it cannot be written.
    std::vector<std::string> write(const QByteArray& text, bool aside, bool& keptAside) const {
        if (path.isEmpty()) return {noHome};
        Target target = targetOf(path);
        if (!target.problem.empty()) return {target.problem};
        if (std::string problem = makeFolders(path, target.file); !problem.empty()) return {problem};
        std::vector<std::string> lines;
        if (aside && target.exists) {
            QByteArray bad = target.file + ".bad";
            for (int n = 2; ::access(bad.constData(), F_OK) == 0 && n < 1000; ++n)
                bad = target.file + ".bad." + QByteArray::number(n);
            if (::rename(target.file.constData(), bad.constData()) != 0)
                return {cannotKeep(path, "it holds no settings and cannot be kept aside: " + errorText(errno))};
            keptAside = true;
            target.exists = false;
            lines.push_back("Spotlumen: " + path.toStdString() + " held no settings; it is kept as " +
                            bad.toStdString() + ", and a new one is written.");
        }
        QByteArray temporary = target.file + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) {
            lines.push_back(cannotKeep(path, errorText(errno)));
            return lines;
        }
        ::fchmod(fd, target.exists ? target.mode : 0644);
        const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
        const int writeError = errno;
        ::close(fd);
        if (!written || ::rename(temporary.constData(), target.file.constData()) != 0) {
            const int error = written ? errno : writeError;
            ::unlink(temporary.constData());
            lines.push_back(cannotKeep(path, errorText(error)));
        }
        return lines;
    }
};

QString X11Preferences::defaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    QString folder;
    if (config && config[0] == '/') {
        folder = QFile::decodeName(config);
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        folder = QFile::decodeName(home) + "/.config";
    } else {
        return {};
    }
    return folder + "/Spotlumen/Spotlumen.conf";
}

X11Preferences::X11Preferences() : X11Preferences(defaultPath()) {}

X11Preferences::X11Preferences(const QString& path) : path_(path), writer_(std::make_shared<Writer>()) {
    read();
    writer_->path = path_;
    writer_->keepAside = found_ == SettingsFile::notSettings;
    writer_->owner = std::make_shared<X11Preferences*>(this);
    writer_->thread = std::thread([writer = writer_] { writer->run(); });
}

X11Preferences::~X11Preferences() {
    const bool idle = flush(1000);
    *writer_->owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(writer_->mutex);
        writer_->stopping = true;
    }
    writer_->changed.notify_all();
    // A write that hangs (a file system that does not answer) is left to end with the process.
    if (idle) {
        writer_->thread.join();
    } else {
        writer_->thread.detach();
    }
}

void X11Preferences::read() {
    if (path_.isEmpty()) {
        found_ = SettingsFile::unusable;
        tell(noHome);
        return;
    }
    const Target target = targetOf(path_);
    if (!target.problem.empty()) {
        found_ = SettingsFile::unusable;
        tell(target.problem);
        return;
    }
    if (!target.exists) return;
    // Opened without blocking and checked again once open: what the path names may have changed.
    const int fd = ::open(target.file.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        found_ = SettingsFile::notSettings;
        tell("Spotlumen: settings cannot be read from " + path_.toStdString() + ": " + errorText(errno) +
             "; they start from the defaults.");
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        found_ = SettingsFile::unusable;
        tell(cannotKeep(path_, "it is " + kindOf(st.st_mode) + ", not a regular file"));
        return;
    }
    QByteArray bytes;
    bool whole = st.st_size <= maxBytes;
    if (whole) {
        bytes.resize(qsizetype(maxBytes) + 1);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, std::size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        whole = got <= maxBytes;
        bytes.truncate(got);
    }
    ::close(fd);
    if (!whole) {
        found_ = SettingsFile::notSettings;
        return;
    }
    // QSettings reads a copy: the file itself is never opened by a reader that could block.
    QTemporaryFile copy;
    QString readFrom = QFile::decodeName(target.file);
    if (copy.open() && copy.write(bytes) == bytes.size() && copy.flush()) readFrom = copy.fileName();
    QSettings settings(readFrom, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        found_ = SettingsFile::notSettings;
        return;
    }
    for (const QString& key : settings.allKeys()) values_.insert(key, settings.value(key));
    found_ = SettingsFile::settings;
}

void X11Preferences::tell(const std::string& line) {
    for (const std::string& said : told_)
        if (said == line) return;
    told_.push_back(line);
    if (problem_) {
        auto problem = problem_;
        problem(line);
    } else {
        untold_.push_back(line);
    }
}

void X11Preferences::onProblem(std::function<void(const std::string& line)> problem) {
    problem_ = std::move(problem);
    if (!problem_) return;
    for (const std::string& line : std::exchange(untold_, {})) problem_(line);
}

bool X11Preferences::flush(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(writer_->mutex);
    return writer_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return !writer_->pending && !writer_->busy; });
}

PreferenceValue X11Preferences::interpret(const QVariant& value) {
    using Kind = PreferenceValue::Kind;
    if (!value.isValid()) return {Kind::missing, 0};
    switch (value.typeId()) {
        case QMetaType::QString:
        case QMetaType::QByteArray: {
            bool ok = false;
            const qlonglong n = value.toString().trimmed().toLongLong(&ok, 10);
            return ok ? PreferenceValue{Kind::integer, n} : PreferenceValue{Kind::other, 0};
        }
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return {Kind::integer, value.toLongLong()};
        case QMetaType::ULongLong: {
            const qulonglong n = value.toULongLong();
            if (n > qulonglong(std::numeric_limits<std::int64_t>::max())) return {Kind::other, 0};
            return {Kind::integer, std::int64_t(n)};
        }
        default:
            return {Kind::other, 0};
    }
}

PreferenceValue X11Preferences::object(const std::string& key) const {
    return interpret(values_.value(QString::fromStdString(key)));
}

void X11Preferences::setInteger(const std::string& key, std::int64_t value) {
    values_.insert(QString::fromStdString(key), QVariant::fromValue<qlonglong>(value));
    writer_->submit(values_);
}

}  // namespace platform::x11
