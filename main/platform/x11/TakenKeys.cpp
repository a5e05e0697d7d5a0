// The words for the program's hot keys that another program holds, and the panel's captions.
#include "platform/x11/TakenKeys.h"

#include <QApplication>
#include <QWidget>

#include "platform/qt/KeyCaptions.h"

namespace platform::x11 {

namespace {

constexpr std::uint32_t kAlt = 2048;

// What the program does with each of its keys, and where else the user finds it.
struct KeyUse {
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    const char* instead;
};
constexpr KeyUse kKeyUses[] = {
    {18, kAlt, "switch the halo on and off from the tray icon's menu"},
    {19, kAlt, "freeze from the tray icon's menu"},
    {20, kAlt, "open the lens from the tray icon's menu"},
    {53, 0, "Alt+2 ends freeze and Alt+3 closes the lens (or the tray icon's menu)"},
};

}  // namespace

std::string takenKeyLine(const TakenKey& key) {
    std::string line = "Spotlumen: " + keyCaption(key.keyCode, key.modifiers) + " is taken by another program";
    for (const KeyUse& use : kKeyUses)
        if (use.keyCode == key.keyCode && use.modifiers == key.modifiers) return line + ": " + use.instead + ".";
    return line + ".";
}

void showTakenKeys(const std::vector<TakenKey>& taken, UserNotices& notices) {
    QStringList captions;
    for (const TakenKey& key : taken) {
        notices.say(takenKeyLine(key));
        captions.push_back(QString::fromStdString(keyCaption(key.keyCode, key.modifiers)));
    }
    if (!platform::qt::setUnavailableKeys(captions)) return;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->update();
}

}  // namespace platform::x11
