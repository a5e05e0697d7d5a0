// Named symbol images: a name is an image exactly when we have a drawing for it.
#include "platform/Symbols.h"

#include "platform/qt/SymbolArt.h"

namespace platform {

std::optional<SymbolImage> SymbolImage::named(const std::string& name, const std::string& accessibilityDescription) {
    if (!exists(name)) return std::nullopt;
    return SymbolImage(name, accessibilityDescription);
}

bool SymbolImage::exists(const std::string& name) { return qt::hasSymbol(name); }

}  // namespace platform
