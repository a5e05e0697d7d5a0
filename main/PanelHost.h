// The seam between the application shell and the control panel's widget: the shell builds the
// panel through this header, which names the widget type only, so the shell stays free of Qt.
#pragma once

#include <memory>

#include "PanelActions.h"
#include "PanelState.h"

class QWidget;

// The panel's words that the shell shows elsewhere too (the status item's menu), in one place.
namespace PanelTexts {
inline constexpr const char* haloTile = "วงรอบเมาส์";
inline constexpr const char* freezeTile = "หยุดภาพ";
inline constexpr const char* zoomTile = "ซูม";
// The hot keys that do what each tile does; Alt is their modifier on this desktop.
inline constexpr const char* haloKey = "Alt+1";
inline constexpr const char* freezeKey = "Alt+2";
inline constexpr const char* zoomKey = "Alt+3";
inline constexpr const char* title = "Spotlumen";
inline constexpr const char* quit = "ออก";
// The status item's menu: start the program when the user logs in.
inline constexpr const char* startAtLogin = "เปิดเมื่อเข้าสู่ระบบ";
}  // namespace PanelTexts

struct PanelWidgetDeleter {
    void operator()(QWidget* widget) const;
};
using PanelWidget = std::unique_ptr<QWidget, PanelWidgetDeleter>;

// The control panel showing `state` and acting through `actions`.
PanelWidget makePanelView(std::shared_ptr<PanelState> state, PanelActions actions);
