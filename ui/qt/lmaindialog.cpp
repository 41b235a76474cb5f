/*
 * Builds and drives the main window, which shows either an audio track list or a data-CD file tree
 * according to the stored CD type. Menu, toolbar and keys all call Command with an id. EvCommand
 * ignores a disabled command and dispatches the rest. EnableControls recomputes which commands are
 * enabled after each change to the selection, the contents or playback. Files from the file dialog
 * or a drop go through AddChosenFiles to CmAddFileFolder, which runs large adds inside a progress
 * window. InitDialog and DestroyDialog bracket the window's life.
 */
#include "ui/qt/lmaindialog.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "burn/data_burn_params.h"
#include "burn/lcdburnaudio.h"
#include "core/lprogress.h"
#include "core/settings.h"
#include "disc/lcdwritedatacd.h"
#include "playback/lsoundplayer.h"
#include "ui/qt/laudiolistmodel.h"
#include "ui/qt/lcdaudioburndlg.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/ldatatreemodel.h"
#include "ui/qt/lhelp.h"
#include "ui/qt/lmainmenu.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lsettingsdlg.h"
#include "ui/qt/lsplash.h"
#include "ui/qt/ltoolbar.h"
#include "ui/qt/ltray.h"

namespace kelvane {

namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kWindowSection = "MainDialog";
// The window's place at a first start.
constexpr QRect kDefaultRect(160, 80, 500, 400);
// The first tip appears half a second after InitDialog; after that each tip stays for kTipMs (8 s)
// before the next replaces it.
constexpr int kFirstTipMs = 500;
constexpr int kTipMs = 8000;
// More files than this at once are added through the progress window, as a folder always is.
constexpr std::size_t kFilesWithoutProgress = 20;
// How often the adding lets the windows repaint and looks at Cancel.
constexpr auto kPumpInterval = std::chrono::milliseconds(30);


// stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
// counts as none.
bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The tree view, asking the window before a drag starts.
class LDataTreeView : public QTreeView {
 public:
  using QTreeView::QTreeView;
  std::function<bool(const QModelIndex&)> can_drag;

 protected:
  void startDrag(Qt::DropActions actions) override {
    // Without a can_drag hook every drag is allowed. With one, a false answer ends it before Qt
    // starts any drag.
    if (can_drag && !can_drag(currentIndex())) return;
    QTreeView::startDrag(actions);
  }
};

// The process that adds files and folders: its step is the window's adding loop.
class LAddFilesProcess : public LProgressDialog {
 public:
  explicit LAddFilesProcess(std::function<void(LAddFilesProcess&)> step)
      : LProgressDialog("Adding Files"), step_(std::move(step)) {}
  // The whole adding loop runs inside this single step, which pumps events itself through
  // PumpMessages.
  bool RunStep() override {
    step_(*this);
    return true;
  }

 private:
  std::function<void(LAddFilesProcess&)> step_;
};

QStringList RunFileDialog(QWidget* owner, const QString& title, const QStringList& filters,
                          QString& folder) {
  QFileDialog dialog(owner, title, folder);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(filters);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted) return {};
  // The folder is written back only when the dialog is accepted, so Cancel leaves the caller's
  // folder as it was.
  folder = dialog.directory().absolutePath();
  return dialog.selectedFiles();
}

void ConfigureView(QTreeView& view, int id, const char* tip, const char* name) {
  // The object name is the numeric id as text, the same naming the menu actions use, since
  // EnableCommand and CommandEnabled find controls by QString::number(id).
  view.setObjectName(QString::number(id));
  view.setToolTip(QString::fromUtf8(tip));
  view.setAccessibleName(QString::fromUtf8(name));
  view.setAccessibleDescription(QString::fromUtf8(tip));
  view.setDragEnabled(true);
  view.setAcceptDrops(true);
  view.setDropIndicatorShown(true);
  view.setDragDropMode(QAbstractItemView::DragDrop);
  view.setDefaultDropAction(Qt::MoveAction);
  view.setContextMenuPolicy(Qt::CustomContextMenu);
  view.setFocusPolicy(Qt::StrongFocus);
  view.setUniformRowHeights(true);
}

}  // namespace

MainDialog::MainDialog(bool started_with_arguments, LAudioCompilation::Opener opener)
    : LKeyDialog(nullptr),
      started_with_arguments_(started_with_arguments),
      audio_(std::move(opener)) {
  setObjectName("MainDialog");
  setWindowTitle("Kelvane");
  setAccessibleName("Kelvane");
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Window);
  CreatePlayer();
  BuildControls();
}

