// DCT dictation containers: every version with and without attachments and the encrypted
// bit, each refusal with its message, the chunked copy with cancel, and the opener's
// temporary WAV file.
#include <gtest/gtest.h>

#include <memory>

#include "audio/formats/ldctdecode.h"
#include "audio/lconvertrate.h"
#include "audio/lsoundopen.h"
#include "core/scripted_progress_window.h"
#include "formats_test_util.h"

namespace kelvane {
namespace {

using test::Le16;
using test::Le32;
using test::LFormatsScratch;

// A PCM WAV file of `data_bytes` bytes of 16-bit mono samples (a ramp).
std::string Wave(uint32_t data_bytes) {
  std::string data;
  // Byte i is (i / 2) * 7 for even i and i / 2 for odd i, cut to a char: bytes 4 and 5 are 14 and
  // 2, so a misplaced copy shows.
  for (uint32_t i = 0; i < data_bytes; ++i) data += static_cast<char>((i / 2) * (i % 2 ? 1 : 7));
  return test::PcmWavBytes(8000, 1, data);
}

// Builds a DCT container from fields whose defaults give a version-1 file with no attachments, one
// the decoder accepts once it has audio.
struct Container {
  uint16_t version = 1;
  uint32_t flags = 0;
  std::string block;  // version >= 3
  uint32_t notes_bytes = 0;
  std::vector<std::string> attachments;  // written when flags has bit 2
  uint8_t channels = 1;
  std::string audio;
  int64_t audio_size = -1;   // -1: the real size
  int64_t length_delta = 0;  // added to the length field
  int64_t attachment_size = -1;

