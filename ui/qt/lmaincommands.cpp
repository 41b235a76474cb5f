// The main window's Play, Stop, Create ISO Image, Write ISO Image and Edit commands, the
// temporary WAV clean-up, and the pages of "&Internet Resources".
#include <sys/stat.h>

#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>

#include "audio/formats/ldecodedwave.h"
#include "core/lfile.h"
#include "core/settings.h"
#include "core/tplprintf.h"
#include "device/drive_list.h"
#include "device/lcdaudioburnsettings.h"
#include "disc/lcdreadiso.h"
#include "disc/lcdwriteisoimage.h"
#include "playback/lsoundplayer.h"
#include "ui/qt/lcommands.h"
#include "ui/qt/ledrithedit.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmainmenu.h"
#include "ui/qt/lmessagebox.h"
#include "ui/qt/lwebpage.h"

namespace kelvane {

namespace {

constexpr const char* kSettings = "Settings";

// The preview's listener: Stop follows whether something plays.
class LPreviewListener : public LSoundPlayerListener {
 public:
  explicit LPreviewListener(MainDialog& dialog) : dialog_(dialog) {}
  void Started(intptr_t) override { dialog_.EnableControls(); }
  void Stopped(intptr_t) override { dialog_.EnableControls(); }

 private:
  MainDialog& dialog_;
};

void ShowError(QWidget* owner, const std::string& text) {
  LMessage message;
  message.text = text;
  message.icon = LMessageIcon::kError;
  MessageBox(owner, message);
}

QString RunImageFileDialog(QWidget* owner, const MainDialog::ImageFileRequest& request) {
  QFileDialog dialog(owner, request.title, request.folder);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(request.filters);
  dialog.setDefaultSuffix(request.default_suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

// What tells whether a file was changed: its identity, size and time of last change.
struct LFileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const LFileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

LFileStamp StampOf(const std::string& path) {
  LFileStamp stamp;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  return stamp;
}

}  // namespace

void MainDialog::CreatePlayer() {
  player_listener_ = std::make_unique<LPreviewListener>(*this);
  player_ = std::make_unique<LSoundPlayer>();
  player_->SetListener(player_listener_.get(), 0);
}

bool MainDialog::EvPlayImageEditCommand(int id) {
  switch (id) {
    case kCmPlay:
      CmPlay();
      return true;
    case kCmStop:
      CmStop();
      return true;
    case kCmEdit:
      CmEdit();
      return true;
    case kCmCreateISO:
      CmCreateISO();
      return true;
    case kCmWriteISO:
      CmWriteISO();
      return true;
    case kCmHomePage:
      OpenWebPage(WebPageAddress(LWebPage::kHome));
      return true;
    case kCmSupportPage:
      OpenWebPage(WebPageAddress(LWebPage::kSupport));
      return true;
    default:
      return false;
  }
}

int MainDialog::FirstSelectedRow() const {
  if (cd_type_ != kAudioCd) return -1;
  const std::vector<bool> rows = SelectedRows();
  const auto first = std::find(rows.begin(), rows.end(), true);
  return first == rows.end() ? -1 : static_cast<int>(first - rows.begin());
}

bool MainDialog::Playing() const {
  return player_ && player_->IsPlaying();
}

void MainDialog::CmStop() {
  player_->Stop();
}

void MainDialog::CmPlay() {
  CmStop();
  const int row = FirstSelectedRow();
  if (row < 0) return;
  player_->SetDevice(SettingsReadInt(kSettings, "SoundOutDevice", 0));
  LSoundSourcePtr source = audio_.OpenPreviewSource(row);
  if (source->IsError()) {
    // The sound device is not to blame for a file that can no longer be read.
    ShowError(this, LAudioCompilation::CorruptFileMessage(audio_.At(row).path));
  } else if (!player_->Start(0, std::move(source))) {
    ShowError(this,
              "Cannot open the sound device for playback. Check you have selected the correct "
              "device in the pull downlist in Settings.");
  }
  CmDeleteTmpWavFiles();
}

void MainDialog::CmDeleteTmpWavFiles() {
  // A file a track still uses stays: on this system an open file can be deleted, and the
  // preview of the track opens it again by its name.
  DeleteTemporaryWaves(GetPrivateTempFolder(), audio_.TemporaryFiles());
}

void MainDialog::CmCreateISO() {
  ImageFileRequest request;
  request.save = true;
  request.title = "Create ISO Image";
  request.filters = QStringList{"Image Files (*.ISO)", "ISO Image(*.iso) (*.iso)"};
  request.default_suffix = "iso";
  request.folder = QString::fromStdString(SettingsReadString(kSettings, "SaveAsDir", ""));
  const QString file =
      image_file_dialog ? image_file_dialog(request) : RunImageFileDialog(this, request);
  if (file.isEmpty()) return;
  SettingsWriteString(kSettings, "SaveAsDir", QFileInfo(file).absolutePath().toStdString());

  const std::string path = file.toStdString();
  const LCDAudioBurnSettings settings = LCDAudioBurnSettings::Read();
  // The copy creates or truncates the file it is given: never the disc it reads, never a
  // device or anything else that is not a plain file.
  std::string refusal;
  struct stat info;
  if (IsLoadedDiscImage(settings.drive, path)) {
    tplprintf(refusal,
              "The ISO image cannot be saved as \"%s\": the CD drive reads its disc from that "
              "file. Please choose another name.",
              path);
  } else if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    tplprintf(refusal, "\"%s\" is not a file. Please choose another name for the ISO image.", path);
  }
  if (!refusal.empty()) {
    ShowError(this, refusal);
    return;
  }

  LCDReadISO copy(LCDImageParams{settings, path}, "Create ISO Image");
  copy.Run();
  if (copy.Result() != kProcessSuccess) return;
  LMessage message;
  message.text = "The image file has be successfully created.";
  message.icon = LMessageIcon::kInformation;
  MessageBox(this, message);
}

void MainDialog::CmWriteISO() {
  ImageFileRequest request;
  request.title = "Select an ISO Image to burn";
  request.filters = QStringList{"ISO Image (*.iso) (*.iso)"};
  request.default_suffix = "iso";
  request.folder = QString::fromStdString(SettingsReadString(kSettings, "SaveAsDir", ""));
  const QString file =
      image_file_dialog ? image_file_dialog(request) : RunImageFileDialog(this, request);
  if (file.isEmpty()) return;
  SettingsWriteString(kSettings, "SaveAsDir", QFileInfo(file).absolutePath().toStdString());
  if (!AskBurnSettings()) return;
  LCDWriteISOImage burn(LCDImageParams{LCDAudioBurnSettings::Read(), file.toStdString()},
                        "Write ISO Image");
  burn.Run();
}

void MainDialog::CmEdit() {
  const int row = FirstSelectedRow();
  if (row < 0) return;
  const std::string path = audio_.At(row).path;
  const LFileStamp before = StampOf(path);
  LEdrithEdit edit(path);
  edit.Run();
  // The window is disabled while the editor runs, so the row is still this track.
  if (!(StampOf(path) == before)) {
    // The preview never plays a source that is being replaced.
    CmStop();
    audio_.ReopenTrack(row);
  }
  SetTotalSizeDuration();
}

}  // namespace kelvane
