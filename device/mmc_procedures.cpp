/*
 * Builds the MMC command blocks the burn and read processes need and runs each through
 * ProcessSCSIExecuteCommand, so each step can be cancelled from the progress window and BUSY
 * answers are retried. Answers are read into aligned buffers, checked for length, and their
 * big-endian fields are turned to host order before they reach the caller's records. Blanking,
 * closing a session and flushing the cache are started and then waited out by polling TEST UNIT
 * READY; blanking and closing also show a growing progress bar. Results use the drive object's
 * codes 0 / 1 / 2, except ProcessSCSIReadModePage, which returns a byte count with 0 for any
 * failure.
 */
#include "device/mmc_procedures.h"

#include <algorithm>
#include <cstring>

#include "core/cd_format.h"
#include "core/lprogress.h"
#include "device/lscsi.h"
#include "device/mmc_opcodes.h"

namespace kelvane {

namespace {

// Time-outs of the commands, in ms.
constexpr uint32_t kShortTimeoutMs = 5000;
constexpr uint32_t kModeSelectTimeoutMs = 40000;
constexpr uint32_t kBlankTimeoutMs = 120000;
constexpr uint32_t kWriteTimeoutMs = 60000;
constexpr uint32_t kSyncCacheTimeoutMs = 600000;
constexpr uint32_t kCloseTimeoutMs = 100;  // returns at once: the immediate bit is set
constexpr uint32_t kReadCapacityTimeoutMs = 40000;
constexpr uint32_t kReadTimeoutMs = 10000;
constexpr uint32_t kUnitReadyTimeoutMs = 500;
// Waits for the drive after the long operations.
constexpr uint32_t kAfterSyncWaitMs = 60000;
// These budgets are spent in kPollIntervalMs steps of TEST UNIT READY polling.
constexpr uint32_t kAfterBlankWaitMs = 180000;
constexpr uint32_t kAfterCloseWaitMs = 240000;
constexpr int kPollIntervalMs = 500;

// The MODE SENSE(10) / MODE SELECT(10) header: bytes 0-1 data length, byte 2 medium type, bytes
// 6-7 block descriptor length.
constexpr uint32_t kModeHeaderBytes = 8;
// The ceiling on bytes read of the capabilities answer, header included. With no block descriptors
// the page gets 30 - 8 = 22 of them.
constexpr uint32_t kCapabilitiesLimit = 30;
// Block descriptors are 8 or 16 bytes each; CD drives send one at most.
constexpr uint32_t kMaxBlockDescriptorBytes = 64;
constexpr uint32_t kModeSelectListBytes = kModeHeaderBytes + kWriteParametersPageBytes;  // 60

// Converts a big-endian field of a record copied from the wire to host order, but only when
// the answer reached all of its bytes: a field beyond a short answer keeps the caller's value.
template <class T>
void FieldToHost(T& field, const void* record, std::size_t copied) {
  // The field's offset inside the record tells whether the copied bytes cover it. A uint32_t at
  // offset 12 needs copied >= 16.
  const std::size_t offset = static_cast<std::size_t>(reinterpret_cast<const uint8_t*>(&field) -
                                                      static_cast<const uint8_t*>(record));
  if (offset + sizeof(T) > copied) return;
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &field, sizeof(T));
  T value = 0;
  // The bytes are folded most significant first: 12 34 56 78 on the wire becomes 0x12345678.
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | bytes[i]);
  field = value;
}

int Execute(LProgressDialog& process, LSCSI& scsi, const uint8_t* cdb, uint8_t cdb_bytes,
            bool write, uint32_t timeout_ms, uint32_t data_bytes = 0, void* buffer = nullptr) {
  return ProcessSCSIExecuteCommand(process, scsi, cdb, write, timeout_ms, data_bytes, buffer,
                                   cdb_bytes);
}

// Bytes the drive actually delivered of a data-in command that asked for requested bytes.
uint32_t DeliveredBytes(const LSCSI& scsi, uint32_t requested) {
  // The residual is clamped so a bogus residual cannot underflow. Requested 36 with residual 4
  // gives 32; residual 50 gives 0.
  return requested - std::min(scsi.LastResult().residual_bytes, requested);
}

