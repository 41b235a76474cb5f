// The main window: adding in both modes and the audio list's rules, the data tree's editing,
// switching modes, drags and drops, the menus and keys, and the window's place between starts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/lsoundopen.h"
#include "audio/lsoundtime.h"
#include "core/settings.h"
#include "tests/common/test_util.h"
#include "ui/qt/lapplication.h"
#include "ui/qt/laudiolistmodel.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/ldatatreemodel.h"
#include "ui/qt/lhelp.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmainmenu.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lsettingsdlg.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedConfig;
using test::TempFolder;

// Writes a 16-bit mono PCM WAV file of ms milliseconds at 8000 Hz.
void WriteWav(const std::string& path, int ms) {
  // Multiplying before dividing keeps whole frames exact: 500 ms gives 8000 * 500 / 1000 = 4000
  // frames, and even 61000 ms gives a product of 488,000,000, which still fits in uint32_t.
  const uint32_t frames = 8000 * static_cast<uint32_t>(ms) / 1000;
  // Each 16-bit mono frame takes two bytes, so 4000 frames become 8000 zero bytes of silence
  // behind a valid PCM header.
  test::WriteFileBytes(path, test::PcmWavBytes(8000, 1, std::string(frames * 2, '\0')));
}

// Makes a file of exactly the given size whose bytes are all zero, with no audio header; this is
// what the corrupt-file and data-size cases need.
void WriteBytes(const std::string& path, uint64_t bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream creates or truncates the file and is closed at once, so the resize below
  // works on a closed, empty file.
  std::ofstream(path, std::ios::binary).close();
  // resize_file grows the file with zero-filled bytes, so the size on disk equals bytes exactly,
  // including 0.
  fs::resize_file(path, bytes);
}

// Records the messages shown and answers with answer.
class MessageLog {
 public:
  // Every message box goes to this handler and is never shown, so nothing blocks. The answer is
  // read when each box appears, so a case can change it between commands.
  MessageLog() {
    SetMessageBoxHandler([this](QWidget*, const LMessage& message) {
      messages.push_back(message);
      return answer;
    });
  }
  // Installs an empty handler, so the lambda holding this pointer does not outlive the log.
  ~MessageLog() { SetMessageBoxHandler({}); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LMessage& message : messages) texts.push_back(message.text);
    return texts;
  }
  // Messages in the order they were shown; cases clear the vector before the step they check.
  std::vector<LMessage> messages;
  // Yes by default, so confirmations such as Remove go ahead unless a case sets another answer.
  LMessageAnswer answer = kIdYes;
};

// A main window as the program makes it (settings of the test's own), its message boxes
// answered by the log, its progress window the Qt one.
class MainDialogTest : public ::testing::Test {
 protected:
  // The opener is handed to every MainDialog this fixture builds; it is empty here and slowed down
  // in SlowAddingTest.
  explicit MainDialogTest(LAudioCompilation::Opener opener = {})
      : dialog_(std::make_unique<MainDialog>(true, std::move(opener))) {}
  // CDType is written before InitDialog so the window starts in the wanted mode; the mode-switch
  // case reads back 0 for audio and 1 for data.
  void Start(int type) {
    SettingsWriteInt("Settings", "CDType", type);
    dialog().InitDialog();
  }
  MainDialog& dialog() { return *dialog_; }
  // The audio compilation's paths, in list order, which is the order the checks compare.
  std::vector<std::string> Rows() { return dialog().AudioCompilation().Paths(); }
  // The names under folder as the tree shows them, depth first, "name/" for a folder.
  std::vector<std::string> TreeNames(const QModelIndex& folder = {}) {
    const QAbstractItemModel& model = *dialog().DataModel();
    // An invalid folder means the CD root node, so the root's own label is not listed, only what
    // lies below it.
    const QModelIndex parent = folder.isValid() ? folder : dialog().DataModel()->RootIndex();
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const QModelIndex child = model.index(row, 0, parent);
      const LCDFile* node = dialog().DataModel()->Node(child);
      // The name comes from the model's display role, while the trailing "/" comes from the node
      // itself.
      names.push_back(model.data(child, Qt::DisplayRole).toString().toStdString() +
                      (node->IsFolder() ? "/" : ""));
      // Each level below adds two spaces, so a file two folders deep shows four leading spaces.
      for (const std::string& below : TreeNames(child)) names.push_back("  " + below);
    }
    return names;
  }
  // Only the current index is set; adding, creating folders and removing in data mode act on this
  // current item.
  void Select(const LCDFile* node) {
    dialog().DataTree()->setCurrentIndex(dialog().DataModel()->IndexOf(node));
  }

  // Members are built in declaration order, so the test's own settings, the application setup and
  // the message log all exist before the dialog is made.
  ScopedConfig config_;
  TempFolder files_;
  LQtApplicationSetup setup_;
  MessageLog log_;
  // Declared last, so it is destroyed first, while the log still catches any message it shows on
  // the way out.
  std::unique_ptr<MainDialog> dialog_;
};