MainDialog::~MainDialog() {
  // The preview stops while the window is still whole: its stop notice reaches no listener.
  player_->SetListener(nullptr, 0);
  player_.reset();
  // The models observe the compilations, which go before the dialog's children do.
  delete list_model_;
  delete tree_model_;
}

// Lays out the menu bar, toolbar, both views and the status bar, then wires the signals. The CD
// type, which view is visible and the enabled commands are settled later, by InitDialog through
// EnableControls.
void MainDialog::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  menu_bar_ = new QMenuBar(this);
  file_menu_ = LMainMenu::Build(*menu_bar_, [this](int id) { Command(id); });
  layout->setMenuBar(menu_bar_);

  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QString::number(kToolBarId));
  toolbar_->setAccessibleName("Toolbar");
  LToolBar::SetToolBar(*toolbar_, MainToolBarEntries(), [this](int id) { Command(id); });
  layout->addWidget(toolbar_);

  list_ = new QTreeView(this);
  ConfigureView(*list_, kAudioListId, "List of Audio files to burn to CD", "Audio files");
  list_model_ = new LAudioListModel(audio_, this);
  list_->setModel(list_model_);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSortingEnabled(false);
  list_->header()->setSectionsClickable(false);
  list_->header()->setSectionsMovable(false);
  list_->header()->setStretchLastSection(false);
  list_->setColumnWidth(LAudioListModel::kSourceFile, 650);
  list_->setColumnWidth(LAudioListModel::kDuration, 100);
  // The filter lets eventFilter refit the first column each time the list's viewport changes size.
  list_->viewport()->installEventFilter(this);
  layout->addWidget(list_, 1);

  auto* tree = new LDataTreeView(this);
  tree_ = tree;
  ConfigureView(*tree_, kDataTreeId, "List of Data files to burn to CD", "Data files");
  tree_model_ = new LDataTreeModel(data_, this);
  tree_->setModel(tree_model_);
  tree_->setHeaderHidden(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  // tree_model_ is read when a drag starts, by which time it is set. StartDrag may show a message
  // and refuse.
  tree->can_drag = [this](const QModelIndex& index) { return StartDrag(tree_model_->Node(index)); };
  layout->addWidget(tree_, 1);
  // The tree starts hidden; EnableControls shows whichever view the CD type selects.
  tree_->hide();

  status_ = new QStatusBar(this);
  status_->setObjectName(QString::number(kStatusBarId));
  status_->setAccessibleName("Status");
  tip_ = new QLabel(status_);
  tip_->setAccessibleName("Tip");
  total_ = new QLabel(status_);
  total_->setObjectName("Total");
  total_->setAccessibleName("Total");
  // The total keeps at least the width of a sample size text plus 8 pixels, so a long total is not
  // clipped.
  total_->setMinimumWidth(fontMetrics().horizontalAdvance("Size:        999.99 Mb") + 8);
  status_->addWidget(tip_, 1);
  status_->addPermanentWidget(total_);
  layout->addWidget(status_);

  tip_timer_ = new QTimer(this);
  tip_timer_->setSingleShot(true);
  connect(tip_timer_, &QTimer::timeout, this, &MainDialog::NextTip);

  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { EnableControls(); });
  connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { EnableControls(); });
  connect(list_, &QTreeView::doubleClicked, this, [this] {
    // A double-click plays only when Play is enabled, which needs the audio CD and a selection.
    if (CommandEnabled(kCmPlay)) Command(kCmPlay);
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex index = list_->indexAt(pos);
    if (index.isValid()) {
      // The row under the cursor joins the selection; the others keep their state.
      list_->selectionModel()->select(index,
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
      // NoUpdate moves the current index without replacing the selection that was just extended.
      list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    TrackMessageMenu(list_->viewport()->mapToGlobal(pos));
  });
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex index = tree_->indexAt(pos);
    if (index.isValid()) {
      tree_->setCurrentIndex(index);
      tree_->scrollTo(index);
    }
    TrackMessageMenu(tree_->viewport()->mapToGlobal(pos));
  });
  // A new item is visible: the folder it went into opens.
  connect(tree_model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex& parent) { tree_->expand(parent); });

  list_model_->on_files_dropped = [this](const QStringList& paths) { EvDropFiles(paths); };
  tree_model_->on_files_dropped = [this](const QStringList& paths) { EvDropFiles(paths); };
  tree_model_->on_node_dropped = [this](LCDFile* node, LCDFile* target) { EndDrag(node, target); };

  tree_->setCurrentIndex(tree_model_->RootIndex());
  SetTotalSizeDuration();
}

