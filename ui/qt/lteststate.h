// What tests of the real program can see of its main window. With KELVANE_STATE_FILE set, the
// window's state is written to that file (replaced whole, never half-written) whenever the
// command line, a hand-over or the tray changes it. Without the variable nothing is written.
//
// The file holds "key=value" lines: visible, minimized (0 or 1), type (audio or data),
// requests (requests from other starts run so far), refused (requests refused so far),
// entries (the count), then one "entry=" line per list row or tree node below the root, in
// order, with its source path.
#pragma once

namespace kelvane {

class MainDialog;

namespace LTestState {

void Note(MainDialog& window);
void CountRequest();
void CountRefusal();

}  // namespace LTestState

}  // namespace kelvane