TEST_F(MainDialogTest, AddsByModeWithTheAudioExtensionCheck) {
  struct Case {
    const char* name;
    bool audio;  // kept in audio mode
  } cases[] = {
      {"a.wav", true},  {"b.WAV", true},  {"c.Wav", true},      {"d.wave", false},
      {"e.txt", false}, {"noext", false}, {"f.mp3.txt", false},
  };
  std::vector<std::string> paths;
  std::vector<std::string> audio_paths;
  // Every file gets real WAV content, so in audio mode only the extension decides; "d.wave" is
  // valid audio but still refused.
  for (const Case& c : cases) {
    paths.push_back(files_ / c.name);
    WriteWav(paths.back(), 500);
    if (c.audio) audio_paths.push_back(paths.back());
  }
  // A fresh dialog for each mode, so the second pass starts from an empty compilation.
  for (const auto type : {MainDialog::kAudioCd, MainDialog::kDataCd}) {
    SCOPED_TRACE(type);
    dialog_ = std::make_unique<MainDialog>(true);
    Start(type);
    QStringList chosen;
    for (const std::string& path : paths) chosen.append(QString::fromStdString(path));
    QString title;
    // The file dialog is replaced: it records the title and checks the filter count, 19 in audio
    // mode and 1 in data mode. It sets the folder out-parameter, which the dialog then stores as
    // LoadFromFolder.
    dialog().file_dialog = [&](const QString& t, const QStringList& filters, QString& folder) {
      title = t;
      EXPECT_EQ(filters.size(), type == MainDialog::kAudioCd ? 19 : 1);
      folder = QString::fromStdString(files_.path());
      return chosen;
    };
    // Command takes the same path as the menu and toolbar.
    dialog().Command(kCmAddFiles);
    EXPECT_TRUE(dialog().Modified());
    EXPECT_EQ(SettingsReadString("Settings", "LoadFromFolder", ""), files_.path());
    if (type == MainDialog::kAudioCd) {
      EXPECT_EQ(title, "Locate Audio File(s)");
      // Only the files with a .wav extension, in any letter case, are kept, in the order they were
      // chosen.
      EXPECT_EQ(Rows(), audio_paths);
      EXPECT_EQ(dialog().AudioList()->model()->rowCount(), static_cast<int>(audio_paths.size()));
      EXPECT_EQ(dialog().AudioList()->model()->headerData(0, Qt::Horizontal).toString(),
                "Source File");
      EXPECT_EQ(dialog().AudioList()->model()->headerData(1, Qt::Horizontal).toString(),
                "Duration");
    } else {
      EXPECT_EQ(title, "All File(s)");
      // The tree sorts by name, so "f.mp3.txt" comes before "noext" although it was chosen after
      // it.
      EXPECT_EQ(TreeNames(), (std::vector<std::string>{"a.wav", "b.WAV", "c.Wav", "d.wave", "e.txt",
                                                       "f.mp3.txt", "noext"}));
    }
    // Refused non-audio files are dropped without any message.
    EXPECT_TRUE(log_.messages.empty());
  }
}