void MainDialog::InitDialog() {
  // The splash is skipped when the program was started with arguments; those run last, through
  // RunStartArguments.
  if (!started_with_arguments_) LSplashScreen::Display(this);
  // Any stored value other than the data-CD one gives the audio CD, so a missing or unknown value
  // falls back to audio.
  cd_type_ = SettingsReadInt(kSettings, "CDType", kAudioCd) == kDataCd ? kDataCd : kAudioCd;
  if (cd_type_ == kDataCd) ResetDataTree();
  EnableControls();
  WindowSizeSettingsRestore(kWindowSection, kDefaultRect);
  tip_index_ = 0;
  tip_timer_->start(kFirstTipMs);
  setAcceptDrops(true);
  SelectNode(&data_.Root());
  SetTotalSizeDuration();
  // The tray icon is created only once; a later InitDialog reuses it and only adds it again.
  if (!tray_) tray_ = new LTray(*this);
  tray_->Add();
  RunStartArguments();
}

void MainDialog::DestroyDialog() {
  CmStop();
  CmDeleteTmpWavFiles();
  tip_timer_->stop();
  if (start_hide_timer_) start_hide_timer_->stop();
  if (tray_) tray_->Remove();
  setAcceptDrops(false);
  WindowSizeSettingsStore(kWindowSection);
}

// Looked up among the window's children by object name; null when there is none.
LSplashScreen* MainDialog::Splash() const {
  return findChild<LSplashScreen*>("LSplashScreen");
}

// Keeps the toolbar button and the menu action in step; an id with no menu action changes the
// toolbar only.
void MainDialog::EnableCommand(int id, bool enable) {
  LToolBar::EnableButton(*toolbar_, id, enable);
  if (auto* action = menu_bar_->findChild<QAction*>(QString::number(id))) {
    action->setEnabled(enable);
  }
}

bool MainDialog::CommandEnabled(int id) const {
  const QString name = QString::number(id);
  // The menu action is asked first, then the toolbar's. An id found in neither counts as disabled,
  // so EvCommand ignores it.
  if (auto* action = menu_bar_->findChild<QAction*>(name)) return action->isEnabled();
  if (auto* action = toolbar_->findChild<QAction*>(name)) return action->isEnabled();
  return false;
}

// Derives everything from the CD type, entry count, selection and playback: which view is shown,
// which buttons are visible and which commands are enabled. It is called after each change, so
// callers need not track which commands a change affects.
void MainDialog::EnableControls() {
  const bool audio = cd_type_ == kAudioCd;
  const int n = EntryCount();
  // In audio mode any selected row counts; in data mode the tree's selected node does, the root
  // included.
  const bool sel = audio ? list_->selectionModel()->hasSelection() : SelectedNode() != nullptr;
  const bool playing = Playing();

  LToolBar::ShowButton(*toolbar_, kCmCreateFolder, !audio);
  LToolBar::ShowButton(*toolbar_, kCmPlay, audio);
  LToolBar::ShowButton(*toolbar_, kCmStop, audio);
  LToolBar::CheckButton(*toolbar_, audio ? kCmAudioCD : kCmDataCD);
  list_->setVisible(audio);
  list_->setEnabled(audio);
  tree_->setVisible(!audio);
  tree_->setEnabled(!audio);

  struct Rule {
    int id;
    bool enabled;
  };
  // The 99-item limit is the audio list's: a data CD holds far more files.
  const Rule rules[] = {
      {kCmAddFiles, !audio || n < LAudioCompilation::kMaxTracks},
      {kCmRemoveFiles, sel},
      {kCmPlay, audio && sel},
      {kCmBurnCD, n > 0},
      {kCmStop, playing},
      {kCmEdit, audio && sel},
      {kCmCreateISO, true},
      {kCmWriteISO, true},
      {kCmCloseToTray, true},
      {kCmSettings, true},
      {kCmHelp, true},
  };
  // Each rule goes to both toolbar and menu. Create ISO, Write ISO, Close to Tray, Settings and
  // Help stay enabled in either mode, and Add is disabled in audio mode once the list holds
  // kMaxTracks tracks.
  for (const Rule& rule : rules) EnableCommand(rule.id, rule.enabled);
}

