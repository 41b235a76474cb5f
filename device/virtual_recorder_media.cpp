// What the virtual recorder tells burning programs about itself and its disc: its profiles and
// features (GET CONFIGURATION), media events (GET EVENT STATUS NOTIFICATION), the TOC, the
// sessions and the ATIP (READ TOC/PMA/ATIP), its buffer (READ BUFFER CAPACITY); and power
// calibration (SEND OPC INFORMATION), which it has no use for but accepts as a drive does.
#include <algorithm>
#include <vector>

#include "device/virtual_recorder.h"
#include "device/virtual_recorder_answer.h"

namespace kelvane {

namespace {

// Profiles (GET CONFIGURATION).
constexpr uint16_t kProfileCDROM = 0x0008;
constexpr uint16_t kProfileCDR = 0x0009;
constexpr uint16_t kProfileCDRW = 0x000A;

// Features (GET CONFIGURATION), in the order a drive lists them.
constexpr uint16_t kFeatureProfileList = 0x0000;
constexpr uint16_t kFeatureCore = 0x0001;
constexpr uint16_t kFeatureMorphing = 0x0002;
constexpr uint16_t kFeatureRemovableMedium = 0x0003;
constexpr uint16_t kFeatureRandomReadable = 0x0010;
constexpr uint16_t kFeatureMultiRead = 0x001D;
constexpr uint16_t kFeatureCDRead = 0x001E;
constexpr uint16_t kFeatureCDTrackAtOnce = 0x002D;
constexpr uint16_t kFeatureCDRWMediaWrite = 0x0037;
constexpr uint16_t kFeaturePowerManagement = 0x0100;

// Media events (GET EVENT STATUS NOTIFICATION).
constexpr uint8_t kEventClassMedia = 4;
constexpr uint8_t kEventClassMediaBit = 1 << kEventClassMedia;

// READ TOC/PMA/ATIP formats.
constexpr uint8_t kTocFormatTracks = 0;
constexpr uint8_t kTocFormatSessions = 1;
constexpr uint8_t kTocFormatFull = 2;
constexpr uint8_t kTocFormatAtip = 4;
constexpr uint8_t kLeadOutTrack = 0xAA;

// The buffer READ BUFFER CAPACITY reports; always empty, since every write is done at once.
constexpr uint32_t kBufferBytes = 2u << 20;

// ADR 1 (position) and the track's control nibble: 4 a data track, 0 audio.
uint8_t AdrControl(const LVirtualTrack& track) {
  return track.audio ? 0x10 : 0x14;
}

void PutAddress(uint8_t* out, int64_t lba, bool msf) {
  PutBe32(out, msf ? LbaToMsf(lba) : static_cast<uint32_t>(lba));
}

// One descriptor of the full TOC: session, ADR/control, TNO 0, POINT, the ATIME (M S F), zero,
// then P-MIN P-SEC P-FRAME.
void AddFullTocEntry(std::vector<uint8_t>& reply, uint8_t session, uint8_t adr_control,
                     uint8_t point, uint32_t atime_msf, uint8_t zero, uint32_t p_msf) {
  const uint8_t entry[11] = {session,
                             adr_control,
                             0,
                             point,
                             static_cast<uint8_t>(atime_msf >> 16),
                             static_cast<uint8_t>(atime_msf >> 8),
                             static_cast<uint8_t>(atime_msf),
                             zero,
                             static_cast<uint8_t>(p_msf >> 16),
                             static_cast<uint8_t>(p_msf >> 8),
                             static_cast<uint8_t>(p_msf)};
  reply.insert(reply.end(), entry, entry + sizeof entry);
}

}  // namespace

uint16_t LVirtualRecorder::CurrentProfile() const {
  if (tray_open_ || !disc_.present) return 0;
  if (disc_.erasable) return config_.writes_cdrw ? kProfileCDRW : kProfileCDROM;
  return config_.writes_cdr ? kProfileCDR : kProfileCDROM;
}

bool LVirtualRecorder::WritableDisc() const {
  const uint16_t profile = CurrentProfile();
  return (profile == kProfileCDR || profile == kProfileCDRW) && !disc_.complete &&
         !disc_.from_image;
}

void LVirtualRecorder::GetConfiguration(const LSCSICommand& command, Answer& answer) {
  const uint8_t requested = command.cdb[1] & 0x03;  // 0 all, 1 current, 2 the one named
  const uint16_t start = GetBe16(&command.cdb[2]);
  if (requested == 3) {
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  const uint16_t profile = CurrentProfile();
  const bool disc = profile != 0;
  const bool data_tracks = disc && std::any_of(disc_.tracks.begin(), disc_.tracks.end(),
                                               [](const LVirtualTrack& t) { return !t.audio; });
  const bool writes = config_.writes_cdr || config_.writes_cdrw;

  std::vector<uint8_t> reply(8, 0);
  auto add = [&](uint16_t code, uint8_t version, bool persistent, bool current,
                 std::vector<uint8_t> data) {
    if (code < start || (requested == 2 && code != start) || (requested == 1 && !current)) {
      return;
    }
    reply.push_back(static_cast<uint8_t>(code >> 8));
    reply.push_back(static_cast<uint8_t>(code));
    reply.push_back(
        static_cast<uint8_t>(version << 2 | (persistent ? 0x02 : 0) | (current ? 1 : 0)));
    reply.push_back(static_cast<uint8_t>(data.size()));
    reply.insert(reply.end(), data.begin(), data.end());
  };
  std::vector<uint8_t> profiles;
  for (const uint16_t p : {kProfileCDRW, kProfileCDR, kProfileCDROM}) {
    if ((p == kProfileCDRW && !config_.writes_cdrw) || (p == kProfileCDR && !config_.writes_cdr)) {
      continue;
    }
    profiles.insert(profiles.end(), {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p),
                                     static_cast<uint8_t>(p == profile ? 1 : 0), 0});
  }
  add(kFeatureProfileList, 0, true, true, profiles);
  add(kFeatureCore, 2, true, true, {0, 0, 0, 1, 0, 0, 0, 0});    // SCSI family
  add(kFeatureMorphing, 1, true, true, {0, 0, 0, 0});            // polled events only
  add(kFeatureRemovableMedium, 0, true, true, {0x29, 0, 0, 0});  // tray, eject, lock
  add(kFeatureRandomReadable, 0, false, data_tracks, {0, 0, 0x08, 0x00, 0, 1, 0, 0});
  add(kFeatureMultiRead, 0, false, disc, {});
  add(kFeatureCDRead, 2, false, disc, {0, 0, 0, 0});
  if (writes) {
    // Track at once only (no mastering feature), with raw 2352-byte audio blocks (type 0) and
    // Mode 1 blocks (type 8); no test write, no buffer underrun protection.
    add(kFeatureCDTrackAtOnce, 2, false, WritableDisc(), {0, 0, 0x01, 0x01});
  }
  if (config_.writes_cdrw) {
    add(kFeatureCDRWMediaWrite, 0, false, profile == kProfileCDRW, {0, 0x03, 0, 0});
  }
  add(kFeaturePowerManagement, 0, true, true, {});
  PutBe32(&reply[0], static_cast<uint32_t>(reply.size() - 4));
  PutBe16(&reply[6], profile);
  answer.Reply(reply.data(), reply.size(), GetBe16(&command.cdb[7]));
}

void LVirtualRecorder::GetEventStatusNotification(const LSCSICommand& command, Answer& answer) {
  if ((command.cdb[1] & 0x01) == 0) {  // only polled: no asynchronous notification
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  const uint16_t allocation = GetBe16(&command.cdb[7]);
  uint8_t reply[8] = {};
  reply[3] = kEventClassMediaBit;  // the classes it reports
  if ((command.cdb[4] & kEventClassMediaBit) == 0) {
    PutBe16(reply, 2);
    reply[2] = 0x80;  // no event available of the classes asked for
    answer.Reply(reply, 4, allocation);
    return;
  }
  PutBe16(reply, 6);
  reply[2] = kEventClassMedia;
  reply[4] = media_event_;
  reply[5] =
      static_cast<uint8_t>((tray_open_ ? 0x01 : 0) | (disc_.present && !tray_open_ ? 0x02 : 0));
  // An event is reported once, to a host that takes the whole descriptor.
  if (allocation >= sizeof reply) media_event_ = 0;
  answer.Reply(reply, sizeof reply, allocation);
}

void LVirtualRecorder::ReadTocPmaAtip(const LSCSICommand& command, Answer& answer) {
  if (!Ready(answer)) return;
  const bool msf = (command.cdb[1] & 0x02) != 0;
  uint8_t format = command.cdb[2] & 0x0F;
  if (format == 0) format = command.cdb[9] >> 6;  // where older hosts put it
  const uint8_t number = command.cdb[6];
  const uint16_t allocation = GetBe16(&command.cdb[7]);
  std::vector<uint8_t> reply(4, 0);

  if (format == kTocFormatAtip) {
    reply.resize(28, 0);
    reply[4] = disc_.erasable ? 0x51 : 0x50;  // indicative writing power 5; reference speed
    reply[5] = 0x40;                          // unrestricted use
    reply[6] = disc_.erasable ? 0xC0 : 0x80;  // CD-RW or CD-R, sub-type 0, no A1/A2/A3
    PutBe24(&reply[8], kBlankLeadInMsf);
    PutBe24(&reply[12], LbaToMsf(disc_.capacity));
    PutBe16(&reply[0], static_cast<uint32_t>(reply.size() - 2));
    answer.Reply(reply.data(), reply.size(), allocation);
    return;
  }
  if (format != kTocFormatTracks && format != kTocFormatSessions && format != kTocFormatFull) {
    answer.Check(kIllegalRequest, 0x24, 0x00);  // PMA and CD-TEXT are not kept
    return;
  }
  // The TOC is what the lead-ins of closed sessions hold; a disc without one has no TOC.
  std::vector<const LVirtualTrack*> tracks;
  for (const LVirtualTrack& t : disc_.tracks) {
    if (t.session <= disc_.closed_sessions) tracks.push_back(&t);
  }
  if (tracks.empty()) {
    answer.Check(kIllegalRequest, 0x24, 0x00);
    return;
  }
  const uint32_t last_session = tracks.back()->session;
  auto session_end = [&](uint32_t session) {
    int64_t end = 0;
    for (const LVirtualTrack* t : tracks) {
      if (t->session == session) end = t->end;
    }
    return end;
  };

  if (format == kTocFormatTracks) {
    const uint32_t first = tracks.front()->number;
    const uint32_t last = tracks.back()->number;
    if (number > last && number != kLeadOutTrack) {
      answer.Check(kIllegalRequest, 0x24, 0x00);
      return;
    }
    reply[2] = static_cast<uint8_t>(first);
    reply[3] = static_cast<uint8_t>(last);
    auto add = [&](uint8_t adr_control, uint8_t track, int64_t lba) {
      uint8_t entry[8] = {0, adr_control, track, 0};
      PutAddress(entry + 4, lba, msf);
      reply.insert(reply.end(), entry, entry + sizeof entry);
    };
    for (const LVirtualTrack* t : tracks) {
      if (number != kLeadOutTrack && t->number >= number) {
        add(AdrControl(*t), static_cast<uint8_t>(t->number), t->data_start);
      }
    }
    add(AdrControl(*tracks.back()), kLeadOutTrack, tracks.back()->end);
  } else if (format == kTocFormatSessions) {
    // The first track of the last session.
    const LVirtualTrack* first_in_last = nullptr;
    for (const LVirtualTrack* t : tracks) {
      if (t->session == last_session && first_in_last == nullptr) first_in_last = t;
    }
    reply[2] = 1;
    reply[3] = static_cast<uint8_t>(last_session);
    uint8_t entry[8] = {0, AdrControl(*first_in_last), static_cast<uint8_t>(first_in_last->number),
                        0};
    PutAddress(entry + 4, first_in_last->data_start, msf);
    reply.insert(reply.end(), entry, entry + sizeof entry);
  } else {
    // Full TOC, always in M S F: per session its first and last track (A0, A1), its lead-out
    // (A2) and its tracks; on a disc still open, where the next session may start (B0).
    reply[2] = 1;
    reply[3] = static_cast<uint8_t>(last_session);
    for (uint32_t session = std::max<uint32_t>(number, 1); session <= last_session; ++session) {
      std::vector<const LVirtualTrack*> in;
      for (const LVirtualTrack* t : tracks) {
        if (t->session == session) in.push_back(t);
      }
      if (in.empty()) continue;
      const uint8_t s = static_cast<uint8_t>(session);
      const uint8_t control = AdrControl(*in.front());
      AddFullTocEntry(reply, s, control, 0xA0, 0, 0,
                      static_cast<uint32_t>(in.front()->number) << 16);  // disc type 00h
      AddFullTocEntry(reply, s, control, 0xA1, 0, 0,
                      static_cast<uint32_t>(in.back()->number) << 16);
      AddFullTocEntry(reply, s, control, 0xA2, 0, 0, LbaToMsf(session_end(session)));
      for (const LVirtualTrack* t : in) {
        AddFullTocEntry(reply, s, AdrControl(*t), static_cast<uint8_t>(t->number), 0, 0,
                        LbaToMsf(t->data_start));
      }
      if (session == last_session && !disc_.complete) {
        AddFullTocEntry(reply, s, 0x50 | (control & 0x0F), 0xB0, LbaToMsf(InvisibleTrackStart()), 0,
                        LbaToMsf(disc_.capacity));
      }
    }
  }
  PutBe16(&reply[0], static_cast<uint32_t>(reply.size() - 2));
  answer.Reply(reply.data(), reply.size(), allocation);
}

void LVirtualRecorder::ReadBufferCapacity(const LSCSICommand& command, Answer& answer) {
  uint8_t reply[12] = {};
  PutBe16(reply, sizeof reply - 2);
  if (command.cdb[1] & 0x01) {  // in blocks: the room left
    reply[3] = 0x01;
    PutBe32(reply + 8, kBufferBytes / kCDDataBlockBytes);
  } else {
    PutBe32(reply + 4, kBufferBytes);
    PutBe32(reply + 8, kBufferBytes);
  }
  answer.Reply(reply, sizeof reply, GetBe16(&command.cdb[7]));
}

void LVirtualRecorder::SendOpcInformation(const LSCSICommand& command, Answer& answer) {
  // Nothing to calibrate: any disc the recorder can write is ready for writing.
  if (!Ready(answer)) return;
  if (!WritableDisc()) answer.Check(kIllegalRequest, 0x30, 0x05);
}

}  // namespace kelvane