// The settings dialog from the File menu, and offered (focused on the file type) once per
// kind of headerless audio file the user adds, before the files are read; never for a data CD.
TEST_F(MainDialogTest, OffersTheSettingsForHeaderlessAudioFiles) {
  // Only "e.wav" has an extension whose files carry a header.
  for (const char* name : {"a.raw", "b.SND", "c.vox", "d.raw", "e.wav"}) {
    WriteWav(files_ / name, 500);
  }
  struct Case {
    int type;
    std::vector<const char*> chosen;
    std::vector<std::string> offered;  // focus sections, in order
  } cases[] = {
      {MainDialog::kAudioCd, {"a.raw", "b.SND", "c.vox", "d.raw", "e.wav"}, {"RawAudio", "VoxAudio"}},
      {MainDialog::kAudioCd, {"e.wav"}, {}},
      {MainDialog::kAudioCd, {"c.vox"}, {"VoxAudio"}},
      {MainDialog::kDataCd, {"a.raw", "c.vox"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.front());
    dialog_ = std::make_unique<MainDialog>(true);
    Start(c.type);
    QStringList chosen;
    for (const char* name : c.chosen) chosen.append(QString::fromStdString(files_ / name));
    dialog().file_dialog = [&](const QString&, const QStringList&, QString&) { return chosen; };
    std::vector<std::string> offered;
    // The hook calls InitDialog itself, so the focus the dialog chose can be read before
    // answering.
    dialog().run_settings_dialog = [&](LSettingsDlg& settings) {
      settings.InitDialog();
      // Nothing is added before the user has answered.
      EXPECT_EQ(dialog().AudioCompilation().Count(), 0);
      const QWidget* focus = settings.focusWidget();
      // The focus widget is compared against the raw and vox rate controls; any other focus is
      // recorded as "?" and fails the case.
      offered.push_back(focus == settings.Control(LSettingsDlg::kIdRawRate)   ? "RawAudio"
                        : focus == settings.Control(LSettingsDlg::kIdVoxRate) ? "VoxAudio"
                                                                               : "?");
      // Cancelling here only ends the settings dialog; the case checks which sections were
      // offered, not what is added afterwards.
      return kCmCancel;
    };
    dialog().Command(kCmAddFiles);
    EXPECT_EQ(offered, c.offered);
  }
  // The menu command opens it without a file type in focus.
  int shown = 0;
  // The comma operator counts the call and then returns kCmCancel.
  dialog().run_settings_dialog = [&](LSettingsDlg&) { return ++shown, kCmCancel; };
  // Menu actions carry their command number as a decimal object name, which is how each one is
  // found.
  dialog().MenuBar()->findChild<QAction*>(QString::number(kCmSettings))->trigger();
  EXPECT_EQ(shown, 1);
}

TEST_F(MainDialogTest, AddsFoldersInBothModes) {
  for (const char* name : {"top/b.wav", "top/a/z.wav", "top/a/deep/y.wav", "top/notes.txt"}) {
    WriteWav(files_ / name, 200);
  }
  // The empty folder holds no audio, so only the data tree shows it.
  fs::create_directories(files_ / "top/empty");
  // Audio: the audio files below the folder, at any depth, in byte order of the names.
  Start(MainDialog::kAudioCd);
  // CmAddFileFolder takes paths directly and skips the file dialog.
  dialog().CmAddFileFolder({files_ / "top"});
  // Byte order of the full paths puts "a/deep/y.wav" before "a/z.wav" because 'd' < 'z'; notes.txt
  // is not audio and is left out.
  EXPECT_EQ(Rows(), (std::vector<std::string>{files_ / "top/a/deep/y.wav", files_ / "top/a/z.wav",
                                              files_ / "top/b.wav"}));
  // Data: the folder node filled below the selected item, which stays selected.
  dialog_ = std::make_unique<MainDialog>(true);
  Start(MainDialog::kDataCd);
  // AddFolder returns the new node, which the tree shows as "Folder".
  LCDFile* holder = dialog().DataCompilation().AddFolder();
  Select(holder);
  dialog().CmAddFileFolder({files_ / "top"});
  // "top" goes inside the selected holder, and folders and files are sorted together by name at
  // each level, so "a/" comes before "b.wav" and "empty/" before "notes.txt".
  EXPECT_EQ(TreeNames(),
            (std::vector<std::string>{"Folder/", "  top/", "    a/", "      deep/", "        y.wav",
                                      "      z.wav", "    b.wav", "    empty/", "    notes.txt"}));
  EXPECT_EQ(dialog().DataTree()->currentIndex(), dialog().DataModel()->IndexOf(holder));
  EXPECT_TRUE(dialog().DataTree()->isExpanded(dialog().DataModel()->IndexOf(holder)));
}

TEST_F(MainDialogTest, RefusesThe100thTrackOnceAndDisablesAdd) {
  // Names t1000 to t1100 have the same width, so byte order matches number order and the first 99
  // are the ones kept.
  for (int i = 0; i < 101; ++i)
    WriteWav(files_ / ("many/t" + std::to_string(1000 + i) + ".wav"), 50);
  Start(MainDialog::kAudioCd);
  dialog().CmAddFileFolder({files_ / "many"});
  EXPECT_EQ(dialog().AudioCompilation().Count(), 99);
  EXPECT_EQ(dialog().AudioList()->model()->rowCount(), 99);
  // A single message for the whole folder, not one for each of the two refused files.
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_EQ(log_.messages[0].text,
            "You have exceeded the maximum number of tracks for a CD (99). Please review your "
            "list.");
  EXPECT_EQ(log_.messages[0].icon, LMessageIcon::kError);
  // With 99 tracks the Add command is disabled.
  EXPECT_FALSE(dialog().CommandEnabled(kCmAddFiles));
  // A file added one by one to the full list is refused with the same message.
  dialog().CmAddFileFolder({files_ / "many/t1100.wav"});
  // A direct call bypasses the disabled command but still hits the track limit and shows the
  // message again.
  EXPECT_EQ(log_.messages.size(), 2u);
  EXPECT_EQ(dialog().AudioCompilation().Count(), 99);
}

TEST_F(MainDialogTest, ReportsACorruptFileAndGoesOn) {
  // 100 zero bytes carry no WAV header, so opening fails while good.wav after it is still added.
  WriteBytes(files_ / "bad.wav", 100);
  WriteWav(files_ / "good.wav", 300);
  Start(MainDialog::kAudioCd);
  dialog().CmAddFileFolder({files_ / "bad.wav", files_ / "good.wav"});
  EXPECT_EQ(Rows(), std::vector<std::string>{files_ / "good.wav"});
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_EQ(log_.messages[0].text,
            "The file " + (files_ / "bad.wav") + " is corrupt and cannot be opened.");
  EXPECT_EQ(log_.messages[0].caption, "Kelvane");
  EXPECT_EQ(log_.messages[0].icon, LMessageIcon::kError);
}

TEST_F(MainDialogTest, ShowsAShortTrackAsFourSecondsButCountsItsLength) {
  struct Case {
    int ms;
    const char* duration;
  } cases[] = {{3000, "00:04"}, {3999, "00:04"}, {4000, "00:04"}, {61000, "01:01"}};
  Start(MainDialog::kAudioCd);
  int total = 0;
  for (const Case& c : cases) {
    const std::string path = files_ / (std::to_string(c.ms) + ".wav");
    WriteWav(path, c.ms);
    dialog().CmAddFileFolder({path});
    const int row = dialog().AudioCompilation().Count() - 1;
    const QAbstractItemModel* model = dialog().AudioList()->model();
    EXPECT_EQ(model->data(model->index(row, 1)).toString(), c.duration) << c.ms;
    total += c.ms;
    // The total is checked after every add against LSoundTime's own formatting of the real summed
    // length.
    EXPECT_EQ(dialog().TotalText().toStdString(),
              "Total Time:  " + LSoundTime(total).FormatHourMinSec());
  }
  // 3000 + 3999 + 4000 + 61000 = 71999 ms shows as 0:01:12, so it is not truncated to 1:11.
  // Counting the short tracks as 4 s each would have given 73000 ms and 1:13.
  EXPECT_EQ(dialog().TotalText(), "Total Time:  0:01:12");
}

TEST_F(MainDialogTest, ShowsTheDataSizeInBytesKbAndMb) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Size:    0 bytes"},        {1023, "Size:  1023 bytes"},      {1024, "Size:  1.00 Kb"},
      {1048575, "Size:  1024.00 Kb"}, {1048576, "Size:       1.00 Mb"},
  };
  for (const Case& c : cases) {
    dialog_ = std::make_unique<MainDialog>(true);
    Start(MainDialog::kDataCd);
    // Data mode does not open the file, so zero-filled bytes are enough and only the size counts.
    const std::string path = files_ / ("f" + std::to_string(c.bytes));
    WriteBytes(path, c.bytes);
    dialog().CmAddFileFolder({path});
    EXPECT_EQ(dialog().TotalText(), c.text) << c.bytes;
  }
}