void MainDialog::EvCommand(int id, int) {
  // Open Kelvane is in the tray menus only.
  if (id == kCmOpenFromTray) {
    RestoreFromTray();
    return;
  }
  // A command reached through a key while it is disabled does nothing.
  if (!CommandEnabled(id)) return;
  // Play, Stop, Edit, both ISO commands and the web pages are handled there; any id that neither
  // it nor the switch below names is ignored.
  if (EvPlayImageEditCommand(id)) return;
  switch (id) {
    case kCmAddFiles:
      CmLoadFiles();
      break;
    case kCmRemoveFiles:
      CmRemoveFiles();
      break;
    case kCmAudioCD:
      SetAudioCD();
      break;
    case kCmDataCD:
      SetDataCD();
      break;
    case kCmCreateFolder:
      // EnableControls only hides Create Folder for the audio CD and never sets its enabled state,
      // so the CD type is checked again here.
      if (cd_type_ == kDataCd) CmAddFolder();
      break;
    case kCmBurnCD:
      CmBurnCD(false);
      break;
    case kCmExit:
      CmExit();
      break;
    case kCmCloseToTray:
      HideWindow();
      break;
    case kCmHelpAbout:
      CmHelpAbout();
      break;
    case kCmSettings:
      CmSettings();
      break;
    default:
      break;
  }
}

// Returns true when the key was used. A key that matches an entry is taken even when its command
// is disabled.
bool MainDialog::EvKeyDown(LKey key) {
  // While a name is being edited in the tree, every key is the editor's (Enter ends the edit,
  // Escape abandons it, Del deletes a character).
  const QWidget* focus = QApplication::focusWidget();
  // Focus on the tree itself does not count; only a widget inside it, such as the name editor,
  // takes the keys.
  if (focus && focus != tree_ && tree_->isAncestorOf(focus)) return false;
  if (key == kVkEscape) return true;
  struct KeyCommand {
    LKey key;
    int id;
  };
  // kVkF1 + n is function key n+1: F3 burns, F8 edits, F9 plays and F10 stops.
  static constexpr KeyCommand kKeys[] = {
      {'A' | kLKeyAlt, kCmAddFiles}, {kVkDelete, kCmRemoveFiles}, {kVkF1 + 2, kCmBurnCD},
      {kVkF1 + 7, kCmEdit},          {kVkF1 + 8, kCmPlay},        {kVkF1 + 9, kCmStop},
  };
  for (const KeyCommand& entry : kKeys) {
    if (entry.key == key) {
      Command(entry.id);
      return true;
    }
  }
  return false;
}

// The type is switched and the controls updated before the files are added, so CmAddFileFolder
// sends them to the audio list. The tree is reset only after its paths were copied out, and its
// folder structure is not kept.
void MainDialog::SetAudioCD() {
  if (cd_type_ == kAudioCd) return;
  cd_type_ = kAudioCd;
  SettingsWriteInt(kSettings, "CDType", kAudioCd);
  // The tree's files, depth first, in the order the tree shows them.
  std::vector<std::string> paths;
  // A std::function, so the lambda can call itself for each subfolder.
  std::function<void(const LCDFile&)> walk = [&](const LCDFile& folder) {
    for (const LCDFile* child = folder.children.head; child; child = child->next) {
      if (child->IsFolder()) {
        walk(*child);
      } else {
        paths.push_back(child->SourcePath());
      }
    }
  };
  walk(data_.Root());
  EnableControls();
  CmAddFileFolder(paths);
  data_.Reset();
  SetTotalSizeDuration();
}

// Playback stops before the list is emptied. The tree is reset first, and ResetDataTree selects
// the root, so the tracks' paths are added under the root.
void MainDialog::SetDataCD() {
  if (cd_type_ == kDataCd) return;
  CmStop();
  cd_type_ = kDataCd;
  SettingsWriteInt(kSettings, "CDType", kDataCd);
  ResetDataTree();
  EnableControls();
  CmAddFileFolder(audio_.Paths());
  audio_.Clear();
  SetTotalSizeDuration();
}

