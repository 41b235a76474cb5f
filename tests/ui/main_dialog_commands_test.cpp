// The main window's Play and Stop (real ALSA on the test's own configuration: the default
// device is the `file` plugin over `null`, so the played bytes can be read back), the temporary
// WAV clean-up, Exit's question, Create and Write ISO Image (virtual drives; xorriso makes the
// discs and isoinfo reads the copies), Edit with a fake sound editor on PATH, and the web pages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/formats/ldecodedwave.h"
#include "audio/lsoundopen.h"
#include "core/lfile.h"
#include "core/settings.h"
#include "tests/common/test_util.h"
#include "ui/qt/lapplication.h"
#include "ui/qt/lcdaudioburndlg.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/ledrithedit.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmainmenu.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lqtprogresswindow.h"
#include "ui/qt/lsplash.h"
#include "ui/qt/lwebpage.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::ScopedEnv;
using test::TempFolder;

constexpr const char* kDeviceMessage =
    "Cannot open the sound device for playback. Check you have selected the correct device in "
    "the pull downlist in Settings.";
constexpr const char* kImageCreated = "The image file has be successfully created.";
constexpr const char* kExitQuestion =
    "You have files which have not been recorded onto CD. Are you sure you want to exit without "
    "recording?";
constexpr const char* kNoEditor =
    "No sound editor is installed. Kelvane opens tracks in Audacity or Tenacity: install one of "
    "them with your system's package manager (for example the Debian package audacity).";
constexpr const char* kDownloadQuestion =
    "The free plugin \"Edrith\" is required to edit files. Do you want to download it now?";

// 16-bit mono samples at 8000 Hz, a pattern the same every run.
std::string PatternSamples(int frames) {
  std::string bytes;
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>((i * 37) % 2000 - 1000);
    bytes.append(reinterpret_cast<const char*>(&v), 2);
  }
  return bytes;
}

void WriteWav(const std::string& path, int frames) {
  test::WriteFileBytes(path, test::PcmWavBytes(8000, 1, PatternSamples(frames)));
}

// A source that takes 20 ms for every read, so that a playback lasts long enough to watch.
class LSlowSource : public LSoundSourceFilter {
 public:
  using LSoundSourceFilter::LSoundSourceFilter;
  void Read(int32_t* frames, int count) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    input_->Read(frames, count);
  }
};

// The Qt progress window, noting the titles and status lines it shows.
class LRecordingProgressWindow : public LQtProgressWindow {
 public:
  explicit LRecordingProgressWindow(std::vector<std::string>& log) : log_(log) {}
  bool Create(const std::string& title) override {
    log_.push_back("title " + title);
    return LQtProgressWindow::Create(title);
  }
  void SetStatusText(int line, const std::string& text) override {
    if (!text.empty()) log_.push_back("line " + std::to_string(line) + " " + text);
    LQtProgressWindow::SetStatusText(line, text);
  }

 private:
  std::vector<std::string>& log_;
};

// A main window with settings and drives of the test's own, its message boxes answered from a
// list (then OK), its web pages and progress windows noted. Its audio opener counts the files
// it opens, makes ".wma" files into decoded temporary WAV files, and can make sources slow.
class MainCommandsTest : public ::testing::Test {
 protected:
  MainCommandsTest() {
    SetMessageBoxHandler([this](QWidget*, const LMessage& message) {
      messages_.push_back(message);
      if (answers_.empty()) return kIdOk;
      const LMessageAnswer answer = answers_.front();
      answers_.erase(answers_.begin());
      return answer;
    });
    SetWebPageOpener([this](const std::string& address) { pages_.push_back(address); });
    SetProgressWindowFactory(
        [this] { return std::make_unique<LRecordingProgressWindow>(progress_); });
    UseDrives("");
  }
  ~MainCommandsTest() override {
    dialog_.reset();
    SetWebPageOpener({});
    SetMessageBoxHandler({});
  }

