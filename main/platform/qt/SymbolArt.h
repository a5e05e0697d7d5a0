// Our own vector drawings of the named symbol images: for the control panel (one colour, at any
// size) and for the tray (an icon legible on light and dark panels).
#pragma once

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <string>

namespace platform::qt {

// True for the names we have a drawing for: "cursorarrow", "cursorarrow.rays",
// "pause.circle.fill", "pause.fill" and "plus.magnifyingglass".
bool hasSymbol(const std::string& name);

// The drawing as one fill path, fitted to the largest square centred in `box` (y down, as Qt
// draws); empty for an unknown name.
QPainterPath symbolPath(const std::string& name, const QRectF& box);

// Fills the drawing in `color`, antialiased; an unknown name paints nothing. The painter's
// state is left as it was.
void paintSymbol(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color);

// The tray icon: a light glyph inside a dark outline, drawn at the size it is painted (an XEmbed
// tray's), and offered in 16, 24 and 32 pixels to a tray that is sent pixels (over D-Bus: three
// sizes keep each answer under 8 KB). A null icon for an unknown name. Needs the Qt GUI
// application.
QIcon symbolIcon(const std::string& name);

}  // namespace platform::qt