// The two-step read of READ DISC INFORMATION and READ TRACK INFORMATION: the 2-byte length
// first, then the answer. The length counts the bytes after itself, so the whole answer is
// length + 2 bytes; only the record's share of it is asked for. An answer that does not
// reach the end of the record is a failure, explained in the drive object. 0 / 1 / 2.
int ReadLengthPrefixed(LProgressDialog& process, LSCSI& scsi, uint8_t* cdb, void* record,
                       uint32_t record_bytes) {
  const LAlignedBuffer length = AllocateAlignedBuffer(2);
  // Bytes 7-8 are the allocation length; the first read asks for only the 2-byte length field.
  cdb[7] = 0;
  cdb[8] = 2;
  int result = Execute(process, scsi, cdb, 10, false, kShortTimeoutMs, 2, length.get());
  if (result != kProcessSuccess) return result;
  uint32_t answer_bytes = 0;
  // For example, a length field of 32 means a 34-byte answer. A 28-byte record is then read with
  // allocation length 28.
  if (DeliveredBytes(scsi, 2) == 2) answer_bytes = GetBe16(length.get()) + 2u;
  // When fewer than two length bytes arrive, answer_bytes stays 0. That skips the second read and
  // reports "holds 0 bytes".
  if (answer_bytes >= record_bytes) {
    cdb[7] = static_cast<uint8_t>(record_bytes >> 8);
    cdb[8] = static_cast<uint8_t>(record_bytes);
    const LAlignedBuffer answer = AllocateAlignedBuffer(record_bytes);
    result = Execute(process, scsi, cdb, 10, false, kShortTimeoutMs, record_bytes, answer.get());
    if (result != kProcessSuccess) return result;
    answer_bytes = DeliveredBytes(scsi, record_bytes);
    if (answer_bytes == record_bytes) {
      std::memcpy(record, answer.get(), record_bytes);
      return kProcessSuccess;
    }
  }
  scsi.NoteUnusableAnswer("the answer holds " + std::to_string(answer_bytes) + " bytes, " +
                          std::to_string(record_bytes) + " needed");
  return kProcessFailed;
}

}  // namespace

// A length of 0x32 in byte 1 counts the 50 bytes after byte 1, so the page fills 52 bytes. Byte 3
// puts multi-session in its top two bits and track mode in its low nibble.
LWriteParametersPage MakeAudioWriteParameters() {
  LWriteParametersPage page{};
  page.bytes[0] = kModePageWriteParameters;
  page.bytes[1] = 0x32;
  page.bytes[2] = 0x01;  // track at once
  page.bytes[3] = 0x40;  // multi-session 01b, two-channel audio
  page.bytes[4] = 0x00;  // raw 2352-byte blocks
  // The two-second pause before every track.
  PutBe16(page.bytes + 14, kCDPregapBlocks);
  return page;
}

// This differs from the audio page only in track mode and data block type; the pause before every
// track is the same.
LWriteParametersPage MakeDataWriteParameters() {
  LWriteParametersPage page{};
  page.bytes[0] = kModePageWriteParameters;
  page.bytes[1] = 0x32;
  page.bytes[2] = 0x01;  // track at once
  page.bytes[3] = 0x06;  // data track, digital copy permitted
  page.bytes[4] = 0x08;  // Mode 1, 2048-byte blocks
  PutBe16(page.bytes + 14, kCDPregapBlocks);
  return page;
}

// Reads the header first to learn the answer's size, then the page. With PC bits 00 in byte 2
// these are the current values. DBD is clear, so block descriptors may come between header and
// page.
uint32_t ProcessSCSIReadModePage(LProgressDialog& process, LSCSI& scsi, uint8_t* buffer,
                                 uint8_t page_code, uint32_t max_bytes) {
  uint8_t cdb[10] = {kOpModeSense10, 0x00, page_code, 0, 0, 0, 0, 0x00, kModeHeaderBytes, 0};
  const LAlignedBuffer header = AllocateAlignedBuffer(kModeHeaderBytes);
  if (Execute(process, scsi, cdb, sizeof(cdb), false, kShortTimeoutMs, kModeHeaderBytes,
              header.get()) != kProcessSuccess) {
    return 0;
  }
  // The count is the header's length field plus kModeHeaderBytes, clamped by max_bytes and the
  // 16-bit allocation field. For example, 28 + 8 = 36 with max_bytes 30 gives 30.
  uint32_t count = GetBe16(header.get()) + kModeHeaderBytes;
  count = std::min({count, max_bytes, uint32_t{0xFFFF}});
  // Bytes the drive leaves unsent stay zero.
  std::memset(buffer, 0, count);
  cdb[7] = static_cast<uint8_t>(count >> 8);
  cdb[8] = static_cast<uint8_t>(count);
  if (Execute(process, scsi, cdb, sizeof(cdb), false, kShortTimeoutMs, count, buffer) != kProcessSuccess) {
    return 0;
  }
  return count;
}

