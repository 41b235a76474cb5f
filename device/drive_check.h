// Preparing drive and disc before a burn: open the chosen drive, check that it writes CDs,
// cap and set the write speed, read the disc information, and accept a blank CD-R or CD-RW
// (blanking a written CD-RW when the settings allow it). Each refusal shows its message in
// the progress window's error box.
#pragma once

#include "device/lcdaudioburnsettings.h"
#include "device/mmc_procedures.h"

namespace kelvane {

class LProgressDialog;
class LSCSI;

// The speed factor after capping at the drive's maximum write speed (kB/s): a factor whose
// speed exceeds the maximum becomes maximum / 177 (0 below single speed).
uint16_t CapSpeedFactor(uint16_t speed_factor, uint16_t max_write_speed_kBps);

// scsi: constructed, not yet open. settings: the caller's copy (its speed may be lowered).
// 0: the drive is open, the speed set, a writable blank disc in it, disc_info and caps
// filled. 1: cancelled (no message). 2: refused or failed (a message was shown).
int ProcessCheckDriveAndDisk(LProgressDialog& process, LSCSI& scsi, LCDAudioBurnSettings& settings,
                             LDiscInformation& disc_info, cdCap& caps);

}  // namespace kelvane
