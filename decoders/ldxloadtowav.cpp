/*
 * Decodes any file a media graph can render into a 16-bit PCM WAV file. The graph calls
 * LDxSampleCallback for each buffer; the callback appends the PCM to the output and records the
 * buffer's time. Meanwhile Process waits on the graph's completion descriptor in one-second slices
 * and updates progress from that time. After the graph stops, the outcome is decided and the
 * header is rewritten with the real sizes.
 */
#include "decoders/ldxloadtowav.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "decoders/lmediagraph.h"
#include "decoders/lwaveheader.h"

namespace kelvane {

namespace {

constexpr int kCompletionWaitMs = 1000;

}  // namespace

bool LDxSampleCallback::BufferCB(double sample_time_s, const uint8_t* buffer, long bytes) {
  // Clamping keeps negative or huge times within int32_t before the conversion.
  media_seconds_ = static_cast<int32_t>(std::clamp(sample_time_s, 0.0, 2147483647.0));
  if (bytes <= 0) return true;
  // Past 4 GB the 32-bit sizes of the WAV file cannot describe the data.
  if (static_cast<uint64_t>(data_bytes_) + static_cast<uint64_t>(bytes) >
          kDecodedWaveMaxDataBytes ||
      file_.Write(buffer, static_cast<size_t>(bytes)) != static_cast<size_t>(bytes)) {
    write_failed_ = true;
    return false;
  }
  data_bytes_ += static_cast<uint32_t>(bytes);
  return true;
}

bool LDxLoadToWav::RunStep() {
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LDxLoadToWav& process) {
  process.SetStatus("Decoding with DirectX", 0);
  process.SetStatus(LFile::GetFileFromPath(process.InputPath), 1);

  LMediaGraph graph;
  if (!graph.Render(process.InputPath)) return kProcessFailed;

  // The wave format the graph delivers: 16-bit PCM at the stream's rate and channel count.
  const uint32_t channels = static_cast<uint32_t>(graph.Channels());
  const uint32_t rate = static_cast<uint32_t>(graph.SampleRate());

  LFile file;
  if (!file.Open(process.OutputPath, LFile::Mode::kWriteSharedRead)) return kProcessFailed;
  const std::string placeholder =
      DecodedWaveHeader(channels, rate, 16, kWaveSizePlaceholder, kWaveSizePlaceholder);
  if (file.Write(placeholder.data(), placeholder.size()) != placeholder.size()) {
    return kProcessFailed;
  }
  LDxSampleCallback callback(file);
  // The duration is in 100-ns units, and the result is at least 1 so the progress division never
  // divides by zero; for example, 25,000,000 gives 2 seconds.
  const int32_t total_seconds =
      static_cast<int32_t>(std::max<int64_t>(graph.Duration100ns() / 10000000, 1));

  if (!graph.Run([&callback](double time_s, const uint8_t* buffer, size_t bytes) {
        return callback.BufferCB(time_s, buffer, static_cast<long>(bytes));
      })) {
    return kProcessFailed;
  }
  int result = kProcessSuccess;
  for (;;) {
    // 0 ends the wait as done, 1 as cancelled; any other value updates progress and waits again.
    const int waited = process.WaitForObject(graph.CompletionFd(), kCompletionWaitMs);
    if (waited == 0) break;
    if (waited == 1) {
      result = kProcessCancelled;
      break;
    }
    process.SetProgress(static_cast<double>(callback.MediaSeconds()) / total_seconds);
  }
  // Stopped before the callback's counters are read, so they are not read while buffers are still
  // being delivered.
  graph.Stop();
  if (result == kProcessSuccess &&
      (!graph.Completed() || callback.WriteFailed() || callback.DataBytes() == 0)) {
    // Undecodable audio, a full disk, or a stream without a single sample: no track.
    result = kProcessFailed;
  }

  const uint32_t data = callback.DataBytes();
  // Rewritten after a cancel or failure too, so the sizes always describe the bytes that were
  // written.
  const std::string final_header =
      DecodedWaveHeader(channels, rate, 16, data + kDecodedWaveRiffExtraBytes, data);
  file.Seek(0);
  if (file.Write(final_header.data(), final_header.size()) != final_header.size() &&
      result == kProcessSuccess) {
    result = kProcessFailed;
  }
  return result;
}

}  // namespace kelvane