TEST_F(MainDialogTest, SwitchingModesKeepsEveryFileInDepthFirstOrder) {
  // readme.txt is not audio and is dropped on the way to audio mode.
  for (const char* name : {"z.wav", "b/c.wav", "b/a/x.wav", "a.wav", "b/readme.txt"}) {
    WriteWav(files_ / ("set/" + std::string(name)), 100);
  }
  Start(MainDialog::kDataCd);
  dialog().CmAddFileFolder({files_ / "set"});
  // Depth first through the tree: inside "b", the folder "a" comes before "c.wav" because the tree
  // sorts by name.
  const std::vector<std::string> depth_first = {files_ / "set/a.wav", files_ / "set/b/a/x.wav",
                                                files_ / "set/b/c.wav", files_ / "set/z.wav"};
  // Switching moves the files: the audio list fills and the data compilation empties to 0 bytes.
  dialog().Command(kCmAudioCD);
  EXPECT_EQ(dialog().CdType(), MainDialog::kAudioCd);
  EXPECT_EQ(SettingsReadInt("Settings", "CDType", -1), 0);
  EXPECT_EQ(Rows(), depth_first);
  EXPECT_EQ(dialog().DataCompilation().DataSizeBytes(), 0u);
  EXPECT_TRUE(dialog().AudioList()->isVisibleTo(&dialog()));
  EXPECT_FALSE(dialog().DataTree()->isVisibleTo(&dialog()));

  dialog().Command(kCmDataCD);
  EXPECT_EQ(SettingsReadInt("Settings", "CDType", -1), 1);
  // The way back empties the audio list again.
  EXPECT_EQ(dialog().AudioCompilation().Count(), 0);
  // The files sit under the root now, in the tree's order.
  EXPECT_EQ(TreeNames(), (std::vector<std::string>{"a.wav", "c.wav", "x.wav", "z.wav"}));
  dialog().Command(kCmAudioCD);
  // The full paths survive the round trip, but the order now follows the flat tree, so b/c.wav
  // comes before b/a/x.wav.
  EXPECT_EQ(Rows(), (std::vector<std::string>{files_ / "set/a.wav", files_ / "set/b/c.wav",
                                              files_ / "set/b/a/x.wav", files_ / "set/z.wav"}));
}

TEST_F(MainDialogTest, RemovesAfterAskingAndRemovingTheRootRecreatesIt) {
  struct Case {
    LMessageAnswer answer;
    bool removed;
  } cases[] = {{kIdYes, true}, {kIdNo, false}, {kIdCancel, false}};
  // Folder d with one file of 3000 bytes, giving root, d and one, which is three items.
  WriteBytes(files_ / "d/one", 3000);
  for (const Case& c : cases) {
    dialog_ = std::make_unique<MainDialog>(true);
    Start(MainDialog::kDataCd);
    dialog().CmAddFileFolder({files_ / "d"});
    // Editing the root index sets the disc label.
    dialog().DataModel()->setData(dialog().DataModel()->RootIndex(), "MYDISC", Qt::EditRole);
    EXPECT_EQ(dialog().DataCompilation().Label(), "MYDISC");
    Select(&dialog().DataCompilation().Root());
    log_.messages.clear();
    log_.answer = c.answer;
    QTest::keyClick(dialog().DataTree(), Qt::Key_Delete);  // not open: no key handling
    dialog().Command(kCmRemoveFiles);
    ASSERT_EQ(log_.messages.size(), 1u);
    EXPECT_EQ(log_.messages[0].text, "Are you sure you want to remove the selected file(s)?");
    EXPECT_EQ(log_.messages[0].caption, "Confirm Remove");
    EXPECT_EQ(log_.messages[0].buttons, LMessageButtons::kYesNoCancel);
    EXPECT_EQ(log_.messages[0].icon, LMessageIcon::kQuestion);
    // Only kIdYes removes; No and Cancel both leave the tree and the label as they were.
    if (c.removed) {
      // After removing the root, a new root is the only item, with the default label, so the label
      // typed earlier is lost.
      EXPECT_EQ(dialog().DataModel()->ItemCount(), 1);
      EXPECT_EQ(dialog().DataCompilation().DataSizeBytes(), 0u);
      EXPECT_EQ(dialog().DataModel()->data(dialog().DataModel()->RootIndex(), Qt::DisplayRole),
                "CDLabel");
      EXPECT_EQ(dialog().TotalText(), "Size:    0 bytes");
    } else {
      EXPECT_EQ(dialog().DataModel()->ItemCount(), 3);
      EXPECT_EQ(dialog().DataCompilation().Label(), "MYDISC");
    }
  }
}

