// Fonts on Qt and fontconfig: faces found by PostScript name through fontconfig, drawn and shaped
// by Qt, glyph indexes, advances and outlines read from the raw face.
#include <fontconfig/fontconfig.h>

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/Font.h"
#include "platform/qt/QtBridge.h"

namespace platform {

namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

std::string stringOf(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) return {};
    return reinterpret_cast<const char*>(value);
}

struct Face {
    std::string family, style, file;
};

std::unique_ptr<FcFontSet, FontSetFree> listFaces(FcPattern* pattern) {
    std::unique_ptr<FcObjectSet, ObjectSetFree> objects(
        FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_FILE, nullptr));
    return std::unique_ptr<FcFontSet, FontSetFree>(FcFontList(nullptr, pattern, objects.get()));
}

Face faceOf(FcPattern* face) { return {stringOf(face, FC_FAMILY), stringOf(face, FC_STYLE), stringOf(face, FC_FILE)}; }

// The face whose PostScript name is `name`. fontconfig compares names loosely (case and spaces
// ignored), so what it lists is compared again, exactly.
std::optional<Face> facePostScriptNamed(const std::string& name) {
    std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
    const auto faces = listFaces(pattern.get());
    if (!faces) return std::nullopt;
    for (int i = 0; i < faces->nfont; ++i) {
        if (stringOf(faces->fonts[i], FC_POSTSCRIPT_NAME) == name) return faceOf(faces->fonts[i]);
    }
    return std::nullopt;
}

std::string withoutSpaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The face whose family and style, spaces left out and joined by a hyphen, spell `name`: the
// PostScript names that a face's naming would give. Some faces carry abbreviated ones instead
// (IBM Plex Sans Thai SemiBold is "IBMPlexSansThai-SmBld"), yet are asked for by the full form.
std::optional<Face> faceSpelled(const std::string& name) {
    if (name.find('-') == std::string::npos) return std::nullopt;
    std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
    const auto faces = listFaces(pattern.get());
    if (!faces) return std::nullopt;
    for (int i = 0; i < faces->nfont; ++i) {
        // The first family and style are the typographic ones, where the face has both kinds.
        FcPattern* face = faces->fonts[i];
        if (withoutSpaces(stringOf(face, FC_FAMILY)) + '-' + withoutSpaces(stringOf(face, FC_STYLE)) == name) {
            return faceOf(face);
        }
    }
    return std::nullopt;
}

// Answers of `named`, kept until faces are added: the set that fontconfig lists changes only then,
// and listing every face to find a spelled name costs a quarter of a millisecond.
std::mutex lookupMutex;
std::map<std::string, std::optional<Face>> lookups;

// Files already handed to Qt and fontconfig, by canonical path: adding one twice would register
// a second copy of the same face.
std::mutex addedMutex;
std::set<QString> addedFiles;

// The folders named by addFontsLater, not yet looked into. The lock is held while they are read,
// so that a look-up on another thread meanwhile waits for the faces instead of missing them.
std::mutex laterMutex;
std::vector<std::string> laterDirectories;

void addLaterFonts() {
    std::lock_guard lock(laterMutex);
    std::vector<std::string> directories;
    directories.swap(laterDirectories);
    for (const std::string& dir : directories) {
        if (Font::addFontsFrom(dir) > 0) return;
    }
}

bool isFontFile(const QFileInfo& info) {
    const QString suffix = info.suffix().toLower();
    return info.isFile() &&
           (suffix == QLatin1String("ttf") || suffix == QLatin1String("otf") || suffix == QLatin1String("woff"));
}

}  // namespace

int Font::addFontsFrom(const std::string& directory) {
    const QDir dir(QString::fromStdString(directory));
    if (directory.empty() || !dir.exists()) return 0;

    std::lock_guard lock(addedMutex);
    int added = 0;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name)) {
        if (!isFontFile(info)) continue;
        const QString path = info.canonicalFilePath();
        if (addedFiles.count(path) != 0) continue;
        // Qt draws the face; fontconfig's application set is where `named` finds it by its
        // PostScript name, which Qt's own font matching ignores.
        if (QFontDatabase::addApplicationFont(path) < 0) continue;
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.toUtf8().constData()));
        addedFiles.insert(path);
        ++added;
    }
    if (added > 0) {
        std::lock_guard forget(lookupMutex);
        lookups.clear();
    }
    return added;
}

void Font::addFontsLater(std::vector<std::string> directories) {
    std::lock_guard lock(laterMutex);
    laterDirectories = std::move(directories);
}