void MainDialog::ResetDataTree() {
  data_.Reset();
  if (data_.Label() != LDataCompilation::kDefaultLabel) {
    data_.SetLabel(LDataCompilation::kDefaultLabel);
  }
  SelectNode(&data_.Root());
  SetTotalSizeDuration();
}

// Each entry is a description followed by its patterns in parentheses. The first entry lists every
// pattern at once, so all supported kinds show under the dialog's first filter.
QStringList MainDialog::AudioFileFilters() {
  return {
      "Audio Files (*.WAV *.MP3 *.OGG *.WMA *.AIF *.AIFF *.AU *.RA *.RAM *.FLAC *.AAC *.GSM "
      "*.VOX *.RAW *.DSS *.DCT *.M4A *.OPUS *.WV *.MKA *.WEBM)",
      "Wave Files (*.wav) (*.WAV)",
      "MPEG Layer-3 Files (*.mp3) (*.MP3)",
      "Ogg Vorbis Files (*.ogg) (*.OGG)",
      "Windows Media Audio Files (*.wma) (*.WMA)",
      "Apple AIFF Files (*.aif, *.aiff) (*.AIF *.AIFF)",
      "Sun AU Files (*.au) (*.AU)",
      "Real Audio Files (*.ra, *.ram) (*.RA *.RAM)",
      "Free Lossless Audio Codec files (*.flac) (*.FLAC)",
      "Advanced Audio Coding files (*.aac) (*.AAC)",
      QString::fromUtf8("Groupe Spéciale Mobile Files (*.gsm) (*.GSM)"),
      "Dialogic Vox Files (*.vox) (*.VOX)",
      "Raw Audio Files (*.raw) (*.RAW)",
      "Digital Speech Standard Files (*.dss) (*.DSS)",
      "Dictation Files (*.dct) (*.DCT)",
      "MPEG-4 Audio Files (*.m4a) (*.M4A)",
      "Opus Files (*.opus) (*.OPUS)",
      "WavPack Files (*.wv) (*.WV)",
      "Matroska Audio Files (*.mka, *.webm) (*.MKA *.WEBM)",
  };
}

void MainDialog::CmLoadFiles() {
  QString folder = QString::fromStdString(SettingsReadString(kSettings, "LoadFromFolder", ""));
  // Nothing stored yet: the folder the program was started in (its current folder is its own).
  if (folder.isEmpty()) folder = QString::fromStdString(start_folder_);
  const bool audio = cd_type_ == kAudioCd;
  const QString title =
      audio ? QStringLiteral("Locate Audio File(s)") : QStringLiteral("All File(s)");
  const QStringList filters = audio ? AudioFileFilters() : QStringList{"All Files (*)"};
  // When file_dialog is set, it is called instead of the Qt dialog and receives the same folder to
  // update.
  const QStringList files = file_dialog ? file_dialog(title, filters, folder)
                                        : RunFileDialog(this, title, filters, folder);
  if (files.isEmpty()) return;
  // Stored only once files were chosen; RunFileDialog has set folder to the folder the dialog
  // ended in.
  SettingsWriteString(kSettings, "LoadFromFolder", folder.toStdString());
  std::vector<std::string> paths;
  for (const QString& file : files) paths.push_back(file.toStdString());
  AddChosenFiles(paths);
}

int MainDialog::CmSettings(const char* focus_section) {
  LSettingsDlg dialog(this, focus_section);
  // When run_settings_dialog is set, it runs the dialog instead of DoModal, and its answer is
  // returned as the result.
  return run_settings_dialog ? run_settings_dialog(dialog) : dialog.DoModal();
}

void MainDialog::AddChosenFiles(const std::vector<std::string>& paths) {
  if (cd_type_ == kAudioCd) {
    // Such a file has no header saying how it is coded: the user says it before it is read.
    std::vector<std::string> offered;
    for (const std::string& path : paths) {
      const char* section = RawAudioSettingsSection(path);
      // Settings opens at most once per raw-audio section: three files of one raw kind bring up
      // one dialog, and a file of a second kind brings up a second.
      if (!section || std::find(offered.begin(), offered.end(), section) != offered.end()) {
        continue;
      }
      offered.push_back(section);
      // The dialog's answer is not looked at; the files are added whether it was accepted or not.
      CmSettings(section);
    }
  }
  CmAddFileFolder(paths);
}

void MainDialog::AddOne(const std::string& path) {
  if (cd_type_ == kAudioCd) {
    audio_.AddFileFolder(path);
  } else {
    data_.AddFileFolder(path, SelectedNode());
  }
}

