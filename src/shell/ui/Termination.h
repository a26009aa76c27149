#pragma once

#include <functional>

class QWidget;

namespace mx40d::ui {

// The end of a session, a kill or Ctrl+C in a terminal (SIGTERM, SIGHUP, SIGINT) closes
// `window` as the operator would, so the machines go into the registry and every window
// keeps its place. A second signal while the window closes ends the process at once. (On
// Windows the same role falls to the session's end message; this is that seam.)
// `beforeClose` runs first, when given.
void closeOnTermination(QWidget* window, std::function<void()> beforeClose = {});

}  // namespace mx40d::ui
