// The captions of the hot keys that do not work now.
#include "platform/qt/KeyCaptions.h"

namespace platform::qt {

namespace {
QStringList& unavailable() {
    static QStringList captions;
    return captions;
}
}  // namespace

bool setUnavailableKeys(const QStringList& captions) {
    if (captions == unavailable()) return false;
    unavailable() = captions;
    return true;
}

bool keyUnavailable(const QString& caption) { return unavailable().contains(caption); }

}  // namespace platform::qt
