#include "audio/lsoundopen.h"

#include <strings.h>

#include "audio/formats/laiffile.h"
#include "audio/formats/ldctdecode.h"
#include "audio/formats/ldecodedwave.h"
#include "audio/formats/lgsmfile.h"
#include "audio/formats/lrawfile.h"
#include "audio/lwavefile.h"
#include "audio/mp3/lmp3source.h"
#include "core/lfile.h"
#include "decoders/lcommandlinedecode.h"
#include "decoders/ldssdecode.h"
#include "decoders/ldxloadtowav.h"
#include "decoders/lramfile.h"
#include "decoders/lreadaudiodecode.h"

namespace kelvane {

namespace {

// Files decoded by an outside decoder into a temporary WAV file, under a progress window with
// the caption given: LDecode is the decoding process (caption, input path, output path).
template <class LDecode, const char* kCaption>
LSoundSourcePtr OpenDecodedFile(const std::string& path) {
  return OpenDecodedWave([&path](const std::string& wave) {
    LDecode process(kCaption, path, wave);
    return process.Run();
  });
}
constexpr char kCaptionWMA[] = "Loading WMA file";
constexpr char kCaptionM4A[] = "Loading M4A file";
constexpr char kCaptionOpus[] = "Loading Opus file";
constexpr char kCaptionWavPack[] = "Loading WavPack file";
constexpr char kCaptionMatroska[] = "Loading Matroska file";
constexpr char kCaptionWebM[] = "Loading WebM file";
constexpr char kCaptionRealAudio[] = "Loading RealAudio file";
constexpr char kCaptionDSS[] = "Loading DSS file";
constexpr char kCaptionAAC[] = "Loading AAC file";
constexpr char kCaptionOgg[] = "Loading OGG file";
constexpr char kCaptionFLAC[] = "Loading FLAC file";

// A ".ram" list stands for the first local file it names; a list of network addresses only
// opens nothing.
LSoundSourcePtr OpenRealAudioList(const std::string& path) {
  const std::string target = RamFileFirstLocalEntry(path);
  if (target.empty()) return LSoundSourcePtr();
  return OpenDecodedFile<LReadAudioDecode, kCaptionRealAudio>(target);
}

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
    {".wma", &OpenDecodedFile<LDxLoadToWav, kCaptionWMA>},           // media framework
    {".dss", &OpenDecodedFile<LDSSDecode, kCaptionDSS>},             // "dss32" component
    {".ra", &OpenDecodedFile<LReadAudioDecode, kCaptionRealAudio>},  // RealAudio module
    {".ram", &OpenRealAudioList},  // the first local file of the list
    {".rm", &OpenDecodedFile<LReadAudioDecode, kCaptionRealAudio>},  // RealAudio module
    {".aac", &OpenDecodedFile<LAACDecode, kCaptionAAC>},             // "aacdec" component (ADTS)
    {".ogg", &OpenDecodedFile<LOggDecode, kCaptionOgg>},             // "oggdec" component (Vorbis)
    {".flac", &OpenDecodedFile<LFLACDecode, kCaptionFLAC>},          // "flacdec" component
    // The formats of today's Linux desktop, through the same road.
    {".m4a", &OpenDecodedFile<LDxLoadToWav, kCaptionM4A>},       // AAC or ALAC in MP4
    {".opus", &OpenDecodedFile<LDxLoadToWav, kCaptionOpus>},     // Opus in Ogg
    {".wv", &OpenDecodedFile<LDxLoadToWav, kCaptionWavPack>},    // WavPack
    {".mka", &OpenDecodedFile<LDxLoadToWav, kCaptionMatroska>},  // Matroska audio
    {".webm", &OpenDecodedFile<LDxLoadToWav, kCaptionWebM>},     // WebM audio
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
