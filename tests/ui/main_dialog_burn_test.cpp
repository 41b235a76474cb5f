// The main window's Burn command: the burn settings dialog (answered by the test), the burn
// through the Qt progress window to a virtual recorder, the messages and the modified flag, and
// the silent mode of the command line. The saved discs are read back by isoinfo (data) and by
// their cue sheet and image size (audio).
#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/common/test_util.h"
#include "ui/qt/lapplication.h"
#include "ui/qt/lcdaudioburndlg.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmessagebox.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWriter =
    "[drive]\n"
    "name = Test Writer\n"
    "disc = blank-cdr\n"
    "disc_name = burn\n";

constexpr const char* kSuccess = "Burn has Successfully Completed. The disk has been ejected";
constexpr const char* kNoAudio =
    "There are no audio files in the list to burn. Please add some files and try again.";
constexpr const char* kNoData =
    "There are no files in the list to burn. Please add some files and try again.";

// A 16-bit stereo PCM WAV file of frames frames of silence at 44100 Hz.
void WriteWav(const std::string& path, uint32_t frames) {
  test::WriteFileBytes(path, test::PcmWavBytes(44100, 2, std::string(frames * 4, '\0')));
}

std::size_t CountLines(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class MainDialogBurnTest : public ::testing::Test {
 protected:
  MainDialogBurnTest() {
    SetMessageBoxHandler([this](QWidget*, const LMessage& message) {
      messages_.push_back(message);
      return kIdOk;
    });
  }
  ~MainDialogBurnTest() override { SetMessageBoxHandler({}); }

  // A window of the given type holding paths, a blank disc in the recorder; the window's burn
  // dialog ends with answer.
  void Start(int type, const std::vector<std::string>& paths, int answer) {
    dialog_.reset();
    // The drives set the settings folder too: the old ones give it back first.
    drives_.reset();
    drives_ = std::make_unique<test::VirtualDrives>(kWriter);
    SettingsWriteInt("Settings", "CDType", type);
    dialog_ = std::make_unique<MainDialog>(true);
    dialog_->InitDialog();
    dialog_->CmAddFileFolder(paths);
    dialog_->run_burn_dialog = [this, answer](LCDAudioBurnDlg& dialog) {
      ++dialogs_shown_;
      QTimer::singleShot(0, &dialog, [&dialog, answer] { dialog.Command(answer); });
      return dialog.DoModal();
    };
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LMessage& message : messages_) texts.push_back(message.text);
    return texts;
  }
  std::string Saved(const std::string& name) const { return drives_->output() + "/" + name; }
  std::string Data(const std::string& name) const { return files_ / ("data/" + name); }

  test::TempFolder files_;
  LQtApplicationSetup setup_;
  std::unique_ptr<test::VirtualDrives> drives_;
  std::vector<LMessage> messages_;
  int dialogs_shown_ = 0;
  std::unique_ptr<MainDialog> dialog_;
};

TEST_F(MainDialogBurnTest, BurnCommandIsEnabledWithSomethingToBurn) {
  for (const int type : {MainDialog::kAudioCd, MainDialog::kDataCd}) {
    SCOPED_TRACE(type);
    Start(type, {}, kCmOk);
    EXPECT_FALSE(dialog_->CommandEnabled(kCmBurnCD));
    const std::string wav = files_ / "one.wav";
    WriteWav(wav, 588);
    dialog_->CmAddFileFolder({wav});
    EXPECT_TRUE(dialog_->CommandEnabled(kCmBurnCD));
  }
}

