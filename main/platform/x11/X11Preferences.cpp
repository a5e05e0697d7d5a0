// Preferences in QSettings: values parsed as integers on read, written and synced on assignment.
#include "platform/x11/X11Preferences.h"

#include <QSettings>
#include <QVariant>
#include <limits>

namespace platform::x11 {

X11Preferences::X11Preferences()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Spotlumen", "Spotlumen")) {
    unreadable_ = settings_->status() != QSettings::NoError;
}

X11Preferences::X11Preferences(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::NativeFormat)) {
    unreadable_ = settings_->status() != QSettings::NoError;
}

X11Preferences::~X11Preferences() = default;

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
    if (unreadable_) return {};
    return interpret(settings_->value(QString::fromStdString(key)));
}

void X11Preferences::setInteger(const std::string& key, std::int64_t value) {
    if (unreadable_) {
        // The file could not be read: its keys count as absent, and the first assignment starts
        // it afresh rather than leaving Qt to refuse writing over it.
        settings_->clear();
        unreadable_ = false;
    }
    settings_->setValue(QString::fromStdString(key), QVariant::fromValue<qlonglong>(value));
    settings_->sync();
}

}  // namespace platform::x11
