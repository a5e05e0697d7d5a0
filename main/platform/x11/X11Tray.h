// The status item on X11: one QSystemTrayIcon (an XEmbed tray icon, or a StatusNotifierItem where
// such a host is registered), showing our symbol drawing and the image's description as tooltip.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Platform.h"

class QSystemTrayIcon;

namespace platform::x11 {

class X11StatusButton : public StatusButton {
public:
    X11StatusButton();
    ~X11StatusButton() override;

    void setAction(std::function<void()> action) override;
    // Shows the icon once it has an image; no image hides it. A tray host that starts later
    // receives the icon when it appears, and without any host the program runs on unseen.
    void setImage(std::optional<SymbolImage> image) override;
    const std::optional<SymbolImage>& image() const override { return image_; }
    // Known only where the host tells (XEmbed): none otherwise.
    std::optional<Rect> screenFrame() const override;

    QSystemTrayIcon& icon() { return *icon_; }

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::function<void()> action_;
    std::optional<SymbolImage> image_;
};

class X11StatusItem : public StatusItem {
public:
    StatusButton* button() override { return &button_; }

private:
    X11StatusButton button_;
};

}  // namespace platform::x11