void MainDialog::CmAddFileFolder(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // Every call with paths sets modified_, whatever ends up being added, so CmExit will then ask
  // before closing.
  modified_ = true;
  // Once the list has refused a track for being full, the files after it would be refused
  // the same way: the adding stops there, with one message.
  bool refused = false;
  // Answers true only for the second audio file met while the list is full. The first goes on to
  // AddOne and meets the full list; the next ends the adding. Example: list full, paths a.wav then
  // b.wav: a.wav reaches AddOne, b.wav stops the loop. Non-audio files and the data CD never stop
  // it.
  auto stop_when_full = [&](const std::string& path) {
    if (cd_type_ != kAudioCd || !audio_.IsFull() || !LAudioCompilation::IsAudioFileName(path)) {
      return false;
    }
    if (refused) return true;
    refused = true;
    return false;
  };

  // Example: 21 plain files, or a single folder among any number, take the progress path; 20 plain
  // files are added directly.
  bool long_work = paths.size() > kFilesWithoutProgress;
  for (const std::string& path : paths) long_work = long_work || IsFolder(path);
  if (!long_work) {
    for (const std::string& path : paths) {
      if (stop_when_full(path)) break;
      AddOne(path);
    }
  } else {
    // The process's one step runs the whole loop. between_files is called before each listed path,
    // and it is also handed to both compilations as on_folder_entry so they can consult it while
    // adding a folder's entries; Cancel and a full list are thus noticed there too.
    LAddFilesProcess process([&](LAddFilesProcess& self) {
      using Clock = std::chrono::steady_clock;
      Clock::time_point last_pump = Clock::now();
      bool cancelled = false;
      auto between_files = [&](const std::string& path) {
        if (cancelled || stop_when_full(path)) return false;
        const Clock::time_point now = Clock::now();
        // Status and event pumping happen at most every 30 ms, so many small files are not slowed
        // by repaints. Once PumpMessages reports Cancel, every later call answers false.
        if (now - last_pump >= kPumpInterval) {
          last_pump = now;
          self.SetStatus(path, 0);
          cancelled = self.PumpMessages();
        }
        return !cancelled;
      };
      audio_.on_folder_entry = between_files;
      data_.on_folder_entry = between_files;
      for (const std::string& path : paths) {
        if (!between_files(path)) break;
        AddOne(path);
      }
      // Cleared before the lambda returns, because the hooks capture locals of this call that end
      // with it.
      audio_.on_folder_entry = nullptr;
      data_.on_folder_entry = nullptr;
    });
    process.Run();
  }
  SetTotalSizeDuration();
  EnableControls();
}

void MainDialog::CmAddFolder() {
  // AddFolder may answer null, and then nothing is scrolled.
  LCDFile* node = data_.AddFolder(SelectedNode());
  if (node) tree_->scrollTo(tree_model_->IndexOf(node));
  EnableControls();
}

LCDFile* MainDialog::SelectedNode() const {
  const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
  // The tree allows a single selection, so the first selected index is the node. With nothing
  // selected the answer is null, which callers such as AddOne and CmAddFolder pass on as is.
  return selected.isEmpty() ? nullptr : tree_model_->Node(selected.first());
}

std::vector<bool> MainDialog::SelectedRows() const {
  // One flag per track. Rows at or past Count are skipped, so the vector is never written out of
  // range.
  std::vector<bool> rows(static_cast<std::size_t>(audio_.Count()), false);
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    if (index.row() < audio_.Count()) rows[static_cast<std::size_t>(index.row())] = true;
  }
  return rows;
}

void MainDialog::SelectNode(const LCDFile* node) {
  const QModelIndex index = tree_model_->IndexOf(node);
  // A node the model has no index for leaves the current item as it was.
  if (!index.isValid()) return;
  tree_->setCurrentIndex(index);
  tree_->scrollTo(index);
}

