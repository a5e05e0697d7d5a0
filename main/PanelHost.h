// The seam between the application shell and the control panel's widget: the shell builds the
// panel through this header, which names the widget type only, so the shell stays free of Qt.
#pragma once

#include <memory>

#include "PanelActions.h"
#include "PanelState.h"

class QWidget;

struct PanelWidgetDeleter {
    void operator()(QWidget* widget) const;
};
using PanelWidget = std::unique_ptr<QWidget, PanelWidgetDeleter>;

// The control panel showing `state` and acting through `actions`.
PanelWidget makePanelView(std::shared_ptr<PanelState> state, PanelActions actions);