std::optional<Font> Font::named(const std::string& postScriptName, double size) {
    if (postScriptName.empty()) return std::nullopt;
    addLaterFonts();
    std::optional<Face> face;
    {
        std::lock_guard lock(lookupMutex);
        auto known = lookups.find(postScriptName);
        if (known == lookups.end()) {
            face = facePostScriptNamed(postScriptName);
            if (!face) face = faceSpelled(postScriptName);
            lookups.emplace(postScriptName, face);
        } else {
            face = known->second;
        }
    }
    if (!face) return std::nullopt;
    return Font(postScriptName, std::move(face->family), std::move(face->style), std::move(face->file), size);
}

Font Font::system(double size) {
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    return Font({}, general.family().toStdString(), {}, {}, size);
}

Size Font::measure(const std::string& utf8) const {
    const QFontMetricsF metrics(qt::toQFont(*this));
    return {metrics.horizontalAdvance(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))), metrics.height()};
}

std::vector<std::uint32_t> Font::glyphsFor(const std::u16string& text) const {
    std::vector<std::uint32_t> glyphs(text.size(), 0);
    const QRawFont raw = qt::toQRawFont(*this);
    if (!raw.isValid()) return glyphs;

    // Each code point on its own, so that no shaping or merging happens; the second unit of a
    // surrogate pair keeps glyph 0.
    const auto* units = reinterpret_cast<const QChar*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const int length = units[i].isHighSurrogate() && i + 1 < text.size() && units[i + 1].isLowSurrogate() ? 2 : 1;
        quint32 glyph[2] = {0, 0};
        int count = 2;
        if (raw.glyphIndexesForChars(units + i, length, glyph, &count) && count >= 1) glyphs[i] = glyph[0];
        i += std::size_t(length);
    }
    return glyphs;
}

std::vector<double> Font::advances(const std::vector<std::uint32_t>& glyphs) const {
    std::vector<double> result(glyphs.size(), 0.0);
    const QRawFont raw = qt::toQRawFont(*this);
    if (glyphs.empty() || !raw.isValid()) return result;

    std::vector<QPointF> points(glyphs.size());
    // Design metrics: the advances of the outlines at this exact size, not rounded to pixels.
    if (!raw.advancesForGlyphIndexes(glyphs.data(), points.data(), int(glyphs.size()), QRawFont::UseDesignMetrics))
        return result;
    std::transform(points.begin(), points.end(), result.begin(), [](const QPointF& p) { return p.x(); });
    return result;
}

std::optional<Path> Font::glyphPath(std::uint32_t glyph) const {
    const QRawFont raw = qt::toQRawFont(*this);
    if (!raw.isValid()) return std::nullopt;
    const QPainterPath outline = raw.pathForGlyph(glyph);
    if (outline.isEmpty()) return std::nullopt;

    // Qt's outline has y growing downwards from the baseline; ours grows upwards. Every contour of
    // a glyph is closed, so each subpath is closed before the next one starts.
    auto up = [](const QPainterPath::Element& e) { return Point{e.x, -e.y}; };
    Path path;
    bool open = false;
    for (int i = 0; i < outline.elementCount(); ++i) {
        const QPainterPath::Element& e = outline.elementAt(i);
        switch (e.type) {
            case QPainterPath::MoveToElement:
                if (open) path.close();
                path.moveTo(up(e));
                open = true;
                break;
            case QPainterPath::LineToElement:
                path.lineTo(up(e));
                break;
            case QPainterPath::CurveToElement:
                if (i + 2 < outline.elementCount()) {
                    path.cubicTo(up(e), up(outline.elementAt(i + 1)), up(outline.elementAt(i + 2)));
                    i += 2;
                }
                break;
            case QPainterPath::CurveToDataElement:
                break;  // consumed with its curve
        }
    }
    if (open) path.close();
    return path;
}

namespace qt {

QFont toQFont(const Font& font) {
    QFont result;
    if (font.isSystem()) {
        result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        result.setStyleName({});
        result.setWeight(QFont::Normal);
        result.setStyle(QFont::StyleNormal);
    } else {
        result.setFamilies({QString::fromStdString(font.family())});
        // The style name picks the face exactly (SemiBold is not one of Qt's weight names).
        result.setStyleName(QString::fromStdString(font.styleName()));
    }
    // A point of ours is a logical pixel of Qt's; QFont takes whole pixels.
    result.setPixelSize(std::max(1, int(std::lround(font.size()))));
    return result;
}

QRawFont toQRawFont(const Font& font) {
    QRawFont raw = QRawFont::fromFont(toQFont(font));
    // Qt falls back to another family when it does not know the face (one made known to
    // fontconfig only); the face's own file is then the way to it.
    if (!font.isSystem() && !font.file().empty() &&
        (!raw.isValid() || raw.familyName() != QString::fromStdString(font.family()) ||
         raw.styleName() != QString::fromStdString(font.styleName()))) {
        QRawFont fromFile(QString::fromStdString(font.file()), font.size());
        if (fromFile.isValid()) return fromFile;
    }
    if (raw.isValid()) raw.setPixelSize(font.size());
    return raw;
}

}  // namespace qt

}  // namespace platform
