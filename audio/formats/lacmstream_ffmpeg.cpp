// The codec manager's decoders: FFmpeg's libavcodec behind LACMStream.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/formats/lacmstream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace kelvane {

namespace {

// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its first four bytes (the tag).
constexpr uint8_t kSubFormatBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr size_t kExtensibleBytes = 40;  // the 18-byte record + 22 extension bytes
// PCM is handed to the decoder in packets of at most this many frames.
constexpr uint32_t kPCMPacketFrames = 4096;
// Bounds of the source buffer size the stream asks for.
constexpr uint32_t kMinSourceBytes = 4096;
constexpr uint32_t kMaxSourceBytes = 1u << 20;

int16_t Clamp16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}
// Float to 16 bits: x 32768, nearest, clamped (NaN becomes silence).
int16_t FloatTo16(double x) {
  const double v = x * 32768.0;
  if (!(v == v)) return 0;
  return static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0, 32767.0)));
}
// 32-bit integer to 16 bits: half of the dropped 16 bits added, shifted, clamped.
int16_t Int32To16(int32_t x) {
  return Clamp16((static_cast<int64_t>(x) + 0x8000) >> 16);
}

class LFFmpegACMStream : public LACMStream {
 public:
  ~LFFmpegACMStream() override {
    if (parser_) av_parser_close(parser_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }

  bool Open(AVCodecID id, const LWaveFormat& format, uint32_t frame_bytes) {
    channels_ = format.channels;
    bytes_per_second_ = format.avg_bytes_per_sec;
    rate_ = format.samples_per_sec;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return false;
    context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!context_ || !packet_ || !frame_) return false;
    context_->sample_rate = static_cast<int>(format.samples_per_sec);
    av_channel_layout_default(&context_->ch_layout, format.channels);
    context_->block_align = format.block_align;
    context_->bits_per_coded_sample = format.bits_per_sample;
    context_->bit_rate = static_cast<int64_t>(format.avg_bytes_per_sec) * 8;
    // The extra bytes of the record (ADPCM coefficients, samples per block) as the codec's
    // extradata; never more than the record really holds.
    const size_t extra =
        format.body.size() > 18 ? std::min<size_t>(format.extra_size, format.body.size() - 18) : 0;
    if (extra > 0 && format.format_tag != kWaveFormatExtensible) {
      context_->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!context_->extradata) return false;
      std::memcpy(context_->extradata, format.body.data() + 18, extra);
      context_->extradata_size = static_cast<int>(extra);
    }
    if (avcodec_open2(context_, codec, nullptr) < 0) return false;
    // A decoder that settles on another channel count (GSM 6.10 is mono only) cannot serve
    // the record.
    if (context_->ch_layout.nb_channels != channels_) return false;
    if (id == AV_CODEC_ID_MP3) {
      // MPEG frames are not tied to the record's block align: a parser finds them.
      parser_ = av_parser_init(id);
      if (!parser_) return false;
      block_bytes_ = 1;
    } else if (frame_bytes > 0) {
      block_bytes_ = std::max<uint32_t>(format.block_align, 1);
      // Whole frames in packets of a few thousand (one block may hold many frames).
      if (block_bytes_ % frame_bytes != 0) block_bytes_ = frame_bytes;
      packet_bytes_ =
          std::max(block_bytes_, block_bytes_ * (kPCMPacketFrames * frame_bytes / block_bytes_));
      pcm_ = true;
    } else {
      if (format.block_align == 0) return false;
      block_bytes_ = format.block_align;
    }
    if (packet_bytes_ == 0) packet_bytes_ = block_bytes_;
    return true;
  }

  uint32_t SourceSize(uint32_t dst_bytes) const override {
    const uint64_t frames = dst_bytes / (2u * channels_);
    uint64_t bytes = bytes_per_second_ > 0 && rate_ > 0
                         ? (frames * bytes_per_second_ + rate_ - 1) / rate_
                         : kMinSourceBytes;
    bytes = std::clamp<uint64_t>(bytes, kMinSourceBytes, kMaxSourceBytes);
    bytes = (bytes + packet_bytes_ - 1) / packet_bytes_ * packet_bytes_;
    return static_cast<uint32_t>(bytes);
  }

  bool Convert(const uint8_t* src, uint32_t src_bytes, uint32_t* src_used, uint8_t* dst,
               uint32_t dst_capacity, uint32_t* dst_used, unsigned flags) override {
    *src_used = 0;
    *dst_used = 0;
    if (flags & kACMConvertStart) {
      Reset();
      return true;
    }
    const size_t capacity_samples = dst_capacity / (2u * channels_) * channels_;
    bool ok = true;
    uint32_t used = 0;
    // Decode until the destination is full or the source has no whole block left.
    while (ok && Pending() < capacity_samples) {
      const uint32_t left = src_bytes - used;
      if (parser_) {
        if (left == 0) {
          if ((flags & kACMConvertEnd) && !flushed_) {
            ok = ParseAndDecode(nullptr, 0);
            flushed_ = true;
            ok = ok && Drain();
          }
          break;
        }
        int taken = 0;
        ok = ParseAndDecode(src + used, left, &taken);
        used += static_cast<uint32_t>(taken);
        if (ok && taken == 0) break;
      } else {
        uint32_t bytes = std::min(left, packet_bytes_);
        bytes -= bytes % block_bytes_;
        if (bytes == 0) {
          if ((flags & kACMConvertEnd) && left > 0) {
            // A partial last block: whole PCM frames still decode, a cut block of a block
            // codec is dropped.
            const uint32_t whole = pcm_ ? left - left % frame_bytes_ : 0;
            if (whole > 0) ok = DecodePacket(src + used, whole);
            used = src_bytes;
          }
          if (flags & kACMConvertEnd) ok = ok && Drain();
          break;
        }
        ok = DecodePacket(src + used, bytes);
        used += bytes;
      }
    }
    *src_used = used;
    const size_t give = std::min(Pending(), capacity_samples);
    if (give > 0) std::memcpy(dst, pending_.data() + pending_start_, give * sizeof(int16_t));
    pending_start_ += give;
    if (pending_start_ == pending_.size()) {
      pending_.clear();
      pending_start_ = 0;
    }
    *dst_used = static_cast<uint32_t>(give * sizeof(int16_t));
    return ok;
  }

  uint32_t frame_bytes_ = 0;  // bytes of one PCM frame (0 for block codecs)

 private:
  size_t Pending() const { return pending_.size() - pending_start_; }

  void Reset() {
    avcodec_flush_buffers(context_);
    if (parser_) {
      av_parser_close(parser_);
      parser_ = av_parser_init(context_->codec_id);
    }
    flushed_ = false;
    pending_.clear();
    pending_start_ = 0;
  }

  bool ParseAndDecode(const uint8_t* data, uint32_t bytes, int* taken = nullptr) {
    if (!parser_) return false;
    uint8_t* out = nullptr;
    int out_bytes = 0;
    const int n = av_parser_parse2(parser_, context_, &out, &out_bytes, data,
                                   static_cast<int>(bytes), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (n < 0) return false;
    if (taken) *taken = n;
    if (out_bytes > 0) return DecodePacket(out, static_cast<uint32_t>(out_bytes));
    return true;
  }

  bool DecodePacket(const uint8_t* data, uint32_t bytes) {
    // The decoder may read a little past a packet: hand it a padded copy.
    scratch_.assign(data, data + bytes);
    scratch_.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = scratch_.data();
    packet_->size = static_cast<int>(bytes);
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    return ReceiveFrames();
  }

  // Signals the end of the stream to the decoder and collects what it still holds.
  bool Drain() {
    avcodec_send_packet(context_, nullptr);
    const bool ok = ReceiveFrames();
    avcodec_flush_buffers(context_);  // ready for more data after a later reset
    return ok;
  }

  bool ReceiveFrames() {
    for (;;) {
      const int got = avcodec_receive_frame(context_, frame_);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      const bool ok = AppendFrame();
      av_frame_unref(frame_);
      if (!ok) return false;
    }
  }

  // Appends the frame's samples as interleaved 16-bit values by the one rule above.
  bool AppendFrame() {
    if (frame_->ch_layout.nb_channels != channels_ || frame_->nb_samples < 0) return false;
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const size_t frames = static_cast<size_t>(frame_->nb_samples);
    const size_t base = pending_.size();
    pending_.resize(base + frames * channels_);
    int16_t* out = pending_.data() + base;
    for (int ch = 0; ch < channels_; ++ch) {
      const uint8_t* plane = frame_->extended_data[planar ? ch : 0];
      const size_t step = planar ? 1 : static_cast<size_t>(channels_);
      const size_t first = planar ? 0 : static_cast<size_t>(ch);
      for (size_t i = 0; i < frames; ++i) {
        const size_t at = first + i * step;
        int16_t v = 0;
        switch (av_get_packed_sample_fmt(format)) {
          case AV_SAMPLE_FMT_U8:
            v = static_cast<int16_t>((plane[at] - 128) * 256);
            break;
          case AV_SAMPLE_FMT_S16:
            std::memcpy(&v, plane + at * 2, 2);
            break;
          case AV_SAMPLE_FMT_S32: {
            int32_t x;
            std::memcpy(&x, plane + at * 4, 4);
            v = Int32To16(x);
            break;
          }
          case AV_SAMPLE_FMT_FLT: {
            float x;
            std::memcpy(&x, plane + at * 4, 4);
            v = FloatTo16(x);
            break;
          }
          case AV_SAMPLE_FMT_DBL: {
            double x;
            std::memcpy(&x, plane + at * 8, 8);
            v = FloatTo16(x);
            break;
          }
          default:
            pending_.resize(base);
            return false;
        }
        out[i * channels_ + ch] = v;
      }
    }
    return true;
  }

  AVCodecContext* context_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int channels_ = 1;
  uint32_t rate_ = 0;
  uint32_t bytes_per_second_ = 0;
  uint32_t block_bytes_ = 1;   // the unit the source is taken in
  uint32_t packet_bytes_ = 0;  // bytes handed to the decoder at once (whole blocks)
  bool pcm_ = false;
  bool flushed_ = false;  // the parser has handed out its last frame
  std::vector<uint8_t> scratch_;
  std::vector<int16_t> pending_;  // decoded, not yet handed out
  size_t pending_start_ = 0;
};

