// MainDialog: the program's main window. It holds one compilation at a time, an audio CD (the
// list, "Source File" and "Duration") or a data CD (the tree under its "CDLabel" root), with
// the menu bar, the toolbar and a status bar showing a tip line and the compilation's total.
// Files come from the Add command's file dialog, from a file manager's drop and from the
// command line; they are reordered by dragging inside the list or the tree. The engine's
// compilations hold the data; the views mirror them through their models.
#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/laudiocompilation.h"
#include "device/lcdaudioburnsettings.h"
#include "disc/data_compilation.h"
#include "ui/qt/ldialog.h"

class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeView;

namespace kelvane {

class LAudioListModel;
class LCDAudioBurnDlg;
class LDataTreeModel;
class LSettingsDlg;
class LSoundPlayer;
class LSoundPlayerListener;
class LSplashScreen;
class LTray;

class MainDialog : public LKeyDialog {
 public:
  enum CdType { kAudioCd = 0, kDataCd = 1 };
  // The control ids of the two views and the status bar (their object names).
  static constexpr int kDataTreeId = 101;
  static constexpr int kAudioListId = 102;
  static constexpr int kStatusBarId = 103;
  static constexpr int kToolBarId = 89;

  // started_with_arguments: no splash. opener: how the audio compilation opens a file (the
  // audio file opener when empty).
  explicit MainDialog(bool started_with_arguments, LAudioCompilation::Opener opener = {});
  ~MainDialog() override;

  void InitDialog() override;
  void DestroyDialog() override;
  void EnableControls() override;
  void EvCommand(int id, int notify) override;
  bool EvKeyDown(LKey key) override;

  // Switches the compilation to an audio CD (the data tree's files, depth first, join the list
  // as far as they are audio files) or to a data CD (the list's files go under the root).
  // Nothing when the type is already the one asked for.
  void SetAudioCD();
  void SetDataCD();
  // Empties the data compilation; the root is "CDLabel" again.
  void ResetDataTree();
  // Add (1001): the file dialog, then each chosen file.
  void CmLoadFiles();
  // Adds files and folders (everything below a folder) to the compilation: audio, appended to
  // the list; data, under the selected item. Folders are added through a progress window
  // ("Adding Files"), whose Cancel stops the adding between two files.
  void CmAddFileFolder(const std::vector<std::string>& paths);
  // Create Folder (111): a folder "Folder" under the selected item.
  void CmAddFolder();
  // Remove (1002, Del): asks first, then removes the selected rows or the selected item.
  void CmRemoveFiles();
  // Status part 1: the total time of the list or the size of the data compilation.
  void SetTotalSizeDuration();
  // Burn CD (1005, F3): burns the compilation of the current type. Interactive: the burn
  // settings dialog first (nothing is burned unless it ends with OK), then the outcome in a
  // message. Silent (the command line): no dialog and no message; an empty compilation is
  // passed over. A successful audio burn clears the modified flag; a data burn leaves it.
  void CmBurnCD(bool silent);
  void CmBurnDataCD(bool silent);
  // Exit (1006): asks first when files were added since they were last burned.
  void CmExit();
  // Help Contents and F1: the help file's contents.
  void CmHelp() override;
  void CmHelpAbout();

  // Whether node may be dragged inside the tree: a folder with files in it may not (the user
  // is told so).
  bool StartDrag(const LCDFile* node);
  // Moves node under target (a file target: its folder; null: the root), keeping its name.
  void EndDrag(LCDFile* node, LCDFile* target);
  // Files dropped from a file manager.
  void EvDropFiles(const QStringList& paths);
  // Opens the File pop-up at global position.
  void TrackMessageMenu(const QPoint& global);

  int CdType() const { return cd_type_; }
  bool Modified() const { return modified_; }
  LAudioCompilation& AudioCompilation() { return audio_; }
  LDataCompilation& DataCompilation() { return data_; }
  QTreeView* AudioList() const { return list_; }
  QTreeView* DataTree() const { return tree_; }
  LDataTreeModel* DataModel() const { return tree_model_; }
  QString TipText() const;
  QString TotalText() const;
  QMenuBar* MenuBar() const { return menu_bar_; }
  QToolBar* ToolBar() const { return toolbar_; }
  // The splash shown by InitDialog, while it is open.
  LSplashScreen* Splash() const;
  // Whether command id is enabled now (menu and toolbar agree).
  bool CommandEnabled(int id) const;

  // The Add command's file dialog (title, filters, start folder; the folder is updated):
  // replaced by tests.
  using FileDialog =
      std::function<QStringList(const QString& title, const QStringList& filters, QString& folder)>;
  FileDialog file_dialog;
  // Shows the burn settings dialog modally and answers its result (1 for OK): replaced by
  // tests, which answer the real dialog.
  using BurnDialogRunner = std::function<int(LCDAudioBurnDlg& dialog)>;
  BurnDialogRunner run_burn_dialog;
  // Settings (1014): the settings dialog; focus_section ("RawAudio", "VoxAudio" or null) puts
  // the focus on that file type's fields. Answers the dialog's result (1 for OK).
  int CmSettings(const char* focus_section = nullptr);
  // Shows the settings dialog modally and answers its result: replaced by tests.
  using SettingsDialogRunner = std::function<int(LSettingsDlg& dialog)>;
  SettingsDialogRunner run_settings_dialog;
  // The audio file dialog's filters, in order.
  static QStringList AudioFileFilters();

