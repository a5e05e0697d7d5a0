// Named symbol images: our own drawings for "cursorarrow", "cursorarrow.rays",
// "pause.circle.fill", "pause.fill" and "plus.magnifyingglass".
#pragma once

#include <optional>
#include <string>

namespace platform {

class SymbolImage {
public:
    // The image of that name, or none for a name we have no drawing for.
    static std::optional<SymbolImage> named(const std::string& name, const std::string& accessibilityDescription);
    static bool exists(const std::string& name);

    const std::string& name() const { return name_; }
    const std::string& accessibilityDescription() const { return description_; }
    friend bool operator==(const SymbolImage&, const SymbolImage&) = default;

private:
    SymbolImage(std::string n, std::string d) : name_(std::move(n)), description_(std::move(d)) {}
    std::string name_, description_;
};

}  // namespace platform
