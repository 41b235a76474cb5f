/*
 * Writes the main window's state to the file named by KELVANE_STATE_FILE and keeps two
 * process-wide counters, raised by CountRequest and CountRefusal and reported by Note. Note
 * collects the audio list's paths, or walks the data tree, then writes key=value text to the
 * target path plus ".new" and renames that over the target.
 */
#include "ui/qt/lteststate.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/lfile.h"
#include "ui/qt/lmaindialog.h"

namespace kelvane::LTestState {

namespace {

int requests = 0;
int refused = 0;

}  // namespace

void Note(MainDialog& window) {
  const char* path = std::getenv("KELVANE_STATE_FILE");
  if (!path || !*path) return;
  std::vector<std::string> entries;
  if (window.CdType() == MainDialog::kAudioCd) {
    entries = window.AudioCompilation().Paths();
  } else {
    // Depth-first walk that lists each child before its own children, so root/a/b plus root/c
    // gives a, b, c. The root itself is never listed.
    std::function<void(const LCDFile&)> walk = [&](const LCDFile& folder) {
      for (const LCDFile* child = folder.children.head; child; child = child->next) {
        entries.push_back(child->SourcePath());
        walk(*child);
      }
    };
    walk(window.DataCompilation().Root());
  }
  std::string text;
  text += "visible=" + std::to_string(window.isVisible() ? 1 : 0) + "\n";
  text += "minimized=" + std::to_string(window.isMinimized() ? 1 : 0) + "\n";
  text +=
      std::string("type=") + (window.CdType() == MainDialog::kAudioCd ? "audio" : "data") + "\n";
  text += "requests=" + std::to_string(requests) + "\n";
  text += "refused=" + std::to_string(refused) + "\n";
  text += "entries=" + std::to_string(entries.size()) + "\n";
  for (const std::string& entry : entries) text += "entry=" + entry + "\n";
  const std::string temporary = std::string(path) + ".new";
  // The target is replaced only after the whole text was written, so a failed write leaves the old
  // file as it was.
  if (WriteWholeFile(temporary, text)) std::rename(temporary.c_str(), path);
}

void CountRequest() {
  ++requests;
}

void CountRefusal() {
  ++refused;
}

}  // namespace kelvane::LTestState
