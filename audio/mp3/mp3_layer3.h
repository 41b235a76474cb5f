// MP3Layer3Decoder: turns one Layer III frame (header, side information, main data bytes) into
// PCM. It does no I/O and allocates nothing after construction; all state lives in the object.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/mp3/mp3_header.h"
#include "audio/mp3/mp3_tables.h"

namespace kelvane {

class MP3Layer3Decoder {
 public:
  static constexpr int kReservoirBytes = 2048;
  static constexpr int kMaxSideInfoBytes = 32;
  static constexpr int kLines = 576;

  MP3Layer3Decoder();

  // Fixes the band tables and reorder maps for the stream's version and rate (from its first
  // header) and clears all state.
  void Configure(const MP3Header& first);
  // Clears the overlap buffers, the synthesis state and the bit reservoir.
  void Reset();
  // Clears the overlap buffers and the synthesis state only (the reservoir refills itself).
  void ResetFilters();

  // Adds the main data of a frame that is not decoded (a frame of another channel mode) to
  // the bit reservoir, so that the frames after it find the bytes they refer back to.
  void PassOver(const MP3Header& h, const uint8_t* main, int main_bytes);

  // Decodes one frame. side holds h.SideInfoBytes() bytes, main the frame's main data.
  // out receives h.SamplesPerFrame() frames of h.Channels() interleaved samples (2^19 = full
  // scale). Returns false when the bit reservoir lacks the data this frame refers back to:
  // nothing is written then, but the frame's main data is kept for the frames that follow.
  bool DecodeFrame(const MP3Header& h, const uint8_t* side, const uint8_t* main, int main_bytes,
                   int32_t* out);

 private:
  struct GranuleChannel {
    int part2_3_length = 0, big_values = 0, global_gain = 0, scalefac_compress = 0;
    int window_switching = 0, block_type = 0, mixed_block = 0;
    int table_select[3] = {}, subblock_gain[3] = {};
    int region0_count = 0, region1_count = 0;
    int preflag = 0, scalefac_scale = 0, count1table_select = 0;
  };
  struct SideInfo {
    int main_data_begin = 0;
    int scfsi[2][4] = {};
    GranuleChannel gr[2][2];
  };
  // Reads bits MSB first. Every read looks at most 57 bits ahead of pos, so the buffer must
  // have 8 readable bytes after the last byte a read may start in (the reservoir's padding).
  struct BitReader {
    const uint8_t* data;
    int pos;
    // The next 57 or more bits, the first in bit 63.
    uint64_t Peek64() const {
      uint64_t v;
      std::memcpy(&v, data + (pos >> 3), sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      v = __builtin_bswap64(v);
#endif
      return v << (pos & 7);
    }
    int Read(int bits) {
      if (bits == 0) return 0;
      const int v = static_cast<int>(Peek64() >> (64 - bits));
      pos += bits;
      return v;
    }
  };

  bool ReadSideInfo(const MP3Header& h, const uint8_t* side, SideInfo& si) const;
  void AppendMainData(const uint8_t* main, int bytes);
  void ReadScaleFactorsMpeg1(BitReader& br, const GranuleChannel& gc, int ch, int gr,
                             const SideInfo& si);
  void ReadScaleFactorsMpeg2(BitReader& br, const GranuleChannel& gc, int ch, bool intensity_right);
  // Decodes the big_values and count1 regions into signed |v|^(4/3) per line (zeros after
  // the last decoded line); returns the number of lines decoded.
  int DecodeHuffman(BitReader& br, int end_bit, const GranuleChannel& gc, float* powered) const;
  // Scales the powered values by their band's gain into xr (short blocks reordered); returns
  // a bound above which every line of xr is zero.
  int Requantize(const GranuleChannel& gc, int ch, const float* powered, int count,
                 float* xr) const;
  void StereoProcess(const MP3Header& h, const GranuleChannel& gc_right);
  void IntensityBand(int start, int width, int step, int pos, int max_pos, bool mpeg1, bool ms);
  void MidSide(int start, int width, int step);
  // Both take and return the bound above which xr is zero.
  int Antialias(const GranuleChannel& gc, float* xr, int nonzero) const;
  void Imdct(const GranuleChannel& gc, int ch, const float* xr, int nonzero);
  void Synthesize(int channels, int32_t* out);
  int LongPartLines(const GranuleChannel& gc) const;

  const MP3LT& lt_;
  const MP3BandTable* bands_ = nullptr;
  int version_ = 0;

  // Bit reservoir: main data of this and earlier frames, padded with zeros so that the bit
  // reader's look-ahead never leaves the buffer.
  static constexpr int kPaddingBytes = 64;
  uint8_t reservoir_[kReservoirBytes + kPaddingBytes] = {};
  int reservoir_bytes_ = 0;

  // Scale factors per channel (kept across granules for scfsi) and, for the MPEG-2 intensity
  // stereo rules, the illegal position of each band of the right channel.
  int scalefac_l_[2][23] = {};
  int scalefac_s_[2][13][3] = {};
  int intensity_max_l_[23] = {};
  int intensity_max_s_[13] = {};
  int intensity_scale_ = 0;

  // Time slots of one granule, padded so that every row is a whole number of vectors.
  static constexpr int kSlots = 18;
  static constexpr int kSlotsPadded = 20;
  // Columns of the transform history: 16 older slots, then this granule's (padded).
  static constexpr int kHistory = 16;
  static constexpr int kHistoryColumns = kHistory + kSlotsPadded;

  alignas(32) float powered_[2][kLines + 4] = {};
  int value_count_[2] = {};
  alignas(32) float xr_[2][kLines] = {};
  float overlap_[2][32][18] = {};
  // IMDCT output: [channel][subband][time slot]; the padding slots stay zero.
  alignas(32) float subband_[2][32][kSlotsPadded] = {};
  // Synthesis: the 32-point transform of every subband-sample vector, [channel][index][slot],
  // with the transforms of the 16 slots before this granule in front. The 64-value V vector
  // of a slot is these 32 values with signs and a fold, so the window sum reads them directly.
  alignas(32) float history_[2][32][kHistoryColumns] = {};
  // Index maps: short-block reorder and mixed-block map (identity is implicit).
  int16_t reorder_short_[kLines] = {};
  int16_t reorder_mixed_[kLines] = {};
};

}  // namespace kelvane