  // Drives (and a fresh settings store) for the test; the window is made again after them.
  void UseDrives(const std::string& description) {
    dialog_.reset();
    drives_.reset();
    drives_ = std::make_unique<test::VirtualDrives>(description);
    dialog_ = std::make_unique<MainDialog>(true, [this](const std::string& path) {
      ++opens_;
      LSoundSourcePtr source;
      if (LFile::GetFileExtension(path) == ".wma") {
        source = OpenDecodedWave([](const std::string& wave) {
          test::WriteFileBytes(wave, test::PcmWavBytes(8000, 1, PatternSamples(800)));
          return true;
        });
      } else {
        source = LSoundSourceOpen(path);
      }
      if (slow_ && !source->IsError()) source = MakeSoundSource<LSlowSource>(source);
      return source;
    });
    dialog_->InitDialog();
  }
  // The ALSA configuration of the test: the default device writes what it plays into
  // played_; alsa_text replaces it.
  void UseAlsa(const std::string& alsa_text = {}) {
    // A new file each time: ALSA reads its configuration again when the file list changes.
    const std::string path = files_ / ("asound-" + std::to_string(++alsa_files_) + ".conf");
    test::WriteFileBytes(path, alsa_text.empty()
                                   ? "pcm.!default {\n  type file\n  slave.pcm { type null }\n"
                                     "  file \"" +
                                         played_ + "\"\n  format \"raw\"\n}\n"
                                   : alsa_text);
    alsa_ = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", path);
  }
  MainDialog& dialog() { return *dialog_; }
  void SelectRow(int row) {
    QTreeView* list = dialog().AudioList();
    list->selectionModel()->clearSelection();
    if (row >= 0) {
      list->selectionModel()->select(list->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  // Runs body inside the window's own loop (keys reach EvKeyDown only while it is open),
  // then closes the window.
  void WhileOpen(const std::function<void()>& body) {
    QTimer::singleShot(0, [&] {
      body();
      if (dialog().IsOpen()) dialog().close();
    });
    dialog().Open();
  }
  void Key(int key, bool auto_repeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), auto_repeat);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), auto_repeat);
    QCoreApplication::sendEvent(dialog().windowHandle(), &press);
    QCoreApplication::sendEvent(dialog().windowHandle(), &release);
  }
  bool WaitUntilStopped() {
    return QTest::qWaitFor([&] { return !dialog().Playing(); }, 30000);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LMessage& message : messages_) texts.push_back(message.text);
    return texts;
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const std::string& line : progress_) {
      if (line.rfind("title ", 0) == 0) titles.push_back(line.substr(6));
    }
    return titles;
  }

  TempFolder files_;
  LQtApplicationSetup setup_;
  std::unique_ptr<test::VirtualDrives> drives_;
  std::unique_ptr<ScopedEnv> alsa_;
  std::string played_ = files_ / "played.raw";
  std::vector<LMessage> messages_;
  std::vector<LMessageAnswer> answers_;
  std::vector<std::string> pages_;
  std::vector<std::string> progress_;
  int opens_ = 0;
  int alsa_files_ = 0;
  bool slow_ = false;
  std::unique_ptr<MainDialog> dialog_;
};

