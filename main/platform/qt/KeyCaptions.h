// The hot keys that the desktop does not give the program (another program holds them), by the
// captions the panel shows for them ("Alt+2"): the backend that knows tells, the panel's widgets
// ask when they paint.
#pragma once

#include <QString>
#include <QStringList>

namespace platform::qt {

// Replaces the captions of the keys that do not work now; whether they changed. The caller
// repaints what shows them.
bool setUnavailableKeys(const QStringList& captions);
// Whether the key of `caption` does not work now.
bool keyUnavailable(const QString& caption);

}  // namespace platform::qt
