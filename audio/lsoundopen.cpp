#include "audio/lsoundopen.h"

#include <strings.h>

#include "audio/formats/laiffile.h"
#include "audio/formats/ldctdecode.h"
#include "audio/formats/lgsmfile.h"
#include "audio/formats/lrawfile.h"
#include "audio/lwavefile.h"
#include "audio/mp3/lmp3source.h"
#include "core/lfile.h"

namespace kelvane {

namespace {

struct LSoundOpener {
  const char* extension;  // with its dot, lower case
  LSoundSourcePtr (*open)(const std::string& path);
};

// One row per extension the program reads; the formats of later readers join this table.
const LSoundOpener kOpeners[] = {
    {".wav", &LWaveFile::OpenSource},       // RIFF WAVE
    {".mp3", &LMP3Source::OpenSource},      // MPEG audio
    {".aif", &LAifFile::OpenSource},        // AIFF
    {".aiff", &LAifFile::OpenSource},       // AIFF
    {".au", &LAuFile::OpenSource},          // Sun/NeXT AU
    {".gsm", &LGSMFileSource::OpenSource},  // bare GSM 06.10 frames
    {".vox", &OpenVoxAudioSource},          // raw reader, "VoxAudio" settings
    {".raw", &OpenRawAudioSource},          // raw reader, "RawAudio" settings
    {".snd", &OpenRawAudioSource},          // headerless like ".raw", not an AU file
    {".dct", &LDCTDecode::OpenSource},      // dictation container, decoded to a WAV file
};

const LSoundOpener* FindOpener(const std::string& path) {
  const std::string ext = LFile::GetFileExtension(path);
  if (ext.empty()) return nullptr;
  for (const LSoundOpener& opener : kOpeners) {
    if (strcasecmp(ext.c_str(), opener.extension) == 0) return &opener;
  }
  return nullptr;
}

}  // namespace

LSoundSourcePtr LSoundSourceOpen(const std::string& path) {
  const LSoundOpener* opener = FindOpener(path);
  if (!opener) return LSoundSourcePtr();
  LSoundSourcePtr result = opener->open(path);
  if (result->IsError()) return LSoundSourcePtr();
  return result;
}

bool LSoundSourceCanOpen(const std::string& path) {
  return FindOpener(path) != nullptr;
}

}  // namespace kelvane