TEST_F(MainDialogTest, RemovesTheSelectedRowsAndFilesOnly) {
  Start(MainDialog::kAudioCd);
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"}) {
    WriteWav(files_ / name, 100);
    dialog().CmAddFileFolder({files_ / name});
  }
  QItemSelectionModel* selection = dialog().AudioList()->selectionModel();
  const QAbstractItemModel* model = dialog().AudioList()->model();
  // Rows 1 and 3 are 2.wav and 4.wav; the default Yes answer lets Remove go ahead.
  selection->select(model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  selection->select(model->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  dialog().Command(kCmRemoveFiles);
  EXPECT_EQ(Rows(), (std::vector<std::string>{files_ / "1.wav", files_ / "3.wav"}));
  // Nothing selected: nothing asked.
  selection->clear();
  log_.messages.clear();
  // Called directly, with an empty selection it neither asks nor changes anything.
  dialog().CmRemoveFiles();
  EXPECT_TRUE(log_.messages.empty());
  EXPECT_EQ(Rows().size(), 2u);

  // Data: a folder goes with everything below it and its bytes.
  dialog_ = std::make_unique<MainDialog>(true);
  Start(MainDialog::kDataCd);
  WriteBytes(files_ / "p/q/big", 5000);
  WriteBytes(files_ / "p/small", 7);
  dialog().CmAddFileFolder({files_ / "p"});
  // children.head is the first child in tree order: p under the root, and q before "small" inside
  // p.
  LCDFile* p = dialog().DataCompilation().Root().children.head;
  Select(p->children.head);  // q
  dialog().CmRemoveFiles();
  EXPECT_EQ(TreeNames(), (std::vector<std::string>{"p/", "  small"}));
  // Removing q takes big and its 5000 bytes with it, leaving the 7 of "small".
  EXPECT_EQ(dialog().DataCompilation().DataSizeBytes(), 7u);
}

TEST_F(MainDialogTest, CreatesFoldersAndRenamesInPlace) {
  Start(MainDialog::kDataCd);
  WriteBytes(files_ / "b.txt", 1);
  dialog().CmAddFileFolder({files_ / "b.txt"});
  // A file selected: the folder goes beside it.
  Select(dialog().DataCompilation().Root().children.head);
  dialog().Command(kCmCreateFolder);
  dialog().Command(kCmCreateFolder);
  EXPECT_EQ(TreeNames(), (std::vector<std::string>{"b.txt", "Folder/", "Folder~1/"}));
  LDataTreeModel& model = *dialog().DataModel();
  EXPECT_TRUE(model.flags(model.index(1, 0, model.RootIndex())) & Qt::ItemIsEditable);
  // Renaming changes the shown name only; the position stays at the short name "Folder", between
  // b.txt and Folder~1.
  EXPECT_TRUE(model.setData(model.index(1, 0, model.RootIndex()), "aaa", Qt::EditRole));
  // The tree keeps its disc order, by the short names, which a rename leaves as they were.
  EXPECT_EQ(TreeNames(), (std::vector<std::string>{"b.txt", "aaa/", "Folder~1/"}));
  // "Folder~1" is already taken by the folder, so the file gets "Folder~1~1" and keeps its first
  // place.
  EXPECT_TRUE(model.setData(model.index(0, 0, model.RootIndex()), "Folder~1", Qt::EditRole));
  EXPECT_EQ(TreeNames(), (std::vector<std::string>{"Folder~1~1", "aaa/", "Folder~1/"}));
  // An empty name leaves the item as it was.
  EXPECT_FALSE(model.setData(model.index(1, 0, model.RootIndex()), "", Qt::EditRole));
  EXPECT_EQ(TreeNames()[1], "aaa/");
  // F2 edits the selected item.
  EXPECT_TRUE(dialog().DataTree()->editTriggers() & QAbstractItemView::EditKeyPressed);
}

TEST_F(MainDialogTest, AFolderWithChildrenCannotBeDragged) {
  Start(MainDialog::kDataCd);
  WriteBytes(files_ / "full/inside", 10);
  WriteBytes(files_ / "loose", 20);
  dialog().CmAddFileFolder({files_ / "full", files_ / "loose"});
  LCDFile* empty = dialog().DataCompilation().AddFolder();
  // The case relies on the new folder being first among the root's children, directly followed by
  // "full".
  LCDFile* full = empty->next;
  ASSERT_EQ(full->JolietName(), "full");
  struct Case {
    LCDFile* node;
    bool may;
  } cases[] = {{full, false},
               {empty, true},
               {full->children.head, true},
               {&dialog().DataCompilation().Root(), false}};
  for (const Case& c : cases) {
    log_.messages.clear();
    EXPECT_EQ(dialog().StartDrag(c.node), c.may) << c.node->JolietName();
  }
  // The model still marks the full folder as draggable; the refusal and its message come from
  // StartDrag.
  EXPECT_TRUE(dialog().DataModel()->flags(dialog().DataModel()->IndexOf(full)) &
              Qt::ItemIsDragEnabled);
  log_.messages.clear();
  dialog().StartDrag(full);
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_EQ(log_.messages[0].text,
            "You cannot move folders containing files. You must move the contents and then move "
            "the folder");
  EXPECT_EQ(log_.messages[0].icon, LMessageIcon::kInformation);

  // Dropping "loose" on the file inside "full" moves it into "full", renamed name kept.
  LDataTreeModel& model = *dialog().DataModel();
  LCDFile* loose = full->next;
  ASSERT_EQ(loose->JolietName(), "loose");
  model.setData(model.IndexOf(loose), "kept", Qt::EditRole);
  std::unique_ptr<QMimeData> mime(model.mimeData({model.IndexOf(loose)}));
  // Drop row -1 with a file as parent puts the item into that file's folder, here "full", under
  // the renamed name.
  model.dropMimeData(mime.get(), Qt::MoveAction, -1, 0, model.IndexOf(full->children.head));
  EXPECT_EQ(TreeNames(), (std::vector<std::string>{"Folder/", "full/", "  inside", "  kept"}));
  // A move changes no sizes: 10 + 20 = 30 bytes.
  EXPECT_EQ(dialog().DataCompilation().DataSizeBytes(), 30u);
  // The empty folder moves too, and stays a folder.
  mime.reset(model.mimeData({model.IndexOf(empty)}));
  // Dropped on a folder, the empty folder goes inside it and sorts first there.
  model.dropMimeData(mime.get(), Qt::MoveAction, -1, 0, model.IndexOf(full));
  EXPECT_EQ(TreeNames(), (std::vector<std::string>{"full/", "  Folder/", "  inside", "  kept"}));
}

TEST_F(MainDialogTest, DragsRowsInsideTheList) {
  struct Case {
    std::vector<int> dragged;
    int row;      // Qt's drop row (-1: on an item or nowhere)
    int on_item;  // the row dropped on, -1 none
    std::vector<int> order;
  } cases[] = {
      {{0}, -1, 2, {1, 0, 2, 3}},
      {{3}, 0, -1, {3, 0, 1, 2}},
      {{0, 2}, -1, -1, {1, 3, 0, 2}},
      {{1, 3}, 1, -1, {0, 1, 3, 2}},
  };
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(files_ / (std::to_string(i) + ".wav"));
    WriteWav(paths.back(), 100);
  }
  for (const Case& c : cases) {
    dialog_ = std::make_unique<MainDialog>(true);
    Start(MainDialog::kAudioCd);
    dialog().CmAddFileFolder(paths);
    QAbstractItemModel* model = dialog().AudioList()->model();
    QModelIndexList indexes;
    for (int row : c.dragged) indexes.append(model->index(row, 0));
    std::unique_ptr<QMimeData> mime(model->mimeData(indexes));
    model->dropMimeData(mime.get(), Qt::MoveAction, c.row, 0,
                        c.on_item >= 0 ? model->index(c.on_item, 0) : QModelIndex());
    std::vector<std::string> expected;
    for (int row : c.order) expected.push_back(paths[static_cast<std::size_t>(row)]);
    EXPECT_EQ(Rows(), expected);
    // Column 0 of the view shows each full path, checked against the compilation row by row.
    for (int row = 0; row < 4; ++row) {
      EXPECT_EQ(model->data(model->index(row, 0)).toString().toStdString(),
                expected[static_cast<std::size_t>(row)]);
    }
  }
}

