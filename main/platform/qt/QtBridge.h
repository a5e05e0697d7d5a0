// Conversions between the platform's own types and Qt's, for the Qt-based parts of the platform
// layer (renderer, fonts, symbols, backends). The program above the platform never includes it.
#pragma once

#include <QColor>
#include <QFont>
#include <QRawFont>

#include "platform/Color.h"
#include "platform/Font.h"

namespace platform::qt {

inline QColor toQColor(const Color& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// The QFont that draws `font` (family and style of the face, size in points as pixels of the
// program's unit), shaped by Qt's text engine.
QFont toQFont(const Font& font);
// The raw face, for glyph indexes, advances and outlines.
QRawFont toQRawFont(const Font& font);

}  // namespace platform::qt