// The decoder and, for PCM-like codings, the bytes of one frame (0 for block codecs).
bool FindCodec(const LWaveFormat& format, uint16_t tag, AVCodecID* id, uint32_t* frame_bytes) {
  const uint32_t bits = format.bits_per_sample;
  uint32_t sample_bytes = (bits + 7) / 8;
  // Integer PCM may sit in a wider container (24 valid bits in 32): the block align says.
  if (tag == kWaveFormatPCM && format.block_align % format.channels == 0) {
    const uint32_t container = format.block_align / format.channels;
    if (container > sample_bytes && container <= 4) sample_bytes = container;
  }
  *frame_bytes = 0;
  switch (tag) {
    case kWaveFormatPCM:
      switch (sample_bytes) {
        case 1:
          *id = AV_CODEC_ID_PCM_U8;
          break;
        case 2:
          *id = AV_CODEC_ID_PCM_S16LE;
          break;
        case 3:
          *id = AV_CODEC_ID_PCM_S24LE;
          break;
        case 4:
          *id = AV_CODEC_ID_PCM_S32LE;
          break;
        default:
          return false;
      }
      *frame_bytes = sample_bytes * format.channels;
      return true;
    case kWaveFormatIEEEFloat:
      if (bits == 32) {
        *id = AV_CODEC_ID_PCM_F32LE;
      } else if (bits == 64) {
        *id = AV_CODEC_ID_PCM_F64LE;
      } else {
        return false;
      }
      *frame_bytes = sample_bytes * format.channels;
      return true;
    case kWaveFormatALaw:
    case kWaveFormatMuLaw:
      if (bits != 8) return false;
      *id = tag == kWaveFormatALaw ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
      *frame_bytes = format.channels;
      return true;
    case kWaveFormatIMAADPCM:
      *id = AV_CODEC_ID_ADPCM_IMA_WAV;
      return true;
    case kWaveFormatMSADPCM:
      *id = AV_CODEC_ID_ADPCM_MS;
      return true;
    case kWaveFormatGSM610:
      *id = AV_CODEC_ID_GSM_MS;
      return true;
    case kWaveFormatMPEGLayer3:
      *id = AV_CODEC_ID_MP3;
      return true;
    default:
      return false;
  }
}

}  // namespace

uint16_t LACMEffectiveFormatTag(const LWaveFormat& format) {
  if (format.format_tag != kWaveFormatExtensible) return format.format_tag;
  if (format.body.size() < kExtensibleBytes || format.extra_size < 22) return 0;
  const uint8_t* guid = format.body.data() + 24;
  if (guid[2] != 0 || guid[3] != 0 || std::memcmp(guid + 4, kSubFormatBase, 12) != 0) return 0;
  return static_cast<uint16_t>(guid[0] | (guid[1] << 8));
}

std::unique_ptr<LACMStream> LACMStreamOpen(const LWaveFormat& format) {
  const uint16_t tag = LACMEffectiveFormatTag(format);
  AVCodecID id = AV_CODEC_ID_NONE;
  uint32_t frame_bytes = 0;
  if (format.channels < 1 || tag == kWaveFormatExtensible ||
      !FindCodec(format, tag, &id, &frame_bytes)) {
    return nullptr;
  }
  av_log_set_level(AV_LOG_QUIET);
  auto stream = std::make_unique<LFFmpegACMStream>();
  stream->frame_bytes_ = frame_bytes;
  if (!stream->Open(id, format, frame_bytes)) return nullptr;
  return stream;
}

}  // namespace kelvane