// F9 plays the first selected row on the default device from its start, through a source of
// its own; a held F9 does not start it again; F10 stops; without a selected row nothing plays.
TEST_F(MainCommandsTest, F9PlaysTheSelectedRowAndF10Stops) {
  UseAlsa();
  WriteWav(files_ / "a.wav", 1200);
  WriteWav(files_ / "b.wav", 4000);
  WriteWav(files_ / "long.wav", 80000);
  dialog().CmAddFileFolder({files_ / "a.wav", files_ / "b.wav", files_ / "long.wav"});
  ASSERT_EQ(opens_, 3);
  WhileOpen([&] {
    EXPECT_FALSE(dialog().CommandEnabled(kCmPlay));
    EXPECT_FALSE(dialog().CommandEnabled(kCmStop));
    // Rows 1 and 2 selected: row 1 plays, and every sample reaches the device unchanged.
    SelectRow(1);
    dialog().AudioList()->selectionModel()->select(
        dialog().AudioList()->model()->index(2, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(dialog().CommandEnabled(kCmPlay));
    Key(Qt::Key_F9);
    EXPECT_EQ(opens_, 4);
    ASSERT_TRUE(WaitUntilStopped());
    EXPECT_TRUE(test::ReadFileBytes(played_) == PatternSamples(4000));
    EXPECT_FALSE(dialog().CommandEnabled(kCmStop));
    EXPECT_TRUE(messages_.empty());

    // A slow playback, watched while it runs.
    slow_ = true;
    SelectRow(2);
    Key(Qt::Key_F9);
    EXPECT_EQ(opens_, 5);
    EXPECT_TRUE(dialog().Playing());
    EXPECT_TRUE(dialog().CommandEnabled(kCmStop));
    Key(Qt::Key_F9, true);  // the key held down: its repeats change nothing
    Key(Qt::Key_F9, true);
    EXPECT_EQ(opens_, 5);
    EXPECT_TRUE(dialog().Playing());
    Key(Qt::Key_F10);
    EXPECT_FALSE(dialog().Playing());
    EXPECT_FALSE(dialog().CommandEnabled(kCmStop));

    // A double click on a row plays it.
    SelectRow(-1);
    QTreeView* list = dialog().AudioList();
    const QRect rect = list->visualRect(list->model()->index(2, 0));
    // A double click as the mouse sends it: the first click, then the double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(opens_, 6);
    EXPECT_TRUE(dialog().Playing());

    // No selected row: Play is disabled, and the command itself only stops.
    SelectRow(-1);
    EXPECT_FALSE(dialog().CommandEnabled(kCmPlay));
    Key(Qt::Key_F9);
    EXPECT_TRUE(dialog().Playing());
    dialog().CmPlay();
    EXPECT_FALSE(dialog().Playing());
    EXPECT_EQ(opens_, 6);
  });
  EXPECT_TRUE(messages_.empty());
}

// When nothing can play, the user is told why, and the temporary WAV files are still cleared.
TEST_F(MainCommandsTest, SaysWhyATrackCannotPlay) {
  const struct Case {
    const char* what;
    const char* alsa;  // null: the file device
    int device;        // "SoundOutDevice"
    bool delete_file;
    std::string message;
  } cases[] = {
      {"a device number beyond the sound cards", nullptr, 40, false, kDeviceMessage},
      {"no default device", "pcm.other { type null }\n", 0, false, kDeviceMessage},
      {"the track's file is gone", nullptr, 0, true,
       "The file " + (files_ / "gone.wav") + " is corrupt and cannot be opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDrives("");
    UseAlsa(c.alsa ? c.alsa : "");
    messages_.clear();
    SettingsWriteInt("Settings", "SoundOutDevice", c.device);
    WriteWav(files_ / "gone.wav", 800);
    dialog().CmAddFileFolder({files_ / "gone.wav"});
    if (c.delete_file) fs::remove(files_ / "gone.wav");
    const std::string leftover = GetPrivateTempFolder() + "/left.wav";
    test::WriteFileBytes(leftover, "old");
    SelectRow(0);
    dialog().Command(kCmPlay);
    EXPECT_FALSE(dialog().Playing());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, c.message);
    EXPECT_EQ(messages_[0].caption, "Kelvane");
    EXPECT_EQ(messages_[0].icon, LMessageIcon::kError);
    EXPECT_FALSE(fs::exists(leftover));
  }
}

// The preview stops before its track leaves the list: removed, the mode switched, the window
// closed.
TEST_F(MainCommandsTest, StopsThePreviewBeforeItsTrackGoes) {
  UseAlsa();
  WriteWav(files_ / "long.wav", 80000);
  const struct Case {
    const char* what;
    std::function<void(MainDialog&)> action;
    int rows_after;
  } cases[] = {
      {"removed", [](MainDialog& d) { d.Command(kCmRemoveFiles); }, 0},
      {"data CD chosen", [](MainDialog& d) { d.Command(kCmDataCD); }, 0},
      {"window closed", [](MainDialog& d) { d.close(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDrives("");
    slow_ = true;
    answers_ = {kIdYes};
    dialog().CmAddFileFolder({files_ / "long.wav"});
    WhileOpen([&] {
      SelectRow(0);
      Key(Qt::Key_F9);
      ASSERT_TRUE(dialog().Playing());
      c.action(dialog());
      EXPECT_FALSE(dialog().Playing());
      EXPECT_EQ(dialog().AudioCompilation().Count(), c.rows_after);
    });
  }
}

// Only the temporary WAV files nobody uses go: after Play, when the window closes, and when
// asked directly.
TEST_F(MainCommandsTest, DeletesOnlyTheTemporaryWavesNoTrackUses) {
  UseAlsa();
  const std::string temp = GetPrivateTempFolder();
  ASSERT_FALSE(temp.empty());
  test::WriteFileBytes(files_ / "outside.wav", "outside");
  test::WriteFileBytes(files_ / "song.wma", "");
  const struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"the command", [this] { dialog().CmDeleteTmpWavFiles(); }},
      {"Play",
       [this] {
         SelectRow(0);
         dialog().Command(kCmPlay);
         EXPECT_TRUE(WaitUntilStopped());
       }},
      {"closing the window", [this] { dialog().DestroyDialog(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDrives("");
    dialog().CmAddFileFolder({files_ / "song.wma"});
    const std::vector<std::string> used = dialog().AudioCompilation().TemporaryFiles();
    ASSERT_EQ(used.size(), 1u);
    ASSERT_EQ(fs::path(used[0]).parent_path().string(), temp);
    struct Entry {
      std::string name;
      bool stays;
    } entries[] = {{"left.wav", false}, {"OLD.WAV", false}, {"notes.txt", true},
                   {"link.wav", true},  {"dir.wav", true},  {"dir.wav/in.wav", true}};
    for (const Entry& entry : entries) {
      const std::string path = temp + "/" + entry.name;
      if (entry.name == "link.wav") {
        fs::create_symlink(files_ / "outside.wav", path);
      } else if (entry.name != "dir.wav") {
        test::WriteFileBytes(path, "x");
      }
    }
    c.run();
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(fs::exists(used[0]));
    for (const Entry& entry : entries) {
      EXPECT_EQ(fs::exists(fs::symlink_status(temp + "/" + entry.name)), entry.stays) << entry.name;
    }
    EXPECT_EQ(test::ReadFileBytes(files_ / "outside.wav"), "outside");
    fs::remove_all(temp + "/dir.wav");
    fs::remove(temp + "/notes.txt");
    fs::remove(temp + "/link.wav");
  }
}

// Exit asks only while files wait to be recorded; the close box and command 2 never ask.
TEST_F(MainCommandsTest, ExitAsksOnlyWhileFilesWaitToBeRecorded) {
  const struct Case {
    const char* what;
    bool modified;
    std::function<void(MainDialog&)> close;
    LMessageAnswer answer;
    bool asked;
    bool closed;
  } cases[] = {
      {"Exit, nothing added", false, [](MainDialog& d) { d.Command(kCmExit); }, kIdOk, false, true},
      {"Exit, Cancel", true, [](MainDialog& d) { d.Command(kCmExit); }, kIdCancel, true, false},
      {"Exit, OK", true, [](MainDialog& d) { d.Command(kCmExit); }, kIdOk, true, true},
      {"close box", true, [](MainDialog& d) { d.close(); }, kIdCancel, false, true},
      {"command 2", true, [](MainDialog& d) { d.Command(kCmCancel); }, kIdCancel, false, true},
  };
  WriteWav(files_ / "a.wav", 800);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDrives("");
    messages_.clear();
    answers_ = {c.answer};
    if (c.modified) dialog().CmAddFileFolder({files_ / "a.wav"});
    ASSERT_EQ(dialog().Modified(), c.modified);
    bool open_after = true;
    WhileOpen([&] {
      c.close(dialog());
      open_after = dialog().IsOpen();
    });
    EXPECT_EQ(!open_after, c.closed);
    ASSERT_EQ(messages_.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(messages_[0].text, kExitQuestion);
      EXPECT_EQ(messages_[0].caption, "Confirm Exit");
      EXPECT_EQ(messages_[0].buttons, LMessageButtons::kOkCancel);
      EXPECT_EQ(messages_[0].icon, LMessageIcon::kQuestion);
    }
  }
}

// Create ISO Image copies the data disc in the drive into the file chosen, sector for sector.
TEST_F(MainCommandsTest, CreatesAnImageOfTheDataDisc) {
  if (!test::HaveProgram("xorriso") || !test::HaveProgram("isoinfo")) {
    GTEST_SKIP() << "xorriso or isoinfo is not installed";
  }
  test::WriteFileBytes(files_ / "tree/readme.txt", "read me\n");
  test::WriteFileBytes(files_ / "tree/sub/data.bin", std::string(70000, 'd'));
  const std::string source = files_ / "source.iso";
  const test::CommandResult made =
      test::RunCommand("xorriso -as mkisofs -J -V SOURCE -o " + Quote(source) + " " +
                       Quote(files_ / "tree") + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  fs::create_directories(files_ / "out");
  fs::create_directories(files_ / "a folder.iso");
  const std::string copy = files_ / "out/copy.iso";
  const std::string folder_chosen = files_ / "a folder.iso";
  const std::string previous = files_ / "previous";
  const struct Case {
    const char* what;
    bool blank;          // a blank disc in the drive instead of the image
    std::string chosen;  // empty: the dialog cancelled
    bool runs;           // the copy runs in the progress window
    std::vector<std::string> messages;
  } cases[] = {
      {"copied", false, copy, true, {kImageCreated}},
      {"dialog cancelled", false, "", false, {}},
      {"the drive's own image chosen",
       false,
       source,
       false,
       {"The ISO image cannot be saved as \"" + source +
        "\": the CD drive reads its disc from that file. Please choose another name."}},
      {"a folder chosen",
       false,
       folder_chosen,
       false,
       {"\"" + folder_chosen + "\" is not a file. Please choose another name for the ISO image."}},
      {"a blank disc",
       true,
       copy,
       true,
       {"The CD in the drive is not a data CD. Cannot create an ISO image."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDrives("[drive]\nwrites_cdr = 0\n" +
              (c.blank ? std::string("disc = blank-cdr\n") : "image = " + source + "\n"));
    fs::remove(copy);
    messages_.clear();
    progress_.clear();
    SettingsWriteString("Settings", "SaveAsDir", previous);
    std::vector<MainDialog::ImageFileRequest> requests;
    dialog().image_file_dialog = [&](const MainDialog::ImageFileRequest& request) {
      requests.push_back(request);
      return QString::fromStdString(c.chosen);
    };
    dialog().Command(kCmCreateISO);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].title, "Create ISO Image");
    EXPECT_EQ(requests[0].default_suffix, "iso");
    EXPECT_EQ(requests[0].filters,
              (QStringList{"Image Files (*.ISO)", "ISO Image(*.iso) (*.iso)"}));
    EXPECT_EQ(requests[0].folder.toStdString(), previous);
    EXPECT_EQ(Texts(), c.messages);
    const bool copied = c.messages == std::vector<std::string>{kImageCreated};
    if (copied) {
      EXPECT_EQ(messages_[0].caption, "Kelvane");
      EXPECT_EQ(messages_[0].icon, LMessageIcon::kInformation);
    }
    EXPECT_EQ(SettingsReadString("Settings", "SaveAsDir", ""),
              c.chosen.empty() ? previous : fs::path(c.chosen).parent_path().string());
    EXPECT_EQ(Titles(),
              c.runs ? std::vector<std::string>{"Create ISO Image"} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(copy), copied);
    EXPECT_TRUE(fs::exists(source));
    if (!copied) continue;
    EXPECT_TRUE(test::ReadFileBytes(copy) == test::ReadFileBytes(source));
    const test::CommandResult listing = test::RunCommand("isoinfo -J -f -i " + Quote(copy));
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_NE(listing.output.find("/sub/data.bin"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("/readme.txt"), std::string::npos) << listing.output;
  }
}

// Write ISO Image burns the chosen image after the burn settings dialog, and says nothing after.
TEST_F(MainCommandsTest, WritesAnImageFileToABlankDisc) {
  if (!test::HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  test::WriteFileBytes(files_ / "tree/notes.txt", "notes\n");
  const std::string image = files_ / "images/small.iso";
  fs::create_directories(files_ / "images");
  const test::CommandResult made = test::RunCommand("xorriso -as mkisofs -o " + Quote(image) + " " +
                                                    Quote(files_ / "tree") + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const struct Case {
    const char* what;
    bool chosen;
    int answer;  // the burn dialog's end
    int dialogs;
    bool burned;
  } cases[] = {
      {"burned", true, kCmOk, 1, true},
      {"burn dialog cancelled", true, kCmCancel, 1, false},
      {"file dialog cancelled", false, kCmOk, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDrives("[drive]\nname = Test Writer\ndisc = blank-cdr\ndisc_name = burn\n");
    messages_.clear();
    progress_.clear();
    int dialogs = 0;
    dialog().run_burn_dialog = [&](LCDAudioBurnDlg& burn) {
      ++dialogs;
      QTimer::singleShot(0, &burn, [&burn, &c] { burn.Command(c.answer); });
      return burn.DoModal();
    };
    std::vector<MainDialog::ImageFileRequest> requests;
    dialog().image_file_dialog = [&](const MainDialog::ImageFileRequest& request) {
      requests.push_back(request);
      return c.chosen ? QString::fromStdString(image) : QString();
    };
    dialog().Command(kCmWriteISO);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].save);
    EXPECT_EQ(requests[0].title, "Select an ISO Image to burn");
    EXPECT_EQ(requests[0].default_suffix, "iso");
    EXPECT_EQ(requests[0].filters, QStringList{"ISO Image (*.iso) (*.iso)"});
    EXPECT_EQ(dialogs, c.dialogs);
    EXPECT_TRUE(messages_.empty()) << messages_[0].text;
    EXPECT_EQ(SettingsReadString("Settings", "SaveAsDir", ""), c.chosen ? files_ / "images" : "");
    EXPECT_EQ(Titles(),
              c.burned ? std::vector<std::string>{"Write ISO Image"} : std::vector<std::string>{});
    const std::string saved = drives_->output() + "/burn.iso";
    EXPECT_EQ(fs::exists(saved), c.burned);
    if (c.burned) {
      EXPECT_TRUE(test::ReadFileBytes(saved) == test::ReadFileBytes(image));
    }
  }
}

// A fake sound editor: a shell script in a folder of its own that writes its arguments, one
// a line, to a log and then runs tail (shell text after the arguments are logged).
class EditTest : public MainCommandsTest {
 protected:
  std::string Editor(const std::string& name, const std::string& tail = "") {
    const std::string path = bin_ / name;
    test::WriteFileBytes(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                   Quote(log_) + "\n" + tail + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::vector<std::string> Logged() const { return test::ReadLines(log_); }
  void SetTemplate(const std::string& text) {
    ASSERT_TRUE(RegistryWriteString(LRegistryRoot::kLocalMachine, kEdrithSettingsKey,
                                    kEdrithRunEditValue, text));
  }
  std::string Template() const {
    std::string text;
    RegistryReadString(LRegistryRoot::kLocalMachine, kEdrithSettingsKey, kEdrithRunEditValue, text,
                       "(none)");
    return text;
  }

  TempFolder bin_;
  std::string log_ = files_ / "editor.log";
  // Only the fake editors are found on PATH (the scripts need nothing from it).
  ScopedEnv path_{"PATH", bin_.path()};
};

// The template's "%s" becomes the selected track's path as one argument, whatever the path
// holds; without a template the installed editor is found and stored first.
TEST_F(EditTest, StartsTheEditorOnTheSelectedTrack) {
  const std::string track = files_ / "my song's \"take\" $HOME 1.wav";
  WriteWav(track, 800);
  const struct Case {
    const char* what;
    const char* stored;     // "RunEdit"; null: absent
    const char* installed;  // editors on PATH
    std::vector<std::string> arguments;
    const char* stored_after;
  } cases[] = {
      {"path in quotes", "fake-editor \"%s\"", "fake-editor", {track}, "fake-editor \"%s\""},
      {"path inside an option",
       "fake-editor --file=%s -q",
       "fake-editor",
       {"--file=" + track, "-q"},
       "fake-editor --file=%s -q"},
      {"no %s", "fake-editor", "fake-editor", {}, "fake-editor"},
      {"audacity found", nullptr, "audacity", {track}, "audacity \"%s\""},
      {"tenacity found", nullptr, "tenacity", {track}, "tenacity \"%s\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDrives("");
    fs::remove_all(bin_.path());
    fs::create_directories(bin_.path());
    fs::remove(log_);
    Editor(c.installed);
    if (c.stored) SetTemplate(c.stored);
    messages_.clear();
    progress_.clear();
    dialog().CmAddFileFolder({track});
    SelectRow(0);
    dialog().Command(kCmEdit);
    EXPECT_TRUE(messages_.empty()) << messages_[0].text;
    EXPECT_EQ(progress_, (std::vector<std::string>{"title Run Edrith", "line 0 Please exit Edrith",
                                                   "line 1 to continue..."}));
    EXPECT_EQ(Logged(), c.arguments);
    EXPECT_EQ(Template(), c.stored_after);
  }
}

// Without an editor the user is told so and may open the editor's page; a template that
// cannot be started is named; without a selected row nothing starts.
TEST_F(EditTest, SaysWhenThereIsNoEditor) {
  WriteWav(files_ / "t.wav", 800);
  const std::string start_failure =
      "Cannot start the sound editor with the command line \"missing-editor \"%s\"\".";
  const struct Case {
    const char* what;
    const char* stored;  // "RunEdit"; null: absent
    bool select;
    std::vector<LMessageAnswer> answers;
    std::vector<std::string> messages;
    std::vector<std::string> pages;
  } cases[] = {
      {"none installed, Yes",
       nullptr,
       true,
       {kIdOk, kIdYes},
       {kNoEditor, kDownloadQuestion},
       {"https://kelvane.org/edrith/"}},
      {"none installed, No", nullptr, true, {kIdOk, kIdNo}, {kNoEditor, kDownloadQuestion}, {}},
      {"empty template, Yes",
       "",
       true,
       {kIdYes},
       {kDownloadQuestion},
       {"https://kelvane.org/edrith/"}},
      {"editor not found", "missing-editor \"%s\"", true, {}, {start_failure}, {}},
      {"no selected row", "fake-editor \"%s\"", false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDrives("");
    Editor("fake-editor");
    fs::remove(log_);
    if (c.stored) SetTemplate(c.stored);
    messages_.clear();
    pages_.clear();
    answers_ = c.answers;
    dialog().CmAddFileFolder({files_ / "t.wav"});
    SelectRow(c.select ? 0 : -1);
    dialog().CmEdit();
    EXPECT_EQ(Texts(), c.messages);
    for (const LMessage& message : messages_) {
      if (message.text != kDownloadQuestion) continue;
      EXPECT_EQ(message.caption, "Edrith Required");
      EXPECT_EQ(message.buttons, LMessageButtons::kYesNoCancel);
      EXPECT_EQ(message.icon, LMessageIcon::kQuestion);
    }
    EXPECT_EQ(pages_, c.pages);
    EXPECT_FALSE(fs::exists(log_));
  }
}

// A file the editor changed is read again: its row and the total show the new length.
TEST_F(EditTest, MeasuresAnEditedTrackAgain) {
  const std::string track = files_ / "short.wav";
  WriteWav(track, 8000);
  WriteWav(files_ / "longer.wav", 8000 * 65);
  Editor("fake-editor", "/bin/cat " + Quote(files_ / "longer.wav") + " > \"$1\"");
  SetTemplate("fake-editor \"%s\"");
  dialog().CmAddFileFolder({files_ / "short.wav"});
  dialog().AudioCompilation().SetModified(false);
  const QAbstractItemModel* model = dialog().AudioList()->model();
  EXPECT_EQ(model->data(model->index(0, 1)).toString(), "00:04");
  SelectRow(0);
  dialog().Command(kCmEdit);
  EXPECT_EQ(model->data(model->index(0, 1)).toString(), "01:05");
  EXPECT_EQ(dialog().TotalText(), "Total Time:  0:01:05");
  EXPECT_TRUE(dialog().AudioCompilation().Modified());
  EXPECT_TRUE(messages_.empty());
}

// Cancel in the progress window ends the wait; the editor goes on running.
TEST_F(EditTest, CancelEndsTheWaitAndTheEditorKeepsRunning) {
  const std::string pid_file = files_ / "editor.pid";
  Editor("fake-editor", "echo $$ > " + Quote(pid_file) + "\nexec /bin/sleep 60");
  SetTemplate("fake-editor \"%s\"");
  WriteWav(files_ / "t.wav", 800);
  dialog().CmAddFileFolder({files_ / "t.wav"});
  SelectRow(0);
  QTimer poll;
  bool cancelled = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() != "LProgressDialog" || !widget->isVisible() || cancelled) continue;
      auto* line = widget->findChild<QLabel*>("100");
      if (!line || line->text() != "Please exit Edrith" || !fs::exists(pid_file)) continue;
      if (auto* cancel = widget->findChild<QPushButton*>("2")) {
        cancelled = true;
        cancel->click();
      }
    }
  });
  poll.start(50);
  dialog().Command(kCmEdit);
  poll.stop();
  ASSERT_TRUE(cancelled);
  const pid_t pid = static_cast<pid_t>(std::stol(test::ReadFileBytes(pid_file)));
  EXPECT_EQ(::kill(pid, 0), 0);  // still running
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(messages_.empty());
}

// The web pages are settings; each item opens its own, the about box the home page; an
// address that is not a web address reads as the default.
TEST_F(MainCommandsTest, InternetResourcesOpenTheirSettings) {
  const struct Case {
    const char* what;
    int id;  // menu item, or the about box's button
    const char* name;
    const char* stored;  // null: not stored
    const char* opened;
  } cases[] = {
      {"home page", kCmHomePage, "HomePage", nullptr, "https://kelvane.org/"},
      {"support page", kCmSupportPage, "SupportPage", nullptr, "https://kelvane.org/support/"},
      {"home page moved", kCmHomePage, "HomePage", "https://example.org/k",
       "https://example.org/k"},
      {"a local file", kCmSupportPage, "SupportPage", "file:///etc/passwd",
       "https://kelvane.org/support/"},
      {"about box", kCmWebPage, "HomePage", "http://example.org/about", "http://example.org/about"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pages_.clear();
    if (c.stored) SettingsWriteString("Internet", c.name, c.stored);
    if (c.id == kCmWebPage) {
      LAboutBox about(&dialog());
      QTimer::singleShot(0, &about, [&about] {
        about.Command(kCmWebPage);
        about.Command(kCmOk);
      });
      about.DoModal();
    } else {
      auto* action = dialog().MenuBar()->findChild<QAction*>(QString::number(c.id));
      ASSERT_NE(action, nullptr);
      EXPECT_TRUE(action->isEnabled());
      action->trigger();
    }
    EXPECT_EQ(pages_, std::vector<std::string>{c.opened});
    SettingsDeleteValue("Internet", c.name);
  }
  EXPECT_EQ(dialog().MenuBar()->findChild<QAction*>(QString::number(kCmSupportPage))->text(),
            "Kelvane &Support Page");
  // kelvane-tool lists the same defaults for these settings.
  for (const char* name : {"HomePage", "SupportPage", "EditorDownloadPage"}) {
    const test::CommandResult got =
        test::RunCommand(std::string(KELVANE_TOOL_PATH) + " settings get Internet " + name);
    EXPECT_EQ(got.status, 0) << got.output;
    const LWebPage page = std::string(name) == "HomePage"      ? LWebPage::kHome
                          : std::string(name) == "SupportPage" ? LWebPage::kSupport
                                                               : LWebPage::kEditorDownload;
    EXPECT_EQ(got.output, WebPageAddress(page) + "\n") << name;
  }
}

}  // namespace
}  // namespace kelvane
