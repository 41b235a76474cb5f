// The one way the program shows a message box. Every message of the windows, the progress
// window and the engine comes here; a test installs a handler that records the message and
// answers in place of the user.
#pragma once

#include <functional>

#include "core/lprogress.h"

class QWidget;

namespace kelvane {

// Shows message (its caption, icon and buttons) owned by owner (may be null) and returns the
// button chosen; closing the box answers Cancel, or No when there is no Cancel button.
LMessageAnswer MessageBox(QWidget* owner, const LMessage& message);

// Replaces the box: while installed, MessageBox calls handler and returns its answer. An empty
// handler brings the box back.
using LMessageBoxHandler = std::function<LMessageAnswer(QWidget* owner, const LMessage& message)>;
void SetMessageBoxHandler(LMessageBoxHandler handler);

}  // namespace kelvane
