/*
 * Keeps one process-wide help viewer, which SetHelpViewer replaces and DisplayHelpContents calls
 * when one is set.
 */
#include "ui/qt/lhelp.h"

#include <utility>

namespace kelvane {

namespace {

LHelpViewer& Viewer() {
  static LHelpViewer viewer;
  return viewer;
}

}  // namespace

void DisplayHelpContents(QWidget* owner, int topic) {
  if (Viewer()) Viewer()(owner, topic);
}

void SetHelpViewer(LHelpViewer viewer) {
  Viewer() = std::move(viewer);
}

}  // namespace kelvane
