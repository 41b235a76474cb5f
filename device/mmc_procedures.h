// The MMC command procedures: one function per drive step, each filling the CDB bytes of
// its command(s), running them through ProcessSCSIExecuteCommand inside the running process,
// and turning the answer into a record in host byte order.
//
// Shared shape: (running process, open drive, own arguments). Shared result: 0 success,
// 1 cancelled by the user, 2 failed; the exceptions are noted per procedure. No procedure
// shows a message; the failed command stays in the drive object (LSCSI::LastErrorText).
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

class LProgressDialog;
class LSCSI;

// Bytes 0 to 21 of the capabilities and mechanical status page (2Ah), 16-bit fields in host
// order.
struct cdCap {
  uint8_t page_code;
  uint8_t page_length;
  uint8_t read_caps;
  uint8_t write_caps;  // bit 0 writes CD-R, bit 1 writes CD-RW, bit 2 test write
  uint8_t features[4];
  uint16_t max_read_speed_kBps;
  uint16_t volume_levels;
  uint16_t buffer_size_KB;
  uint16_t current_read_speed_kBps;
  uint8_t reserved16;
  uint8_t digital_output_format;
  uint16_t max_write_speed_kBps;
  uint16_t current_write_speed_kBps;

  bool CDRWrite() const { return (write_caps & 0x01) != 0; }
  bool CDRWWrite() const { return (write_caps & 0x02) != 0; }
};
static_assert(sizeof(cdCap) == 22);

// Bytes 0 to 23 of the READ DISC INFORMATION answer, multi-byte fields in host order.
struct LDiscInformation {
  uint16_t length;  // disc information length
  uint8_t status;   // bit 4 erasable, bits 3-2 last session state, bits 1-0 disc status
  uint8_t first_track;
  uint8_t sessions_low;
  uint8_t first_track_last_session_low;
  uint8_t last_track_last_session_low;
  uint8_t flags;  // validity, unrestricted use, background format status
  uint8_t disc_type;
  uint8_t high_bytes[3];  // high bytes of the counts in bytes 4 to 6
  uint32_t disc_id;
  uint32_t last_session_lead_in_msf;  // 00h M S F: minutes bits 23-16, seconds 15-8, frames 7-0
  uint32_t last_lead_out_msf;         // last possible start of the lead-out, same layout

  bool Erasable() const { return (status & 0x10) != 0; }
  uint8_t DiscStatus() const { return status & 0x03; }  // 0 empty, 1 incomplete, 2 complete
  // Whole seconds of the last possible lead-out start (frames ignored).
  uint32_t LeadOutSeconds() const {
    return ((last_lead_out_msf >> 16) & 0xFF) * 60 + ((last_lead_out_msf >> 8) & 0xFF);
  }
};
static_assert(sizeof(LDiscInformation) == 24);

// Bytes 0 to 27 of the READ TRACK INFORMATION answer; 16- and 32-bit fields in host order,
// the fixed packet size in wire order.
struct LTrackInformation {
  uint16_t length;
  uint8_t track_number_low;
  uint8_t session_number_low;
  uint8_t reserved4;
  uint8_t track_mode;  // damage, copy, track mode
  uint8_t data_mode;   // reserved track, blank, packet, fixed packet, data mode
  uint8_t valid;       // bit 1 last recorded address valid, bit 0 next writable address valid
  uint32_t track_start;
  uint32_t next_writable_address;
  uint32_t free_blocks;
  uint8_t fixed_packet_size[4];
  uint32_t track_size;
};
static_assert(sizeof(LTrackInformation) == 28);

// The write parameters page (mode page 5) as it is sent: 52 bytes.
inline constexpr uint32_t kWriteParametersPageBytes = 52;
struct LWriteParametersPage {
  uint8_t bytes[kWriteParametersPageBytes];
};
// Track at once, audio track mode, raw 2352-byte blocks, multi-session 01b, pause 150.
LWriteParametersPage MakeAudioWriteParameters();
// Track at once, data track (copy permitted), Mode 1 2048-byte blocks, pause 150.
LWriteParametersPage MakeDataWriteParameters();

