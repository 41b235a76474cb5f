#include "audio/formats/ldctdecode.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/lwavefile.h"
#include "core/lfile.h"

namespace kelvane {

namespace {

constexpr int kDCTMaxVersion = 3;
constexpr uint32_t kDCTFlagEncrypted = 2;
constexpr uint32_t kDCTFlagAttachments = 4;
constexpr int kDCTTextFields = 11;
// Numbers tried for a free temporary name before giving up.
constexpr int kMaxTemporaryNumber = 100000;

constexpr const char* kTextLoadError = "DCT File load error";
constexpr const char* kTextCorrupt = "DCT File is corrupt";
constexpr const char* kTextEncrypted =
    "You cannot load encrypted files with this software. Download Penwick from "
    "the Penwick web site to open encrypted files.";
constexpr const char* kTextNotes =
    "Unable to load dct file because of file corruption (notes error). Please ask the dictator "
    "to send it again.";
constexpr const char* kTextAttachment =
    "Unable to load dct file because of file corruption (attachment too large). Please ask the "
    "dictator to send it again.";
constexpr const char* kTextZeroChannels =
    "Unable to load dct file because of file corruption (zero channels error). Please ask the "
    "dictator to send it again.";

// Little-endian fields read one after another; any short read marks the reader as failed.
class LFieldReader {
 public:
  explicit LFieldReader(LFile& file) : file_(file) {}
  uint32_t Read(int bytes) {
    uint8_t b[4] = {};
    if (file_.Read(b, static_cast<size_t>(bytes)) != static_cast<size_t>(bytes)) failed_ = true;
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | b[i];
    return value;
  }
  // Skips bytes; skipping beyond the end of the file fails.
  void Skip(uint64_t bytes) {
    const uint64_t to = file_.Tell() + bytes;
    if (to > size_) failed_ = true;
    file_.Seek(to);
  }
  // A short text field: a length byte and that many bytes.
  void SkipText() { Skip(Read(1)); }
  bool Failed() const { return failed_; }
  void SetSize(uint64_t size) { size_ = size; }

