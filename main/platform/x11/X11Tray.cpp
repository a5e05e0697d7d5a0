// The tray icon: image, tooltip, left-click action and the icon's place on screen.
#include "platform/x11/X11Tray.h"

#include <QSystemTrayIcon>

#include "platform/qt/SymbolArt.h"
#include "platform/x11/X11Screens.h"

namespace platform::x11 {

X11StatusButton::X11StatusButton() : icon_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // A left click; a double click also sends a Trigger first, so it counts
                         // once, and the other buttons do nothing.
                         if (reason == QSystemTrayIcon::Trigger && action_) {
                             auto action = action_;
                             action();
                         }
                     });
}

X11StatusButton::~X11StatusButton() = default;

void X11StatusButton::setAction(std::function<void()> action) { action_ = std::move(action); }

void X11StatusButton::setImage(std::optional<SymbolImage> image) {
    image_ = std::move(image);
    if (!image_) {
        icon_->hide();
        icon_->setIcon(QIcon());
        icon_->setToolTip(QString());
        return;
    }
    icon_->setIcon(platform::qt::symbolIcon(image_->name()));
    // The tooltip is what the tray hosts read out as the icon's accessible text.
    icon_->setToolTip(QString::fromStdString(image_->accessibilityDescription()));
    icon_->show();
}

std::optional<Rect> X11StatusButton::screenFrame() const {
    const QRect g = icon_->geometry();
    if (g.isEmpty()) return std::nullopt;
    return currentCoordinates().fromX11(g);
}

}  // namespace platform::x11