  // The command line and the tray (lrunarguments.cpp, ltray.cpp).
  // The start's arguments: element 0 the program file, the rest with their paths made
  // absolute; start_folder is where the program was started (relative lines of its "-list"
  // files name files there). InitDialog runs them, and then hides the window.
  void SetStartArguments(std::vector<std::string> arguments, std::string start_folder);
  // The command-line grammar over arguments 1 to count - 1 (element 0, the program path, is
  // ignored): "-type" first, then the files in order, "-hide"/"-show", a silent burn for
  // "-burn", Exit for "-exit". Names that do not exist are reported in one message and not
  // added. Count 1: RestoreFromTray.
  void EvRunArguments(int count, const char* const* arguments);
  // Tray Open, a click on the tray icon, a later start without arguments: only when the
  // window is hidden (or minimised in its place): shows it, and offers to burn a compilation
  // that has entries ("Ready to Burn"; Yes burns as Burn CD does).
  void RestoreFromTray();
  // Every way to the tray (Close to Tray, "-hide", the start's hiding): hides the window, or
  // minimises it where the desktop has no tray.
  void HideWindow();
  // "-show": shows the window, not minimised, in front.
  void ShowWindowNormal();
  // Hidden, or minimised.
  bool IsInTray() const;
  // The list's rows, or the tree's items below the root.
  int EntryCount() const;
  LTray* Tray() const { return tray_; }
  // Whether the desktop shows a tray (LTray::Available when empty): replaced by tests.
  std::function<bool()> tray_available;
  // The status bar's tip lines.
  static const QStringList& TipLines();

  // Play, Stop, the image commands, Edit and the web pages (ui/qt/lmaincommands.cpp).
  // Play (1003, F9, a double click on a row): stops the preview, then plays the first selected
  // row from its start on the sound device "Settings"/"SoundOutDevice", through a source of
  // the preview's own; then CmDeleteTmpWavFiles. No selected row: nothing more.
  void CmPlay();
  // Stop (1007, F10): stops the preview.
  void CmStop();
  bool Playing() const;
  // Deletes the temporary WAV files of the private temporary folder that no track uses.
  void CmDeleteTmpWavFiles();
  // Create ISO Image (1011): the data disc in the burn settings' drive into an image file.
  void CmCreateISO();
  // Write ISO Image (1012): an image file onto a blank disc, after the burn settings dialog.
  void CmWriteISO();
  // Edit (1010, F8): the first selected row in the sound editor (ui/qt/ledrithedit.h); the
  // track is opened again when its file changed, and the total measured again.
  void CmEdit();
  // The image commands' file dialogs: replaced by tests. The answer is the file chosen, empty
  // when the dialog was cancelled.
  struct ImageFileRequest {
    bool save = false;
    QString title;
    QStringList filters;
    QString default_suffix;
    QString folder;  // the folder the dialog starts in
  };
  using ImageFileDialog = std::function<QString(const ImageFileRequest& request)>;
  ImageFileDialog image_file_dialog;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void LayoutControls();
  void EnableCommand(int id, bool enable);
  void AddPaths(const std::vector<std::string>& paths);
  void AddOne(const std::string& path);
  // Files the user adds (Add, a drop): a headerless audio file among them first offers the
  // settings that say how it is read, once per kind of file.
  void AddChosenFiles(const std::vector<std::string>& paths);
  void NextTip();
  // Interactive burns: the burn settings dialog over the window; true when it ended with OK.
  bool AskBurnSettings();
  // The outcome of a burn started from the window, as a message (a cancel says nothing).
  void ReportBurn(int result);
  // The selected tree node, or null.
  LCDFile* SelectedNode() const;
  std::vector<bool> SelectedRows() const;
  void SelectNode(const LCDFile* node);
  // The start's arguments, then the start's hiding (InitDialog).
  void RunStartArguments();
  bool TrayAvailable() const;

  bool started_with_arguments_;
  std::vector<std::string> start_arguments_;
  std::string start_folder_;
  // Where relative lines of "-list" files are taken from while EvRunArguments runs (empty: the
  // list file's own folder).
  std::string list_folder_;
  LTray* tray_ = nullptr;
  QTimer* start_hide_timer_ = nullptr;
  LAudioCompilation audio_;
  LDataCompilation data_;
  int cd_type_ = kAudioCd;
  bool modified_ = false;
  int tip_index_ = 0;

  QMenuBar* menu_bar_ = nullptr;
  QMenu* file_menu_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QTreeView* list_ = nullptr;
  QTreeView* tree_ = nullptr;
  QStatusBar* status_ = nullptr;
  QLabel* tip_ = nullptr;
  QLabel* total_ = nullptr;
  QTimer* tip_timer_ = nullptr;
  LAudioListModel* list_model_ = nullptr;
  LDataTreeModel* tree_model_ = nullptr;

  // The preview (ui/qt/lmaincommands.cpp). The player is destroyed first, its listener (which
  // brings the Stop command up to date) after it.
  void CreatePlayer();
  // Play, Stop, Edit, the image commands and the web pages; false for any other id.
  bool EvPlayImageEditCommand(int id);
  int FirstSelectedRow() const;
  std::unique_ptr<LSoundPlayerListener> player_listener_;
  std::unique_ptr<LSoundPlayer> player_;
};

}  // namespace kelvane