int ProcessSCSIGetDeviceCapabilities(LProgressDialog& process, LSCSI& scsi, cdCap& caps) {
  const LAlignedBuffer buffer =
      AllocateAlignedBuffer(kCapabilitiesLimit + kMaxBlockDescriptorBytes);
  uint32_t count = ProcessSCSIReadModePage(process, scsi, buffer.get(), kModePageCapabilities,
                                           kCapabilitiesLimit);
  if (count == 0) return kProcessFailed;
  // A drive may send block descriptors between the header and the page; the page is read
  // again far enough to hold it after them.
  const uint32_t descriptors = count >= kModeHeaderBytes ? GetBe16(buffer.get() + 6) : 0;
  if (descriptors > kMaxBlockDescriptorBytes) {
    scsi.NoteUnusableAnswer("block descriptors of " + std::to_string(descriptors) + " bytes");
    return kProcessFailed;
  }
  if (descriptors > 0) {
    count = ProcessSCSIReadModePage(process, scsi, buffer.get(), kModePageCapabilities,
                                    kCapabilitiesLimit + descriptors);
    if (count == 0) return kProcessFailed;
  }
  const uint32_t page_at = kModeHeaderBytes + descriptors;
  // The second answer must report the same descriptor length. Bits 6-7 of the page byte (PS, SPF)
  // are masked off before the page code is compared.
  if (count < page_at + 2 || GetBe16(buffer.get() + 6) != descriptors ||
      (buffer.get()[page_at] & 0x3F) != kModePageCapabilities) {
    scsi.NoteUnusableAnswer("the answer holds no capabilities page");
    return kProcessFailed;
  }
  // Only the multi-byte speed, volume and buffer fields are byte-swapped; the flag bytes are used
  // as they arrive.
  std::memcpy(&caps, buffer.get() + page_at, sizeof(caps));
  FieldToHost(caps.max_read_speed_kBps, &caps, sizeof(caps));
  FieldToHost(caps.volume_levels, &caps, sizeof(caps));
  FieldToHost(caps.buffer_size_KB, &caps, sizeof(caps));
  FieldToHost(caps.current_read_speed_kBps, &caps, sizeof(caps));
  FieldToHost(caps.max_write_speed_kBps, &caps, sizeof(caps));
  FieldToHost(caps.current_write_speed_kBps, &caps, sizeof(caps));
  return kProcessSuccess;
}

// Bytes 2-3 = FFFFh ask for the maximum read speed. A factor of 0, or the settings' 0xFFFF
// "[MAX]", yields 0xFFFF for the write speed, since 0xFFFF times the single speed is far past the
// field.
int ProcessSCSISetCDWriteSpeed(LProgressDialog& process, LSCSI& scsi, uint16_t speed_factor) {
  // A factor too large for the 16-bit field asks for the maximum rather than wrapping round.
  const uint32_t kBps =
      speed_factor == 0 ? 0xFFFF
                        : std::min<uint32_t>(speed_factor * uint32_t{kCDSingleSpeedKBps}, 0xFFFF);
  const uint8_t cdb[12] = {kOpSetCDSpeed,
                           0x00,
                           0xFF,
                           0xFF,
                           static_cast<uint8_t>(kBps >> 8),
                           static_cast<uint8_t>(kBps),
                           0,
                           0,
                           0,
                           0,
                           0,
                           0};
  return Execute(process, scsi, cdb, sizeof(cdb), false, kShortTimeoutMs);
}

// Each try gets 500 ms, and the budget shrinks only by the pauses. With 60000 ms the drive is
// asked 120 times before failing.
int ProcessSCSIWaitUnitReady(LProgressDialog& process, LSCSI& scsi, uint32_t budget_ms) {
  const uint8_t cdb[6] = {kOpTestUnitReady, 0, 0, 0, 0, 0};
  int64_t budget = budget_ms;
  for (;;) {
    const int result = Execute(process, scsi, cdb, sizeof(cdb), false, kUnitReadyTimeoutMs);
    if (result != kProcessFailed) return result;
    if (process.Wait(kPollIntervalMs) != kProcessSuccess) return kProcessCancelled;
    budget -= kPollIntervalMs;
    if (budget <= 0) return kProcessFailed;
  }
}

