// MP3Layer3Decoder: turns one Layer III frame (header, side information, main data bytes) into
// PCM. It does no I/O and allocates nothing after construction; all state lives in the object.
#pragma once

#include <cstdint>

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
  struct BitReader {
    const uint8_t* data;
    int pos;
    uint32_t Peek32() const {
      const uint8_t* p = data + (pos >> 3);
      const uint64_t v = (uint64_t{p[0]} << 32) | (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) |
                         (uint64_t{p[3]} << 8) | uint64_t{p[4]};
      return static_cast<uint32_t>(v >> (8 - (pos & 7)));
    }
    int Read(int bits) {
      if (bits == 0) return 0;
      const uint32_t v = Peek32() >> (32 - bits);
      pos += bits;
      return static_cast<int>(v);
    }
  };

  bool ReadSideInfo(const MP3Header& h, const uint8_t* side, SideInfo& si) const;
  void AppendMainData(const uint8_t* main, int bytes);
  void ReadScaleFactorsMpeg1(BitReader& br, const GranuleChannel& gc, int ch, int gr,
                             const SideInfo& si);
  void ReadScaleFactorsMpeg2(BitReader& br, const GranuleChannel& gc, int ch, bool intensity_right);
  int DecodeHuffman(BitReader& br, int end_bit, const GranuleChannel& gc, int* values) const;
  void Requantize(const GranuleChannel& gc, int ch, const int* values, int count, float* xr) const;
  void StereoProcess(const MP3Header& h, const GranuleChannel& gc_right);
  void IntensityBand(int start, int width, int step, int pos, int max_pos, bool mpeg1, bool ms);
  void MidSide(int start, int width, int step);
  void Antialias(const GranuleChannel& gc, float* xr) const;
  void Imdct(const GranuleChannel& gc, int ch, const float* xr);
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

  int values_[2][kLines + 4] = {};
  int value_count_[2] = {};
  float xr_[2][kLines] = {};
  float overlap_[2][32][18] = {};
  // Subband samples of one granule: 18 time slots x channel x 32 subbands.
  float subband_[18][2][32] = {};
  // Synthesis: the V vector ring per channel (2048 floats, the upper half mirrors the lower)
  // and the write offset shared by both channels.
  float ring_[2][2048] = {};
  int ring_offset_ = 1088;
  // Index maps: short-block reorder and mixed-block map (identity is implicit).
  int16_t reorder_short_[kLines] = {};
  int16_t reorder_mixed_[kLines] = {};
};

}  // namespace kelvane
