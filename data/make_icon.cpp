// spotlumen-make-icon FILE.svg: writes the program's icon as SVG. It is the control panel's header
// logo, made from the very paths the panel paints: the accent-coloured rounded square and the
// white pointer symbol inside it, so that the installed icon and the program's own drawing agree.
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTextStream>
#include <cstdio>
#include <fstream>
#include <string>

#include "PanelView.h"
#include "Style.h"
#include "platform/qt/SymbolArt.h"

namespace {

QString number(double v) { return QString::number(v, 'g', 6); }

// The path as SVG path data: subpaths started with M, lines with L, cubics with C, each closed.
QString pathData(const QPainterPath& path) {
    QString d;
    auto point = [](const QPainterPath::Element& e) { return number(e.x) + ' ' + number(e.y); };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        if (e.isMoveTo()) {
            if (i > 0) d += "Z";
            d += "M" + point(e);
        } else if (e.isLineTo()) {
            d += "L" + point(e);
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            d += "C" + point(e) + ' ' + point(path.elementAt(i + 1)) + ' ' + point(path.elementAt(i + 2));
            i += 2;
        }
    }
    if (!d.isEmpty()) d += "Z";
    return d;
}

QString fillRule(const QPainterPath& path) { return path.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: spotlumen-make-icon FILE.svg\n");
        return 2;
    }
    // The panel's logo box, with the margin that icon themes leave around a square icon.
    constexpr double canvas = 128, margin = 8;
    const QRectF box(margin, margin, canvas - 2 * margin, canvas - 2 * margin);
    const QPainterPath square = panel::continuousRoundedRect(box, box.width() * 0.225);
    const double inset = box.width() * 0.17;
    const QPainterPath symbol =
        platform::qt::symbolPath(Style::Symbols::halo, box.adjusted(inset, inset, -inset, -inset));

    QString svg;
    QTextStream out(&svg);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << canvas << "\" height=\"" << canvas
        << "\" viewBox=\"0 0 " << canvas << ' ' << canvas << "\">\n"
        << "  <path fill=\"" << panel::brand().name() << "\" fill-rule=\"" << fillRule(square) << "\" d=\""
        << pathData(square) << "\"/>\n"
        << "  <path fill=\"#ffffff\" fill-rule=\"" << fillRule(symbol) << "\" d=\"" << pathData(symbol) << "\"/>\n"
        << "</svg>\n";
    out.flush();

    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    const QByteArray bytes = svg.toUtf8();
    file.write(bytes.constData(), bytes.size());
    if (!file) {
        std::fprintf(stderr, "spotlumen-make-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