// The standard INQUIRY answer's identification, trimmed.
struct LInquiryData {
  uint8_t device_type = 0x1F;
  std::string vendor;
  std::string model;
  std::string revision;
};

// MODE SENSE(10) of a page, header first, in two requests (header, then the whole length
// capped at max_bytes). Bytes read, 0 on any failure (a cancel included).
uint32_t ProcessSCSIReadModePage(LProgressDialog& process, LSCSI& scsi, uint8_t* buffer,
                                 uint8_t page_code, uint32_t max_bytes);
// Capabilities page 2Ah into caps. 0, or 2 on any failure.
int ProcessSCSIGetDeviceCapabilities(LProgressDialog& process, LSCSI& scsi, cdCap& caps);
// SET CD SPEED with speed_factor x 177 kB/s (0: FFFFh, the maximum). 0 / 1 / 2.
int ProcessSCSISetCDWriteSpeed(LProgressDialog& process, LSCSI& scsi, uint16_t speed_factor);
// TEST UNIT READY every 500 ms until it succeeds or budget_ms is spent. 0 / 1 / 2.
int ProcessSCSIWaitUnitReady(LProgressDialog& process, LSCSI& scsi, uint32_t budget_ms);
// As ProcessSCSIWaitUnitReady, moving the progress bar towards its end. 0 / 1 / 2.
int ProcessSCSIWaitUnitReadyWithProgress(LProgressDialog& process, LSCSI& scsi, uint32_t budget_ms);
// Minimal BLANK with the immediate bit, then waits for the drive. 0 / 1 / 2.
int ProcessSCSIBlankCDRW(LProgressDialog& process, LSCSI& scsi);
// READ DISC INFORMATION (length, then the first 24 bytes of the answer) into info. An answer
// shorter than 24 bytes is a failure (2) and leaves info as it was. 0 / 1 / 2.
int ProcessSCSIGetDiskInformation(LProgressDialog& process, LSCSI& scsi, LDiscInformation& info);
// READ TRACK INFORMATION of the invisible track (FFh) into info: the length, then the first
// 28 bytes of the answer. 0, or 2 on any failure (a shorter answer included; info unchanged).
int ProcessSCSIReadLastTrackInformation(LProgressDialog& process, LSCSI& scsi,
                                        LTrackInformation& info);
// MODE SENSE header of page 5, then MODE SELECT(10) of the page. 0, or 2 on any failure.
int ProcessSCSISetWriteMode(LProgressDialog& process, LSCSI& scsi,
                            const LWriteParametersPage& page);
// WRITE(10) of block_count blocks of block_bytes at lba. 0 / 1 / 2; no retry.
int ProcessSCSIWriteSectors(LProgressDialog& process, LSCSI& scsi, const void* buffer,
                            uint8_t block_count, uint32_t lba, uint32_t block_bytes);
// SYNCHRONIZE CACHE (ends a track-at-once track), then waits up to 60 s for the drive.
int ProcessSCSISynchronizeCache(LProgressDialog& process, LSCSI& scsi);
// CLOSE TRACK/SESSION (close the session, immediate), then waits up to 240 s with progress.
int ProcessSCSICloseTrackSession(LProgressDialog& process, LSCSI& scsi);
// READ CAPACITY: the last logical block address into last_lba. 0 / 1 / 2.
int ProcessSCSIReadUsedCapacity(LProgressDialog& process, LSCSI& scsi, uint32_t& last_lba);
// READ(10) of block_count 2048-byte blocks at lba. 0 / 1 / 2.
int ProcessSCSIReadSectors(LProgressDialog& process, LSCSI& scsi, void* buffer, uint8_t block_count,
                           uint32_t lba);
// INQUIRY (36 bytes) into data. 0 / 1 / 2.
int ProcessSCSIInquiry(LProgressDialog& process, LSCSI& scsi, LInquiryData& data);

}  // namespace kelvane