// Each TEST UNIT READY gets the budget still left as its time-out, so one hanging command cannot
// outlast the whole wait.
int ProcessSCSIWaitUnitReadyWithProgress(LProgressDialog& process, LSCSI& scsi,
                                         uint32_t budget_ms) {
  const uint8_t cdb[6] = {kOpTestUnitReady, 0, 0, 0, 0, 0};
  const double seconds = budget_ms * 0.001;
  double fraction = 0.0;
  int64_t budget = budget_ms;
  for (;;) {
    const uint32_t remaining = static_cast<uint32_t>(budget);
    int result =
        ProcessSCSIExecuteCommandAsync(scsi, cdb, false, 0, nullptr, sizeof(cdb), remaining);
    if (result != kProcessSuccess) return result;
    result = process.WaitForObject(scsi.EventDescriptor(), static_cast<int>(remaining));
    if (result != kProcessSuccess) {
      if (result == kProcessFailed) scsi.NoteTimeOut(remaining);
      return result;
    }
    result = ProcessSCSIExecuteCommandAsyncWait(scsi);
    if (result != kProcessFailed) return result;
    // A true result from PumpMessages means the user cancelled during the pause.
    if (process.PumpMessages()) return kProcessCancelled;
    // The bar approaches its end geometrically and never reaches it by itself.
    if (seconds > 0) fraction += (1.0 - fraction) / seconds;
    process.SetProgress(fraction);
    if (process.Wait(kPollIntervalMs) != kProcessSuccess) return kProcessCancelled;
    budget -= kPollIntervalMs;
    if (budget <= 0) return kProcessFailed;
  }
}

