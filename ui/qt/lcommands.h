// The program's command identifiers, shared by the menus, the toolbar, the tray menus and the
// keys, and the main window's toolbar table.
#pragma once

#include <cstdint>
#include <span>

namespace kelvane {

// Commands every dialog routes itself.
inline constexpr int kCmOk = 1;
inline constexpr int kCmCancel = 2;
inline constexpr int kCmHelp = 9;

// The main window's commands.
inline constexpr int kCmAudioCD = 109;
inline constexpr int kCmDataCD = 110;
inline constexpr int kCmCreateFolder = 111;
inline constexpr int kCmAddFiles = 1001;
inline constexpr int kCmRemoveFiles = 1002;
inline constexpr int kCmPlay = 1003;
inline constexpr int kCmBurnCD = 1005;
inline constexpr int kCmExit = 1006;
inline constexpr int kCmStop = 1007;
inline constexpr int kCmEdit = 1010;
inline constexpr int kCmCreateISO = 1011;
inline constexpr int kCmWriteISO = 1012;
inline constexpr int kCmCloseToTray = 1013;
// The settings dialog (headerless audio files, the sound output device).
inline constexpr int kCmSettings = 1014;
inline constexpr int kCmOpenFromTray = 1020;
inline constexpr int kCmHelpAbout = 9020;

// The about box's web page button.
inline constexpr int kCmWebPage = 101;

// One entry of a toolbar table.
struct LToolBarEntry {
  enum Style : uint8_t { kButton = 0, kSeparator = 1, kCheckGroup = 6 };
  int command = 0;
  // The picture: a freedesktop icon name, with our own icons/<fallback>.svg where the theme
  // has none.
  const char* icon = nullptr;
  const char* fallback = nullptr;
  const char* label = nullptr;
  const char* tip = nullptr;
  Style style = kButton;
};

// The main window's toolbar, in order.
std::span<const LToolBarEntry> MainToolBarEntries();

}  // namespace kelvane