void MainDialog::CmRemoveFiles() {
  const bool audio = cd_type_ == kAudioCd;
  const std::vector<bool> rows = audio ? SelectedRows() : std::vector<bool>();
  LCDFile* node = audio ? nullptr : SelectedNode();
  // With nothing selected it returns before asking the user.
  if (audio ? std::find(rows.begin(), rows.end(), true) == rows.end() : !node) return;
  LMessage question;
  question.text = "Are you sure you want to remove the selected file(s)?";
  question.caption = "Confirm Remove";
  question.buttons = LMessageButtons::kYesNoCancel;
  question.icon = LMessageIcon::kQuestion;
  // Only Yes removes; No and Cancel both keep the files.
  if (MessageBox(this, question) != kIdYes) return;
  if (audio) {
    // The preview never plays a track that is gone.
    CmStop();
    audio_.RemoveRows(rows);
  } else if (node == &data_.Root()) {
    ResetDataTree();
  } else {
    data_.Remove(node);
  }
  SetTotalSizeDuration();
  EnableControls();
}

void MainDialog::SetTotalSizeDuration() {
  const std::string text = cd_type_ == kAudioCd
                               ? audio_.TotalText()
                               : LDataCompilation::FormatDataSize(data_.DataSizeBytes());
  total_->setText(QString::fromStdString(text));
}

QString MainDialog::TipText() const {
  return tip_->text();
}

QString MainDialog::TotalText() const {
  return total_->text();
}

// NextTip shows these lines in order and starts again after the last one.
const QStringList& MainDialog::TipLines() {
  static const QStringList lines = {
      "Kelvane v 1.01",
      "Add files with Alt+A, or drag them here from your file manager",
      "Choose a music CD or a data CD with the Audio CD and Data CD buttons",
      "Drag the tracks up and down the list to change their order",
      "Press F2 to rename a file, a folder or the CD label of a data CD",
      "News, help and updates: https://kelvane.org/",
  };
  return lines;
}

void MainDialog::NextTip() {
  tip_->setText(TipLines()[tip_index_]);
  // Example: with six lines the index runs 0 to 5 and then wraps to 0. The timer is re-armed after
  // each tip, so the tips keep changing until DestroyDialog stops it.
  tip_index_ = (tip_index_ + 1) % static_cast<int>(TipLines().size());
  tip_timer_->start(kTipMs);
}

// The dialog works on a local copy of the settings. Callers read LCDAudioBurnSettings again
// afterwards, so the burn uses whatever is stored once the dialog ends.
bool MainDialog::AskBurnSettings() {
  LCDAudioBurnSettings settings = LCDAudioBurnSettings::Read();
  LCDAudioBurnDlg dialog(settings, this);
  const int result = run_burn_dialog ? run_burn_dialog(dialog) : dialog.DoModal();
  return result == kCmOk;
}

void MainDialog::ReportBurn(int result) {
  // A cancelled burn shows no message; any result other than success or cancel is reported as a
  // failure.
  if (result == kProcessCancelled) return;
  LMessage message;
  if (result == kProcessSuccess) {
    message.text = "Burn has Successfully Completed. The disk has been ejected";
    message.icon = LMessageIcon::kInformation;
  } else {
    message.text = "Burn has failed. Please try another disk or try a lower speed.";
    message.icon = LMessageIcon::kError;
  }
  MessageBox(this, message);
}

// silent skips the empty-list message, the settings dialog and the final report, and burns with
// the stored settings.
void MainDialog::CmBurnCD(bool silent) {
  if (cd_type_ == kDataCd) {
    CmBurnDataCD(silent);
    return;
  }
  if (audio_.Count() == 0) {
    if (!silent) {
      LMessage message;
      message.text =
          "There are no audio files in the list to burn. Please add some files and try again.";
      message.icon = LMessageIcon::kError;
      MessageBox(this, message);
    }
    return;
  }
  if (!silent && !AskBurnSettings()) return;
  // The process holds its own references to the sources; the list cannot change while the
  // application-modal progress window is up.
  LCDBurnAudioSCSI burn(audio_.Sources(), LCDAudioBurnSettings::Read(), "Burn Audio CD");
  burn.Run();
  const int result = burn.Result();
  // Only a successful burn clears both modified flags, so Exit then closes without asking.
  if (result == kProcessSuccess) {
    modified_ = false;
    audio_.SetModified(false);
  }
  if (!silent) ReportBurn(result);
}

