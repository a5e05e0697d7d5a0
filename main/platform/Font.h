// Fonts looked up by PostScript name, the system font, text measurement and glyph outlines.
// Fonts are process-wide: the typeface's folders are named once at start and its files read on the
// first look-up by name (the first text), not before. Everything needs the Qt GUI application to
// exist.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Path.h"

namespace platform {

class Font {
public:
    // The font whose PostScript name is exactly `postScriptName`, or else the one whose family and
    // style, without spaces and joined by a hyphen, spell it exactly ("IBMPlexSansThai-SemiBold":
    // that face's own PostScript name is the abbreviated "IBMPlexSansThai-SmBld"); none if neither.
    static std::optional<Font> named(const std::string& postScriptName, double size);
    // The system's regular font.
    static Font system(double size);

    // Makes the font files (.ttf, .otf, .woff) in `directory` available to `named` and to drawing;
    // returns how many files were added. A file added before, a file that is not a font and a
    // missing directory add none.
    static int addFontsFrom(const std::string& directory);
    // Names the folders that may hold the typeface, in the order they are tried: the first look-up
    // by name adds the fonts of the first of them that has any (addFontsFrom), the others none.
    // Reading and decoding the files costs milliseconds that a start without text need not wait for.
    static void addFontsLater(std::vector<std::string> directories);

    double size() const { return size_; }
    // The name `named` found the font by; empty for the system font.
    const std::string& postScriptName() const { return postScriptName_; }
    const std::string& family() const { return family_; }
    const std::string& styleName() const { return styleName_; }
    bool isSystem() const { return postScriptName_.empty(); }
    const std::string& file() const { return file_; }  // the face's font file; empty for the system font

    // Size in points of a one-line text set in this font (shaped, as it will be drawn).
    Size measure(const std::string& utf8) const;

    // One glyph per UTF-16 code unit (0 where the font has none), no shaping.
    std::vector<std::uint32_t> glyphsFor(const std::u16string& text) const;
    // Horizontal advance of each glyph, in points.
    std::vector<double> advances(const std::vector<std::uint32_t>& glyphs) const;
    // Outline of a glyph in points, baseline at y = 0, y up; none for an empty or unknown glyph.
    std::optional<Path> glyphPath(std::uint32_t glyph) const;

    friend bool operator==(const Font& a, const Font& b) {
        return a.postScriptName_ == b.postScriptName_ && a.size_ == b.size_;
    }

private:
    Font(std::string ps, std::string family, std::string style, std::string file, double size)
        : postScriptName_(std::move(ps)),
          family_(std::move(family)),
          styleName_(std::move(style)),
          file_(std::move(file)),
          size_(size) {}
    std::string postScriptName_, family_, styleName_, file_;
    double size_;
};

}  // namespace platform
