/*
 * Decodes a DSS file by driving the "dss32" library. The component's path is looked up (installing
 * on demand), the library is loaded and its five entry points are resolved. The option word is
 * initialised and the file is opened; its mode chooses the output rate. A WAV header with zero
 * sizes is written, then decoding starts. Blocks are pulled one by one and appended to the output,
 * with message pumping and progress between them. At the end the header is rewritten with the real
 * sizes. LLibrary unloads the library when Process returns, after the last call into it.
 */
#include "decoders/ldssdecode.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/lfile.h"
#include "decoders/lcomponent.h"
#include "decoders/ldss32_api.h"
#include "decoders/lwaveheader.h"

namespace kelvane {

namespace {

constexpr char kComponent[] = "dss32";
constexpr char kOpenMessage[] =
    "Unable to open DSS file.\r\nThis means the file might not be a true DSS file or the file is "
    "corrupt.";
constexpr char kStartMessage[] = "Unable to start decoding DSS file.";
// A library that delivers more than this share of the length it announced has run away.
constexpr double kRunawayProgress = 4.0;

// The loaded library; released when the decoding ends.
class LLibrary {
 public:
  // RTLD_NOW resolves all of the library's symbols at load time, so a missing dependency fails
  // here with the download message rather than during decoding.
  explicit LLibrary(const std::string& path)
      : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~LLibrary() {
    if (handle_) dlclose(handle_);
  }
  LLibrary(const LLibrary&) = delete;
  LLibrary& operator=(const LLibrary&) = delete;
  bool Loaded() const { return handle_ != nullptr; }
  // The pointers found here are valid only while this object lives. In Process they are declared
  // after library and used only inside Process, so they never outlive it.
  template <class Function>
  bool Find(const char* name, Function& function) const {
    function = reinterpret_cast<Function>(dlsym(handle_, name));
    return function != nullptr;
  }

 private:
  void* handle_;
};

}  // namespace

bool LDSSDecode::RunStep() {
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LDSSDecode& process) {
  process.SetStatus("Decoding DSS File", 0);
  process.SetStatus(process.InputPath, 1);
  process.SetProgress(0);

  std::string library_path;
  // Cancel (1) and failure (2) are passed on as they are; the failure message has already been
  // shown.
  if (const int found = ProcessGetComponentPath(process, kComponent, library_path); found != 0) {
    return found;
  }
  LLibrary library(library_path);
  if (!library.Loaded()) {
    process.ShowError(std::string("Please download the dss decoder component (dss32) from ") +
                      ComponentWebPage() + ".");
    return kProcessFailed;
  }
  LDSSInitDecoderFunction init = nullptr;
  LDSSActiveFolderFunction active_folder = nullptr;
  LDSSActiveFileFunction active_file = nullptr;
  LDSSStartDecodingFunction start = nullptr;
  LDSSDecodeToPCMFunction decode = nullptr;
  if (!library.Find(kDSSInitDecoderName, init) ||
      !library.Find(kDSSActiveFolderName, active_folder) ||
      !library.Find(kDSSActiveFileName, active_file) ||
      !library.Find(kDSSStartDecodingName, start) || !library.Find(kDSSDecodeToPCMName, decode)) {
    return kProcessFailed;
  }
  // The library keeps the word's address until the decoding has started; it outlives that.
  uint32_t options = kDSSOptionsDefault;
  if (init(0, &options) != 0) return kProcessFailed;

  const std::string folder = LFile::GetFolderFromPath(process.InputPath);
  active_folder(folder.c_str(), 0);
  uint32_t total = 0;
  uint8_t mode = 0;
  if (active_file(process.InputPath.c_str(), &total, &mode) != 0) {
    process.ShowError(kOpenMessage);
    return kProcessFailed;
  }

  // The default option word already has kDSSOption11025 set (0x65 includes 0x40). Mode 2 clears it
  // for 8000 Hz; any other mode keeps 11025 Hz with the bit set.
  uint32_t rate = 11025;
  if (mode == kDSSMode8000) {
    rate = 8000;
    options &= ~kDSSOption11025;
  }
  LFile file;
  if (!file.Open(process.OutputPath, LFile::Mode::kWriteSharedRead)) return kProcessFailed;
  // Both sizes are provisional here; the header is written again after the loop.
  const std::string empty_header = DecodedWaveHeader(1, rate, 16, kDecodedWaveRiffExtraBytes, 0);
  if (file.Write(empty_header.data(), empty_header.size()) != empty_header.size()) {
    return kProcessFailed;
  }
  if (mode == kDSSMode11025) options |= kDSSOption11025;

  if (start(0) != 0) {
    process.ShowError(kStartMessage);
    return kProcessFailed;
  }

  // Without an announced length there is nothing to measure a runaway against.
  const bool length_known = total != 0;
  // With no announced length the divisor is 1, so progress quickly exceeds 1 and is shown clamped
  // at full.
  const double units_total = length_known ? total : 1;
  uint64_t units = 0;
  uint32_t data_bytes = 0;
  int result = kProcessSuccess;
  for (;;) {
    int16_t* block = nullptr;
    uint32_t kind = 0;
    const int more = decode(&block, &kind);
    if (!block) break;
    // For example, a kind-1 block in mode 3 is 660 bytes (330 samples) and adds 30 units; a kind-0
    // block is 528 bytes and adds 24 units.
    uint32_t bytes = kDSSBlockBytesKind0;
    if (kind != 0) {
      bytes = mode == kDSSMode11025 ? kDSSBlockBytesKind1Mode3 : kDSSBlockBytesKind1;
      units += kDSSUnitsKind1;
    } else {
      units += kDSSUnitsKind0;
    }
    // The widening to 64 bits keeps the sum itself from wrapping before it is compared with the
    // limit.
    if (data_bytes + static_cast<uint64_t>(bytes) > kDecodedWaveMaxDataBytes ||
        file.Write(block, bytes) != bytes) {
      result = kProcessFailed;  // a full disk, or more than a WAV file can hold
      break;
    }
    data_bytes += bytes;
    // Checked only after the block is written, so the last block is kept.
    if (!more) break;
    if (process.PumpMessages()) {
      result = kProcessCancelled;
      break;
    }
    // For example, with total 3000, a hundred kind-1 blocks make 3000 units and progress 1.0. Past
    // 12000 units the loop stops while still counting as success.
    const double progress = static_cast<double>(units) / units_total;
    if (length_known && progress > kRunawayProgress) break;
    process.SetProgress(std::min(progress, 1.0));
  }
  // A file without a single block would be a silent empty track.
  if (result == kProcessSuccess && data_bytes == 0) result = kProcessFailed;

  // Written after a cancel or failure too, so the output is always a WAV file whose sizes match
  // the blocks actually written.
  const std::string final_header =
      DecodedWaveHeader(1, rate, 16, data_bytes + kDecodedWaveRiffExtraBytes, data_bytes);
  file.Seek(0);
  if (file.Write(final_header.data(), final_header.size()) != final_header.size() &&
      result == kProcessSuccess) {
    result = kProcessFailed;
  }
  file.Close();
  return result;
}

}  // namespace kelvane