// Every way a burn ends: the dialog, the message, the modified flag and what was saved.
TEST_F(MainDialogBurnTest, BurnsAndReports) {
  const struct Case {
    const char* what;
    int type;
    bool add;     // files in the compilation
    bool silent;  // started from the command line
    int answer;   // the burn dialog's end
    int dialogs;  // burn dialogs shown
    std::vector<std::string> messages;
    bool modified;      // the flag afterwards
    const char* saved;  // the disc image the recorder saved, or null
  } cases[] = {
      {"audio, empty", MainDialog::kAudioCd, false, false, kCmOk, 0, {kNoAudio}, false, nullptr},
      {"audio, empty, silent", MainDialog::kAudioCd, false, true, kCmOk, 0, {}, false, nullptr},
      {"data, empty", MainDialog::kDataCd, false, false, kCmOk, 0, {kNoData}, false, nullptr},
      {"data, empty, silent", MainDialog::kDataCd, false, true, kCmOk, 0, {}, false, nullptr},
      {"audio, dialog cancelled",
       MainDialog::kAudioCd,
       true,
       false,
       kCmCancel,
       1,
       {},
       true,
       nullptr},
      {"data, dialog cancelled", MainDialog::kDataCd, true, false, kCmCancel, 1, {}, true, nullptr},
      {"audio burned", MainDialog::kAudioCd, true, false, kCmOk, 1, {kSuccess}, false, "burn.bin"},
      {"audio burned, silent",
       MainDialog::kAudioCd,
       true,
       true,
       kCmCancel,
       0,
       {},
       false,
       "burn.bin"},
      {"data burned", MainDialog::kDataCd, true, false, kCmOk, 1, {kSuccess}, true, "burn.iso"},
      {"data burned, silent", MainDialog::kDataCd, true, true, kCmCancel, 0, {}, true, "burn.iso"},
  };
  WriteWav(Data("a.wav"), 588 * 30 + 5);
  WriteWav(Data("sub/b.wav"), 588 * 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    dialogs_shown_ = 0;
    Start(c.type,
          c.add ? std::vector<std::string>{Data("a.wav"), Data("sub/b.wav")}
                : std::vector<std::string>{},
          c.answer);
    // With nothing to burn the command is disabled; the method is still reached directly.
    if (c.silent || !c.add) {
      dialog_->CmBurnCD(c.silent);
    } else {
      dialog_->Command(kCmBurnCD);
    }
    EXPECT_EQ(dialogs_shown_, c.dialogs);
    EXPECT_EQ(Texts(), c.messages);
    for (const LMessage& message : messages_) {
      EXPECT_EQ(message.caption, "Kelvane");
      EXPECT_EQ(message.icon,
                message.text == kSuccess ? LMessageIcon::kInformation : LMessageIcon::kError);
    }
    EXPECT_EQ(dialog_->Modified(), c.modified);
    for (const char* image : {"burn.bin", "burn.iso"}) {
      EXPECT_EQ(fs::exists(Saved(image)), c.saved && std::string(c.saved) == image) << image;
    }
  }
}

// The data disc holds the tree as the window shows it, under the label; the window's tree
// keeps its own state.
TEST_F(MainDialogBurnTest, DataDiscReadsBack) {
  test::WriteFileBytes(Data("docs/notes.txt"), "notes\n");
  test::WriteFileBytes(Data("top.txt"), "top");
  Start(MainDialog::kDataCd, {Data("docs"), Data("top.txt")}, kCmOk);
  dialog_->Command(kCmBurnCD);
  ASSERT_EQ(Texts(), std::vector<std::string>{kSuccess});
  const std::string iso = Saved("burn.iso");
  const test::CommandResult listing = test::RunCommand("isoinfo -J -f -i " + test::Quote(iso));
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("/docs/notes.txt"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("/top.txt"), std::string::npos) << listing.output;
  const test::CommandResult label = test::RunCommand("isoinfo -d -i " + test::Quote(iso));
  EXPECT_NE(label.output.find("Volume id: CDLABEL"), std::string::npos) << label.output;
  const test::CommandResult notes =
      test::RunCommand("isoinfo -x '/DOCS/NOTES.TXT;1' -i " + test::Quote(iso));
  EXPECT_EQ(notes.output, "notes\n");
  EXPECT_EQ(dialog_->DataCompilation().Root().extent_location, 0u);
}

// Each list row becomes one track of the audio disc: the recorder saves each track's
// two-second pause (150 sectors) before its samples, padded to whole sectors.
TEST_F(MainDialogBurnTest, AudioDiscHoldsEachRowAsATrack) {
  WriteWav(Data("a.wav"), 588 * 30 + 5);
  WriteWav(Data("b.wav"), 588 * 7);
  Start(MainDialog::kAudioCd, {Data("a.wav"), Data("b.wav")}, kCmOk);
  dialog_->Command(kCmBurnCD);
  ASSERT_EQ(Texts(), std::vector<std::string>{kSuccess});
  const std::string cue = test::ReadFileBytes(Saved("burn.cue"));
  EXPECT_EQ(CountLines(cue, "TRACK"), 2u) << cue;
  EXPECT_EQ(fs::file_size(Saved("burn.bin")), (150u + 31u + 150u + 7u) * 2352u);
}

}  // namespace
}  // namespace kelvane