TEST_F(MainDialogTest, AddsFilesDroppedFromAFileManager) {
  WriteWav(files_ / "song.wav", 100);
  WriteBytes(files_ / "doc.txt", 5);
  for (const auto type : {MainDialog::kAudioCd, MainDialog::kDataCd}) {
    dialog_ = std::make_unique<MainDialog>(true);
    Start(type);
    QMimeData mime;
    // The https URL is not a local file and is skipped; doc.txt is also dropped in audio mode.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(files_ / "song.wav")),
                  QUrl("https://example.org/x.wav"),
                  QUrl::fromLocalFile(QString::fromStdString(files_ / "doc.txt"))});
    QAbstractItemModel* model =
        type == MainDialog::kAudioCd ? dialog().AudioList()->model() : dialog().DataTree()->model();
    EXPECT_TRUE(model->mimeTypes().contains("text/uri-list"));
    // A copy drop with no parent lands at the root in data mode and at the end of the list in
    // audio mode.
    EXPECT_TRUE(model->dropMimeData(&mime, Qt::CopyAction, -1, 0, {}));
    if (type == MainDialog::kAudioCd) {
      EXPECT_EQ(Rows(), std::vector<std::string>{files_ / "song.wav"});
    } else {
      // Both files sit under the root, sorted by name.
      EXPECT_EQ(TreeNames(), (std::vector<std::string>{"doc.txt", "song.wav"}));
    }
  }
}