 private:
  LFile& file_;
  uint64_t size_ = 0;
  bool failed_ = false;
};

int Fail(LDCTDecode& process, const char* text) {
  process.ShowError(text);
  return kProcessFailed;
}

}  // namespace

bool LDCTDecode::RunStep() {
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LDCTDecode& process) {
  process.SetStatus("Loading DCT File", 0);
  process.SetStatus(process.InputPath, 1);
  process.SetProgress(0);

  LFile input;
  if (!input.Open(process.InputPath, LFile::Mode::kRead)) return kProcessFailed;
  process.SetProgress(0.03);
  const uint64_t file_size = input.GetFileSizeBytes();
  LFieldReader fields(input);
  fields.SetSize(file_size);

  const uint32_t version = fields.Read(2);
  if (fields.Failed()) return Fail(process, kTextCorrupt);
  if (version > kDCTMaxVersion) return Fail(process, kTextLoadError);
  const uint32_t file_length = fields.Read(4);
  if (fields.Failed() || file_length != file_size) return Fail(process, kTextCorrupt);

  const uint32_t flags = fields.Read(4);
  fields.Skip(8);
  if (fields.Failed()) return Fail(process, kTextCorrupt);
  // The encrypted payload is never read.
  if (version >= 2 && (flags & kDCTFlagEncrypted)) return Fail(process, kTextEncrypted);

  if (version >= 3) {
    const uint32_t block_bytes = fields.Read(4);
    if (fields.Failed() || block_bytes >= file_length) return Fail(process, kTextCorrupt);
    fields.Skip(block_bytes);
  }
  fields.Skip(4);
  for (int i = 0; i < kDCTTextFields; ++i) fields.SkipText();
  fields.Skip(1);
  if (fields.Failed()) return Fail(process, kTextCorrupt);
  process.SetProgress(0.06);

  // The notes length is checked; reading goes on right after the field.
  const uint32_t notes_bytes = fields.Read(4);
  if (fields.Failed()) return Fail(process, kTextCorrupt);
  if (notes_bytes > file_length) return Fail(process, kTextNotes);

  if (flags & kDCTFlagAttachments) {
    const uint32_t attachments = fields.Read(1);
    for (uint32_t i = 0; i < attachments && !fields.Failed(); ++i) {
      fields.SkipText();
      const uint32_t attachment_bytes = fields.Read(4);
      if (fields.Failed()) break;
      if (attachment_bytes > file_length) return Fail(process, kTextAttachment);
      fields.Skip(attachment_bytes);
    }
    if (fields.Failed()) return Fail(process, kTextCorrupt);
  }

  uint64_t audio_bytes = 0;
  const uint64_t here = input.Tell();
  if (version >= 1) {
    const uint32_t channels = fields.Read(1);
    if (fields.Failed()) return Fail(process, kTextCorrupt);
    if (channels == 0) return Fail(process, kTextZeroChannels);
    audio_bytes = fields.Read(4);
    if (fields.Failed()) return Fail(process, kTextCorrupt);
    // An embedded file longer than what is left would be copied cut short: the container
    // contradicts itself.
    if (audio_bytes > file_size - input.Tell()) return Fail(process, kTextCorrupt);
  } else {
    audio_bytes = file_size - here;  // version 0: the audio runs to the end of the file
  }

  LFile output;
  if (!output.Open(process.OutputPath, LFile::Mode::kWrite)) return Fail(process, kTextLoadError);
  std::vector<uint8_t> chunk(kDCTCopyChunkBytes);
  uint64_t remaining = audio_bytes;
  uint64_t copied = 0;
  for (;;) {
    if (process.PumpMessages()) return kProcessCancelled;
    process.SetProgress(0.1 + 0.9 * (audio_bytes ? static_cast<double>(copied) / audio_bytes : 0));
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kDCTCopyChunkBytes));
    const size_t got = input.Read(chunk.data(), want);
    // A write that falls short (a full disk) must not leave a cut file that opens as a success.
    if (output.Write(chunk.data(), got) != got) return Fail(process, kTextLoadError);
    copied += got;
    if (got < static_cast<size_t>(kDCTCopyChunkBytes)) break;
    remaining -= kDCTCopyChunkBytes;
  }
  process.SetProgress(1.0);
  return kProcessSuccess;
}

std::string LDCTDecode::CreateTemporaryWave(const std::string& folder) {
  if (folder.empty()) return {};
  for (int n = 0; n < kMaxTemporaryNumber; ++n) {
    std::string path = folder;
    LFile::FilePathCat(path, std::to_string(n) + ".wav");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

namespace {

// The decoded WAV source of a ".dct" file, owning its temporary file: the file is deleted
// when the source is closed (the last handle released). The reader keeps its descriptor, so
// deleting the name first is safe on this platform.
class LDCTWaveSource : public LSoundSourceFilter {
 public:
  LDCTWaveSource(LSoundSourcePtr wave, std::string path)
      : LSoundSourceFilter(std::move(wave)), path_(std::move(path)) {}
  ~LDCTWaveSource() override { ::unlink(path_.c_str()); }
  void Read(int32_t* frames, int count) override { input_->Read(frames, count); }
  std::string TemporaryFile() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace

LSoundSourcePtr LDCTDecode::OpenSource(const std::string& path) {
  const std::string wave = CreateTemporaryWave(GetPrivateTempFolder());
  if (wave.empty()) return LSoundSourcePtr();
  LDCTDecode process(path, wave);
  if (!process.Run()) {
    ::unlink(wave.c_str());
    return LSoundSourcePtr();
  }
  LSoundSourcePtr result = LWaveFile::OpenSource(wave);
  // An embedded file that is no readable WAV file: nobody holds the copy, so it goes.
  if (result->IsError()) {
    ::unlink(wave.c_str());
    return result;
  }
  return MakeSoundSource<LDCTWaveSource>(std::move(result), wave);
}

}  // namespace kelvane