int ProcessSCSIBlankCDRW(LProgressDialog& process, LSCSI& scsi) {
  process.SetStatus("Erasing CD-RW Disk", 1);
  // Byte 1 is 0x11: the immediate bit, so the command returns at once, and blanking type 1,
  // minimal blank. The erase itself is waited out below.
  const uint8_t cdb[12] = {kOpBlank, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int result = Execute(process, scsi, cdb, sizeof(cdb), false, kBlankTimeoutMs);
  if (result != kProcessSuccess) return result;
  return ProcessSCSIWaitUnitReadyWithProgress(process, scsi, kAfterBlankWaitMs);
}

int ProcessSCSIGetDiskInformation(LProgressDialog& process, LSCSI& scsi, LDiscInformation& info) {
  uint8_t cdb[10] = {kOpReadDiscInformation, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0};
  LDiscInformation answer;
  const int result = ReadLengthPrefixed(process, scsi, cdb, &answer, sizeof(answer));
  if (result != kProcessSuccess) return result;
  FieldToHost(answer.length, &answer, sizeof(answer));
  FieldToHost(answer.disc_id, &answer, sizeof(answer));
  FieldToHost(answer.last_session_lead_in_msf, &answer, sizeof(answer));
  FieldToHost(answer.last_lead_out_msf, &answer, sizeof(answer));
  info = answer;
  return kProcessSuccess;
}

int ProcessSCSIReadLastTrackInformation(LProgressDialog& process, LSCSI& scsi,
                                        LTrackInformation& info) {
  // Address type 01b with track number FFh asks for the invisible track, the one still open for
  // writing.
  uint8_t cdb[10] = {kOpReadTrackInformation, 0x01, 0, 0, 0, 0xFF, 0, 0x00, 0x02, 0};
  LTrackInformation answer;
  if (ReadLengthPrefixed(process, scsi, cdb, &answer, sizeof(answer)) != kProcessSuccess)
    return kProcessFailed;
  FieldToHost(answer.length, &answer, sizeof(answer));
  FieldToHost(answer.track_start, &answer, sizeof(answer));
  FieldToHost(answer.next_writable_address, &answer, sizeof(answer));
  FieldToHost(answer.free_blocks, &answer, sizeof(answer));
  FieldToHost(answer.track_size, &answer, sizeof(answer));
  info = answer;
  return kProcessSuccess;
}

int ProcessSCSISetWriteMode(LProgressDialog& process, LSCSI& scsi,
                            const LWriteParametersPage& page) {
  // Only the header is read, to reuse the medium type the drive reports for the write parameters
  // page.
  const LAlignedBuffer header = AllocateAlignedBuffer(kModeHeaderBytes);
  if (ProcessSCSIReadModePage(process, scsi, header.get(), kModePageWriteParameters,
                              kModeHeaderBytes) == 0) {
    return kProcessFailed;
  }
  const LAlignedBuffer list = AllocateAlignedBuffer(kModeSelectListBytes);
  list.get()[2] = header.get()[2];  // medium type as the drive reported it
  std::memcpy(list.get() + kModeHeaderBytes, page.bytes, kWriteParametersPageBytes);
  // 0x10 in byte 1 is the PF bit: the list holds pages in the standard format.
  const uint8_t cdb[10] = {kOpModeSelect10, 0x10, 0, 0, 0, 0, 0, 0x00, kModeSelectListBytes, 0};
  if (Execute(process, scsi, cdb, sizeof(cdb), true, kModeSelectTimeoutMs, kModeSelectListBytes,
              list.get()) != kProcessSuccess) {
    return kProcessFailed;
  }
  return kProcessSuccess;
}

// block_count is a uint8_t, so one call writes at most 255 blocks. The buffer is only read:
// StartCommand copies it, and FinishCommand copies back only for data-in.
int ProcessSCSIWriteSectors(LProgressDialog& process, LSCSI& scsi, const void* buffer,
                            uint8_t block_count, uint32_t lba, uint32_t block_bytes) {
  uint8_t cdb[10] = {kOpWrite10, 0x00, 0, 0, 0, 0, 0, 0x00, block_count, 0};
  PutBe32(cdb + 2, lba);
  return Execute(process, scsi, cdb, sizeof(cdb), true, kWriteTimeoutMs,
                 uint32_t{block_count} * block_bytes, const_cast<void*>(buffer));
}

int ProcessSCSISynchronizeCache(LProgressDialog& process, LSCSI& scsi) {
  const uint8_t cdb[10] = {kOpSynchronizeCache, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The flush can take up to 10 minutes; afterwards the drive is polled for up to 60 s without a
  // progress bar.
  const int result = Execute(process, scsi, cdb, sizeof(cdb), false, kSyncCacheTimeoutMs);
  if (result != kProcessSuccess) return result;
  return ProcessSCSIWaitUnitReady(process, scsi, kAfterSyncWaitMs);
}

int ProcessSCSICloseTrackSession(LProgressDialog& process, LSCSI& scsi) {
  // Byte 1 sets the immediate bit and byte 2 = 2 closes the session. The closing is waited out
  // below for up to 240 s.
  const uint8_t cdb[10] = {kOpCloseTrackSession, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0};
  const int result = Execute(process, scsi, cdb, sizeof(cdb), false, kCloseTimeoutMs);
  if (result != kProcessSuccess) return result;
  return ProcessSCSIWaitUnitReadyWithProgress(process, scsi, kAfterCloseWaitMs);
}

int ProcessSCSIReadUsedCapacity(LProgressDialog& process, LSCSI& scsi, uint32_t& last_lba) {
  const uint8_t cdb[10] = {kOpReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const LAlignedBuffer answer = AllocateAlignedBuffer(8);
  const int result =
      Execute(process, scsi, cdb, sizeof(cdb), false, kReadCapacityTimeoutMs, 8, answer.get());
  if (result != kProcessSuccess) return result;
  // Bytes 0-3 of the answer hold the last recorded LBA; the block length in bytes 4-7 is not used.
  last_lba = GetBe32(answer.get());
  return kProcessSuccess;
}

int ProcessSCSIReadSectors(LProgressDialog& process, LSCSI& scsi, void* buffer, uint8_t block_count,
                           uint32_t lba) {
  uint8_t cdb[10] = {kOpRead10, 0x00, 0, 0, 0, 0, 0, 0x00, block_count, 0};
  PutBe32(cdb + 2, lba);
  // The transfer size always assumes kCDDataBlockBytes per block, unlike ProcessSCSIWriteSectors,
  // which takes the block size from the caller.
  return Execute(process, scsi, cdb, sizeof(cdb), false, kReadTimeoutMs,
                 uint32_t{block_count} * kCDDataBlockBytes, buffer);
}

namespace {

// Control and non-ASCII bytes become spaces, then both ends are trimmed. "  ABC\0 " gives "ABC",
// and a field of only spaces gives "".
std::string TrimmedField(const uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
  }
  const std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  const std::size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start);
}

}  // namespace

int ProcessSCSIInquiry(LProgressDialog& process, LSCSI& scsi, LInquiryData& data) {
  // This is the 36-byte standard INQUIRY answer: device type in the low five bits of byte 0,
  // vendor in bytes 8-15, product in bytes 16-31 and revision in bytes 32-35.
  const uint8_t cdb[6] = {kOpInquiry, 0, 0, 0, 36, 0};
  const LAlignedBuffer answer = AllocateAlignedBuffer(36);
  const int result =
      Execute(process, scsi, cdb, sizeof(cdb), false, kShortTimeoutMs, 36, answer.get());
  if (result != kProcessSuccess) return result;
  const uint8_t* a = answer.get();
  data.device_type = a[0] & 0x1F;
  data.vendor = TrimmedField(a + 8, 8);
  data.model = TrimmedField(a + 16, 16);
  data.revision = TrimmedField(a + 32, 4);
  return kProcessSuccess;
}

}  // namespace kelvane