// An audio opener that takes its time, so that the adding can be cancelled halfway.
class SlowAddingTest : public MainDialogTest {
 protected:
  SlowAddingTest()
      : MainDialogTest([](const std::string& path) {
          // At 10 ms per file, 90 files take at least 900 ms, long enough for the 100 ms poll to
          // find the progress window before adding ends.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return LSoundSourceOpen(path);
        }) {}
};

TEST_F(SlowAddingTest, AddingAFolderShowsProgressAndStopsAtCancel) {
  // Names 100 to 189 keep byte order equal to number order.
  for (int i = 0; i < 90; ++i) WriteWav(files_ / ("slow/" + std::to_string(100 + i) + ".wav"), 20);
  Start(MainDialog::kAudioCd);
  bool seen = false;
  QTimer poll;
  // The timer can only fire while CmAddFileFolder runs if the adding processes events, and seen
  // proves that it did.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "LProgressDialog" && widget->isVisible()) {
        seen = true;
        EXPECT_EQ(widget->windowTitle(), "Adding Files");
        // Clicks the button named "2" inside the progress window to stop the adding.
        if (auto* cancel = widget->findChild<QPushButton*>("2")) cancel->click();
      }
    }
  });
  poll.start(100);
  dialog().CmAddFileFolder({files_ / "slow"});
  EXPECT_TRUE(seen);
  // Some files were added before the cancel and not all of them after it.
  EXPECT_GT(dialog().AudioCompilation().Count(), 0);
  EXPECT_LT(dialog().AudioCompilation().Count(), 90);
  // After a cancel the view's row count still matches the compilation.
  EXPECT_EQ(dialog().AudioList()->model()->rowCount(), dialog().AudioCompilation().Count());
}

TEST_F(MainDialogTest, MenusCarryTheCommandsAndTheirState) {
  Start(MainDialog::kAudioCd);
  struct Case {
    int id;
    const char* text;
    bool enabled;
  } cases[] = {
      {kCmAddFiles, "&Add...\tAlt+A", true},
      {kCmRemoveFiles, "Remove...\tDel", false},
      {kCmEdit, "&Edit...\tF8", false},
      {kCmPlay, "&Play\tF9", false},
      {kCmStop, "Stop\tF10", false},
      {kCmCreateISO, "&Create ISO Image from a CD...", true},
      {kCmWriteISO, "&Write ISO Image to CD...", true},
      {kCmSettings, "&Settings...", true},
      {kCmBurnCD, "&Burn CD...\tF3", false},
      {kCmCloseToTray, "&Close to Tray", true},
      {kCmExit, "E&xit", true},
      {kCmHelp, "&Help Contents", true},
      {kCmHomePage, "Kelvane &Home Page", true},
      {kCmSupportPage, "Kelvane &Support Page", true},
      {kCmHelpAbout, "About", true},
  };
  for (const Case& c : cases) {
    auto* action = dialog().MenuBar()->findChild<QAction*>(QString::number(c.id));
    ASSERT_NE(action, nullptr) << c.id;
    EXPECT_EQ(action->text(), c.text);
    EXPECT_EQ(action->isEnabled(), c.enabled) << c.text;
    // No Qt shortcut is set on any action; the key names appear only after the tab in the text.
    EXPECT_TRUE(action->shortcut().isEmpty()) << c.text;
  }
  EXPECT_EQ(dialog().MenuBar()->actions()[0]->text(), "&File");
  // The toolbar follows the mode: Create Folder only for a data CD, Play and Stop for audio.
  auto visible = [&](int id) {
    return dialog().ToolBar()->findChild<QAction*>(QString::number(id))->isVisible();
  };
  EXPECT_FALSE(visible(kCmCreateFolder));
  EXPECT_TRUE(visible(kCmPlay));
  dialog().Command(kCmDataCD);
  EXPECT_TRUE(visible(kCmCreateFolder));
  EXPECT_FALSE(visible(kCmPlay));
  // After switching to data mode the root is selected, so Remove is enabled.
  EXPECT_TRUE(dialog().CommandEnabled(kCmRemoveFiles));  // the root is selected
  EXPECT_EQ(dialog().findChild<QWidget*>("101")->accessibleName(), "Data files");
  EXPECT_EQ(dialog().findChild<QWidget*>("102")->accessibleName(), "Audio files");
  EXPECT_EQ(dialog().DataTree()->toolTip(), "List of Data files to burn to CD");
  EXPECT_EQ(dialog().AudioList()->toolTip(), "List of Audio files to burn to CD");
}

TEST_F(MainDialogTest, HelpContentsAndF1OpenTheContents) {
  std::vector<int> topics;
  SetHelpViewer([&](QWidget* owner, int topic) {
    EXPECT_EQ(owner, &dialog());
    topics.push_back(topic);
  });
  // Open runs until the window closes, so these steps go in a zero-delay timer that runs inside it
  // and closes the window at the end.
  QTimer::singleShot(0, [&] {
    dialog().MenuBar()->findChild<QAction*>(QString::number(kCmHelp))->trigger();
    QTest::keyClick(dialog().windowHandle(), Qt::Key_F1);
    dialog().close();
  });
  dialog().Open();
  // The viewer is reset before the checks, so no later help request reaches the captured vector.
  SetHelpViewer({});
  EXPECT_EQ(topics, (std::vector<int>{kHelpContents, kHelpContents}));
}