void MainDialog::CmBurnDataCD(bool silent) {
  // A tree whose root has no children counts as empty.
  if (!data_.Root().children.head) {
    if (!silent) {
      LMessage message;
      message.text = "There are no files in the list to burn. Please add some files and try again.";
      message.icon = LMessageIcon::kError;
      MessageBox(this, message);
    }
    return;
  }
  if (!silent && !AskBurnSettings()) return;
  // The burn lays out and writes a copy of the tree: the location pass fills layout fields of
  // every node, and the tree the window shows is not the burn's to change.
  LCDFile root(data_.Root());
  LCDWriteDataCD burn(DataDiscBurnParams(root, data_.Label(), LCDAudioBurnSettings::Read()),
                      "Burn Data CD");
  burn.Run();
  // The modified flag stays as it was: the same files may well go onto a second disc.
  if (!silent) ReportBurn(burn.Result());
}

void MainDialog::CmExit() {
  if (modified_) {
    LMessage question;
    question.text =
        "You have files which have not been recorded onto CD. Are you sure you want to exit "
        "without recording?";
    question.caption = "Confirm Exit";
    question.buttons = LMessageButtons::kOkCancel;
    question.icon = LMessageIcon::kQuestion;
    if (MessageBox(this, question) != kIdOk) return;
  }
  Close(kCmExit);
}

void MainDialog::CmHelp() {
  DisplayHelpContents(this, kHelpContents);
}

void MainDialog::CmHelpAbout() {
  LAboutBox about(this);
  about.DoModal();
}

// Refuses a null node, the root and any folder that has children; files and empty folders may be
// dragged.
bool MainDialog::StartDrag(const LCDFile* node) {
  if (!node || node == &data_.Root()) return false;
  if (node->IsFolder() && node->children.head) {
    LMessage message;
    message.text =
        "You cannot move folders containing files. You must move the contents and then move the "
        "folder";
    message.icon = LMessageIcon::kInformation;
    MessageBox(this, message);
    return false;
  }
  return true;
}

// A move is a Remove followed by an add under the target. A null target means the root, and a file
// target means its parent folder, or the root when it has none. Example: dropping onto a file in a
// folder moves the node into that folder. Dropping onto its own folder, or onto itself, changes
// nothing.
void MainDialog::EndDrag(LCDFile* node, LCDFile* target) {
  LCDFile* root = &data_.Root();
  if (!node || node == root) return;
  if (!target) target = root;
  if (!target->IsFolder()) {
    LCDFile* folder = data_.ParentOf(target);
    target = folder ? folder : root;
  }
  if (target == node || target == data_.ParentOf(node)) return;
  // A folder never moves below itself (only an empty folder moves at all).
  for (LCDFile* above = target; above; above = data_.ParentOf(above)) {
    if (above == node) return;
  }
  // Path, name and kind are read before Remove, and node is not used after it.
  const std::string path = node->SourcePath();
  const std::string name = node->JolietName();
  const bool folder = node->IsFolder();
  data_.Remove(node);
  // The node keeps its kind and the name the user sees.
  LCDFile* moved = folder ? data_.AddFolder(target) : data_.AddDataFile(path, target);
  // The re-added node may come back under another name. Renaming restores the name the user saw,
  // and Rename's answer replaces moved, which may then be null.
  if (moved && moved->JolietName() != name) moved = data_.Rename(moved, name);
  if (moved) SelectNode(moved);
  SetTotalSizeDuration();
  EnableControls();
}

void MainDialog::EvDropFiles(const QStringList& paths) {
  std::vector<std::string> list;
  for (const QString& path : paths) list.push_back(path.toStdString());
  // The wait cursor covers any Settings dialogs and the adding, and it is restored afterwards
  // whether or not anything was added.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  AddChosenFiles(list);
  QApplication::restoreOverrideCursor();
  EnableControls();
}

void MainDialog::TrackMessageMenu(const QPoint& global) {
  EnableControls();
  file_menu_->exec(global);
}

void MainDialog::LayoutControls() {
  const int other = list_->columnWidth(LAudioListModel::kDuration);
  // Example: a viewport 800 wide with a 100-wide duration column gives the file column 700; the
  // file column never goes below 300.
  list_->setColumnWidth(LAudioListModel::kSourceFile,
                        std::max(300, list_->viewport()->width() - other));
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
  // The list's first column takes the width the list has once it is laid out.
  if (watched == list_->viewport() && event->type() == QEvent::Resize) LayoutControls();
  return LKeyDialog::eventFilter(watched, event);
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is accepted here; dropEvent then turns them into paths.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainDialog::dropEvent(QDropEvent* event) {
  const QStringList paths = DroppedPaths(*event->mimeData());
  // A drop with no usable paths is left unaccepted.
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  EvDropFiles(paths);
}

}  // namespace kelvane