  std::string Bytes() const {
    // The body opens with the flags word and 8 filler bytes that no case varies.
    std::string body = Le32(flags) + std::string(8, 'r');
    // From version 3 a sized block follows, so the block size field sits at file offset 2 + 4 + 4
    // + 8 = 18.
    if (version >= 3) body += Le32(static_cast<uint32_t>(block.size())) + block;
    body += std::string(4, 'r');
    // Eleven text fields, each a one-byte length followed by its text, for example 6 then field0.
    for (int i = 0; i < 11; ++i) {
      const std::string text = "field" + std::to_string(i);
      body += static_cast<char>(text.size()) + text;
    }
    body += 'r';
    // Only the notes size is written; no notes bytes follow it.
    body += Le32(notes_bytes);
    // Flag value 4 adds a count byte and, for each attachment, a 4-byte name with a one-byte
    // length, a size word (attachment_size overrides the true size) and the data.
    if (flags & 4) {
      body += static_cast<char>(attachments.size());
      for (const std::string& a : attachments) {
        body += std::string(1, 4) + "name";
        body += Le32(attachment_size >= 0 ? static_cast<uint32_t>(attachment_size)
                                          : static_cast<uint32_t>(a.size())) +
                a;
      }
    }
    // Versions 1 and up state the channel count and the audio size; version 0 has neither, so its
    // audio is the rest of the file.
    if (version >= 1) {
      body += static_cast<char>(channels);
      body += Le32(audio_size >= 0 ? static_cast<uint32_t>(audio_size)
                                   : static_cast<uint32_t>(audio.size()));
    }
    body += audio;
    // The length field covers the whole file, including the version and length fields, so with
    // length_delta 0 it equals the size returned.
    const uint32_t length = static_cast<uint32_t>(2 + 4 + body.size() + length_delta);
    return Le16(version) + Le32(length) + body;
  }
};

struct Outcome {
  int result;
  std::vector<std::string> messages;
  std::string output;
  LScriptedProgressWindow window;
};

std::unique_ptr<Outcome> Decode(const LFormatsScratch& dir, const std::string& bytes,
                                int cancel_at_pump = 0) {
  // Each decode rewrites in.dct and removes out.wav first, so the output read back belongs to this
  // run only.
  test::WriteFileBytes(dir.Path("in.dct"), bytes);
  ::unlink(dir.Path("out.wav").c_str());
  auto outcome = std::make_unique<Outcome>();
  // 0 never cancels; n cancels at the nth look at the cancel button.
  outcome->window.cancel_at_pump = cancel_at_pump;
  LDCTDecode process(dir.Path("in.dct"), dir.Path("out.wav"));
  process.Run(outcome->window);
  outcome->result = process.Result();
  // Every message shown must be captioned Error; only its text is kept for comparison.
  for (const LMessage& m : outcome->window.messages) {
    EXPECT_EQ(m.caption, "Error");
    outcome->messages.push_back(m.text);
  }
  outcome->output = test::ReadFileBytes(dir.Path("out.wav"));
  return outcome;
}

TEST(DCTDecode, EveryVersionCopiesTheEmbeddedAudio) {
  LFormatsScratch dir;
  const std::string audio = Wave(1000);
  // Versions 0 to 3, each with and without attachments (flag 4) and the encrypted bit (flag 2): 16
  // files in all.
  for (uint16_t version = 0; version <= 3; ++version) {
    for (bool attachments : {false, true}) {
      for (bool encrypted : {false, true}) {
        SCOPED_TRACE("version " + std::to_string(version) + (attachments ? " attachments" : "") +
                     (encrypted ? " encrypted" : ""));
        Container c;
        c.version = version;
        c.flags = (attachments ? 4 : 0) | (encrypted ? 2 : 0);
        c.attachments = {"first attachment", std::string(300, 'a')};
        c.block = "inner block";
        c.notes_bytes = 12;
        c.audio = audio;
        auto outcome = Decode(dir, c.Bytes());
        // The encrypted bit refuses the file from version 2 on; versions 0 and 1 copy the audio in
        // spite of it.
        if (encrypted && version >= 2) {
          EXPECT_EQ(outcome->result, kProcessFailed);
          ASSERT_EQ(outcome->messages.size(), 1u);
          EXPECT_EQ(outcome->messages[0],
                    "You cannot load encrypted files with this software. Download Penwick from "
                    "the Penwick web site to open encrypted files.");
          continue;
        }
        EXPECT_EQ(outcome->result, kProcessSuccess);
        EXPECT_TRUE(outcome->messages.empty());
        EXPECT_EQ(outcome->output, audio);
      }
    }
  }
}

// A version-3 container whose block size equals the file length.
std::string BlockAsLongAsTheFile(Container c) {
  c.version = 3;
  c.block = "";
  std::string bytes = c.Bytes();
  // Offset 18 is the block size field (version, length, flags, 8 filler bytes); writing the file's
  // own size there makes the block run past the end.
  bytes.replace(2 + 4 + 4 + 8, 4, Le32(static_cast<uint32_t>(bytes.size())));
  return bytes;
}

TEST(DCTDecode, RefusalsAndTheirMessages) {
  LFormatsScratch dir;
  const char* corrupt = "DCT File is corrupt";
  const std::string suffix = ". Please ask the dictator to send it again.";
  const std::string notes =
      "Unable to load dct file because of file corruption (notes error)" + suffix;
  const std::string attachment =
      "Unable to load dct file because of file corruption (attachment too large)" + suffix;
  const std::string channels =
      "Unable to load dct file because of file corruption (zero channels error)" + suffix;
  Container good;
  good.audio = Wave(100);
  const std::string good_bytes = good.Bytes();
  // Copies the good container and applies one change, so each case differs from an accepted file
  // in a single field.
  auto with = [&](auto change) {
    Container c = good;
    change(c);
    return c.Bytes();
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"version 4", with([](Container& c) { c.version = 4; }), "DCT File load error"},
      {"length one too large", with([](Container& c) { c.length_delta = 1; }), corrupt},
      {"length one too small", with([](Container& c) { c.length_delta = -1; }), corrupt},
      {"block as long as the file", BlockAsLongAsTheFile(good), corrupt},
      {"notes longer than the file", with([](Container& c) { c.notes_bytes = 100000; }), notes},
      {"attachment longer than the file", with([](Container& c) {
         c.flags = 4;
         c.attachments = {"x"};
         c.attachment_size = 100000;
       }),
       attachment},
      {"zero channels", with([](Container& c) { c.channels = 0; }), channels},
      {"audio size beyond the file", with([](Container& c) { c.audio_size = 100000; }), corrupt},
      {"header cut", good_bytes.substr(0, 20), corrupt},
      {"text fields run past the end", good_bytes.substr(0, 40), corrupt},
      {"one byte", good_bytes.substr(0, 1), corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cut file also states a length its size no longer matches: fix the field so that the
    // cut itself is what is met.
    std::string bytes = c.bytes;
    // Cut files of at least 6 bytes get their length field set to the cut size; "one byte" has no
    // length field to set.
    if (bytes.size() < good_bytes.size() && bytes.size() >= 6) {
      bytes.replace(2, 4, Le32(static_cast<uint32_t>(bytes.size())));
    }
    auto outcome = Decode(dir, bytes);
    // Every refusal fails with exactly one message, whose text names the cause.
    EXPECT_EQ(outcome->result, kProcessFailed);
    ASSERT_EQ(outcome->messages.size(), 1u);
    EXPECT_EQ(outcome->messages[0], c.message);
  }
  // A file that cannot be opened fails without a message.
  LScriptedProgressWindow window;
  // A missing input makes Run return false and Result report failure, with no message shown.
  LDCTDecode missing(dir.Path("missing.dct"), dir.Path("out.wav"));
  EXPECT_FALSE(missing.Run(window));
  EXPECT_EQ(missing.Result(), kProcessFailed);
  EXPECT_TRUE(window.messages.empty());
}

TEST(DCTDecode, VersionZeroTakesEverythingAfterTheFields) {
  LFormatsScratch dir;
  Container c;
  c.version = 0;
  c.flags = 4;
  c.attachments = {"abc"};
  c.audio = Wave(50);
  auto outcome = Decode(dir, c.Bytes());
  EXPECT_EQ(outcome->result, kProcessSuccess);
  EXPECT_EQ(outcome->output, c.audio);
}

TEST(DCTDecode, CopiesInChunksAndCancels) {
  LFormatsScratch dir;
  Container c;
  c.audio = std::string(70000, 'z');
  // The 70000 bytes of audio are copied in 32768-byte chunks.
  auto outcome = Decode(dir, c.Bytes());
  EXPECT_EQ(outcome->result, kProcessSuccess);
  EXPECT_EQ(outcome->output, c.audio);
  // One look at the cancel button per chunk: 32768, 32768 and 4464 bytes.
  EXPECT_EQ(outcome->window.pumps, 3);
  EXPECT_EQ(outcome->window.events[0], "create:Loading DCT file");
  EXPECT_EQ(outcome->window.status[0], "Loading DCT File");
  EXPECT_EQ(outcome->window.status[1], dir.Path("in.dct"));
  // Progress starts at 0 and reaches 100 once the copy ends.
  EXPECT_EQ(outcome->window.EventsStartingWith("progress:"),
            (std::vector<std::string>{"progress:0", "progress:3", "progress:6", "progress:10",
                                      "progress:52", "progress:94", "progress:100"}));

  // Cancelled before the third chunk: two chunks were written.
  outcome = Decode(dir, c.Bytes(), 3);
  EXPECT_EQ(outcome->result, kProcessCancelled);
  EXPECT_EQ(outcome->output.size(), 65536u);

  // Exactly two chunks: a third, empty read ends the copy.
  c.audio = std::string(65536, 'y');
  // 65536 is exactly two chunks; the copy ends only when a third read returns nothing, and that
  // read still counts as a pump.
  outcome = Decode(dir, c.Bytes());
  EXPECT_EQ(outcome->result, kProcessSuccess);
  EXPECT_EQ(outcome->output, c.audio);
  EXPECT_EQ(outcome->window.pumps, 3);
}

// Installs scripted progress windows for processes that make their own, for one test.
class LScriptedWindows {
 public:
  explicit LScriptedWindows(int cancel_at_pump) {
    // The lambda copies cancel_at_pump, because windows are made after the constructor has
    // returned.
    SetProgressWindowFactory([cancel_at_pump] {
      auto window = std::make_unique<LScriptedProgressWindow>();
      window->cancel_at_pump = cancel_at_pump;
      return window;
    });
  }
  // Removing the factory on destruction keeps scripted windows from reaching later tests.
  ~LScriptedWindows() { SetProgressWindowFactory(nullptr); }
};

TEST(DCTDecode, OpenerUsesANumberedTemporaryWave) {
  LFormatsScratch dir;
  // LSoundSourceOpen makes its own progress window for the DCT decode, so the factory supplies a
  // scripted one that never cancels.
  LScriptedWindows windows(0);
  Container c;
  c.audio = Wave(800);
  test::WriteFileBytes(dir.Path("memo.DCT"), c.Bytes());

  LSoundSourcePtr first = LSoundSourceOpen(dir.Path("memo.DCT"));
  ASSERT_FALSE(first->IsError());
  // 800 bytes of 16-bit mono are 400 frames, at the 8000 Hz that Wave writes.
  EXPECT_EQ(first->GetLength(), 400);
  EXPECT_EQ(first->GetSampleRate(), 8000);
  // The decoded WAV lands in the temp folder as 0.wav, the lowest free number, and holds the
  // embedded audio byte for byte.
  EXPECT_EQ(test::FolderEntries(dir.TempFolder()), (std::vector<std::string>{"0.wav"}));
  EXPECT_EQ(test::ReadFileBytes(dir.TempFolder() + "/0.wav"), c.audio);

  // With 0 and 1 present the next decode goes to 2.
  test::WriteFileBytes(dir.TempFolder() + "/1.wav", "taken");
  LSoundSourcePtr second = LSoundSourceOpen(dir.Path("memo.DCT"));
  ASSERT_FALSE(second->IsError());
  EXPECT_EQ(test::FolderEntries(dir.TempFolder()),
            (std::vector<std::string>{"0.wav", "1.wav", "2.wav"}));
  EXPECT_EQ(test::ReadAll(*second, 400), test::ReadAll(*first, 400));

  // Closing a source deletes its own temporary file and nothing else; a chain built on the
  // source keeps the file until the chain goes.
  first = LSoundSourcePtr();
  EXPECT_EQ(test::FolderEntries(dir.TempFolder()), (std::vector<std::string>{"1.wav", "2.wav"}));
  LSPConvertRate to_cd(44100);
  // The rate converter holds the source, so dropping second alone must keep 2.wav.
  LSoundSourcePtr chain = to_cd.OpenSource(second);
  second = LSoundSourcePtr();
  EXPECT_EQ(test::FolderEntries(dir.TempFolder()), (std::vector<std::string>{"1.wav", "2.wav"}));
  EXPECT_EQ(chain->GetSampleRate(), 44100);
  // Dropping the chain releases the last hold on the source, and 2.wav goes with it.
  chain = LSoundSourcePtr();
  EXPECT_EQ(test::FolderEntries(dir.TempFolder()), (std::vector<std::string>{"1.wav"}));
}

TEST(DCTDecode, OpenerLeavesNothingBehindOnFailureOrCancel) {
  LFormatsScratch dir;
  Container bad;
  bad.audio = Wave(100);
  // Zero channels makes the decode itself fail.
  bad.channels = 0;
  test::WriteFileBytes(dir.Path("bad.dct"), bad.Bytes());
  Container big;
  // 100000 bytes need more than one 32768-byte chunk, so cancelling at the second pump stops
  // partway through the copy.
  big.audio = Wave(100000);
  test::WriteFileBytes(dir.Path("big.dct"), big.Bytes());
  Container notwave;
  // The container is sound but its audio is no WAV, so the decode succeeds and opening the result
  // fails; the temp file it wrote must still go.
  notwave.audio = "this is no WAV file";
  test::WriteFileBytes(dir.Path("notwave.dct"), notwave.Bytes());
  {
    LScriptedWindows windows(0);
    EXPECT_TRUE(LSoundSourceOpen(dir.Path("bad.dct"))->IsError());
    EXPECT_TRUE(LSoundSourceOpen(dir.Path("notwave.dct"))->IsError());
    EXPECT_TRUE(LSoundSourceOpen(dir.Path("missing.dct"))->IsError());
    // A failed decode, a failed WAV open and a missing file each leave the temp folder empty.
    EXPECT_TRUE(test::FolderEntries(dir.TempFolder()).empty());
  }
  {
    LScriptedWindows windows(2);  // cancel before the second chunk
    EXPECT_TRUE(LSoundSourceOpen(dir.Path("big.dct"))->IsError());
    // A cancelled decode also removes its partial temp file.
    EXPECT_TRUE(test::FolderEntries(dir.TempFolder()).empty());
  }
}

}  // namespace
}  // namespace kelvane