TEST_F(MainDialogTest, KeysRunTheirCommands) {
  WriteWav(files_ / "k.wav", 100);
  int dialogs = 0;
  dialog().file_dialog = [&](const QString&, const QStringList&, QString&) {
    ++dialogs;
    return QStringList{QString::fromStdString(files_ / "k.wav")};
  };
  QTimer::singleShot(0, [&] {
    QWindow* window = dialog().windowHandle();
    // The first column takes what the Duration column leaves of the list's width.
    QTreeView* list = dialog().AudioList();
    // Column 0 gets the viewport width left after the Duration column, but never less than 300
    // pixels.
    EXPECT_EQ(list->columnWidth(0),
              std::max(300, list->viewport()->width() - list->columnWidth(1)));
    QTest::keyClick(window, Qt::Key_A, Qt::AltModifier);
    // Ctrl+Alt+A must not count as Alt+A, so only one file dialog is opened.
    QTest::keyClick(window, Qt::Key_A, Qt::AltModifier | Qt::ControlModifier);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(dialog().AudioCompilation().Count(), 1);
    // With the list focused and row 0 selected, Delete asks once, is answered Yes and removes the
    // track.
    dialog().AudioList()->setFocus();
    dialog().AudioList()->selectionModel()->select(
        dialog().AudioList()->model()->index(0, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    log_.answer = kIdYes;
    QTest::keyClick(window, Qt::Key_Delete);
    EXPECT_EQ(dialog().AudioCompilation().Count(), 0);
    // Escape leaves the main window open.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(dialog().IsOpen());
    dialog().close();
  });
  dialog().Open();
  // The Delete confirmation was the only message shown during the whole run.
  EXPECT_EQ(log_.messages.size(), 1u);
}

TEST_F(MainDialogTest, RestoresTheWindowPlaceClampedToTheDesktop) {
  // The cases are built on the real desktop rectangle, so the expectations hold on any screen
  // size.
  const QRect desktop = LDialog::DesktopRect();
  struct Case {
    const char* name;
    QRect stored;
    QRect expected;
  } cases[] = {
      {"inside",
       {desktop.x() + 20, desktop.y() + 30, 300, 200},
       {desktop.x() + 20, desktop.y() + 30, 300, 200}},
      {"off right and bottom",
       {desktop.right() + 500, desktop.bottom() + 500, 300, 200},
       {desktop.right() + 1 - 300, desktop.bottom() + 1 - 200, 300, 200}},
      {"off left and top",
       {desktop.x() - 900, desktop.y() - 900, 300, 200},
       {desktop.x(), desktop.y(), 300, 200}},
      {"larger than the desktop",
       {desktop.x() + 50, desktop.y() + 50, desktop.width() + 400, desktop.height() + 400},
       desktop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsWriteInt("MainDialog", "X", c.stored.x());
    SettingsWriteInt("MainDialog", "Y", c.stored.y());
    SettingsWriteInt("MainDialog", "Width", c.stored.width());
    SettingsWriteInt("MainDialog", "Height", c.stored.height());
    // Not maximised, so the stored rectangle is what the window uses at start.
    SettingsWriteBool("MainDialog", "Maximized", false);
    dialog_ = std::make_unique<MainDialog>(true);
    Start(MainDialog::kAudioCd);
    EXPECT_EQ(QRect(dialog().pos(), dialog().size()), c.expected);
    EXPECT_FALSE(dialog().isMaximized());
  }
}

TEST_F(MainDialogTest, KeepsTheMaximisedStateAndTheNormalPlace) {
  QTimer::singleShot(0, [&] {
    dialog().move(40, 50);
    dialog().resize(320, 240);
    // Closing writes the window's place into the settings.
    dialog().close();
  });
  dialog().Open();
  // The default true would be returned if nothing had been written, so reading false proves the
  // flag was saved.
  EXPECT_FALSE(SettingsReadBool("MainDialog", "Maximized", true));
  EXPECT_EQ(SettingsReadInt("MainDialog", "X", 0), 40);
  EXPECT_EQ(SettingsReadInt("MainDialog", "Width", 0), 320);

  // Maximised at exit: only the flag is written; the next start opens maximised and goes back
  // to the last normal place.
  dialog_ = std::make_unique<MainDialog>(true);
  QTimer::singleShot(0, [&] {
    dialog().showMaximized();
    dialog().close();
  });
  dialog().Open();
  EXPECT_TRUE(SettingsReadBool("MainDialog", "Maximized", false));
  // X still reads 40: closing maximised leaves the normal place from the previous run in the
  // settings.
  EXPECT_EQ(SettingsReadInt("MainDialog", "X", 0), 40);

  dialog_ = std::make_unique<MainDialog>(true);
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(dialog().isMaximized());
    dialog().showNormal();
    // The normal size comes back from the place saved two runs earlier.
    EXPECT_EQ(dialog().size(), QSize(320, 240));
    dialog().close();
  });
  dialog().Open();
}

}  // namespace
}  // namespace kelvane
