// The audio compilation of the main window's audio mode: the extension check, the 99-track
// limit, messages, durations and totals, removing and moving rows, and its change notices.
#include "audio/laudiocompilation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/lprogress.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

// A silent stereo source of a given length that holds no samples.
class LLengthSource : public LSoundSourceBase {
 public:
  explicit LLengthSource(int32_t frames) : LSoundSourceBase(44100, 2), frames_(frames) {}
  // Advances the position by every frame asked for, even past frames_, and writes count * 2 zeros
  // because the source is always stereo.
  void Read(int32_t* frames, int count) override {
    std::fill(frames, frames + count * 2, 0);
    position_ += count;
  }
  int32_t GetPosition() override { return position_; }
  int32_t GetLength() override { return frames_; }

 private:
  int32_t frames_;
  int32_t position_ = 0;
};

// A silent source that says it reads a temporary file an outside decoder made.
class LDecodedLengthSource : public LLengthSource {
 public:
  LDecodedLengthSource(int32_t frames, std::string file)
      : LLengthSource(frames), file_(std::move(file)) {}
  // Hands back the path it was built with; the compilation lists such paths in TemporaryFiles and
  // opens them for previews.
  std::string TemporaryFile() const override { return file_; }

 private:
  std::string file_;
};

// Opens nothing: answers a silent source of the length registered for the path (in frames at
// 44100 Hz), or a source in error for a path it does not know.
struct FakeOpener {
  std::map<std::string, int32_t> frames;
  std::vector<std::string> opened;
  // Every path asked for is recorded in opened, even one that fails, so tests can check what was
  // opened and in which order. A path missing from frames gets an empty LSoundSourcePtr, which
  // AddAudioFile reports as corrupt.
  LSoundSourcePtr operator()(const std::string& path) {
    opened.push_back(path);
    const auto it = frames.find(path);
    if (it == frames.end()) return LSoundSourcePtr();
    return MakeSoundSource<LLengthSource>(it->second);
  }
};

// Records the notices as text and checks that each matches the list it describes.
class Recorder : public LAudioCompilationObserver {
 public:
  explicit Recorder(const LAudioCompilation& compilation) : compilation_(compilation) {}
  // Copies the current paths; call it before SetObserver when tracks already exist, or the notices
  // would be applied to a list that does not match.
  void Mirror() { mirror_ = compilation_.Paths(); }
  void TrackAdded(int row) override {
    log.push_back("add " + std::to_string(row));
    // Reads the path from the compilation at row, so the notice has to come after the track is
    // already in the list.
    mirror_.insert(mirror_.begin() + row, compilation_.At(row).path);
  }
  void TrackRemoved(int row) override {
    log.push_back("remove " + std::to_string(row));
    mirror_.erase(mirror_.begin() + row);
  }
  void TrackMoved(int from, int to) override {
    log.push_back("move " + std::to_string(from) + " " + std::to_string(to));
    // The path is copied before the erase. The mirror then treats to as an index into the list
    // with the moved row already taken out.
    std::string path = mirror_[static_cast<std::size_t>(from)];
    mirror_.erase(mirror_.begin() + from);
    mirror_.insert(mirror_.begin() + to, path);
  }
  // A change notice leaves the mirror as it is; it is only logged.
  void TrackChanged(int row) override { log.push_back("change " + std::to_string(row)); }
  // The list rebuilt from the notices alone.
  const std::vector<std::string>& mirror() const { return mirror_; }
  std::vector<std::string> log;

 private:
  const LAudioCompilation& compilation_;
  std::vector<std::string> mirror_;
};

// Collects the message boxes shown while it lives.
class MessageLog {
 public:
  MessageLog() {
    // Every box is answered with kIdOk, so the code under test goes on as if the user had clicked
    // OK.
    SetMessageHandler([this](const LMessage& message) {
      messages.push_back(message);
      return kIdOk;
    });
  }
  // Resets the handler to an empty function, because the lambda captures this and would otherwise
  // write into a destroyed vector.
  ~MessageLog() { SetMessageHandler({}); }
  std::vector<LMessage> messages;
};

TEST(AudioCompilation, ExtensionCheck) {
  // Upper or lower case in the extension makes no difference, only the text after the last dot of
  // the file name counts (a.wav.bak is not audio, a dot in a folder name is no extension), and a
  // name that is only an extension still counts.
  struct Case {
    const char* path;
    bool audio;
  } cases[] = {
      {"/music/a.wav", true},   {"/music/a.Wav", true},
      {"/music/a.WAV", true},   {"/music/a.wave", false},
      {"/music/a.aiff", true},  {"/music/a.flac", true},
      {"/music/a.ram", true},   {"/music/a.dct", true},
      {"/music/a.opus", true},  {"/music/a.m4a", true},
      {"/music/a.txt", false},  {"/music/a", false},
      {"/music.d/a", false},    {"/music/a.wav.bak", false},
      {"/music/a.w-a-v", true},  // only letters, digits and '_' count
      {"/music/a.mp3 ", true},  {"/music/.wav", true},
      {"/music/a.", false},     {"/music/a.mp4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LAudioCompilation::IsAudioFileName(c.path), c.audio) << c.path;
  }
}

TEST(AudioCompilation, AddsAppendsAndInsertsAndReportsFailures) {
  FakeOpener opener;
  opener.frames = {{"a.wav", 44100}, {"b.mp3", 44100}, {"c.aiff", 44100}};
  LAudioCompilation compilation(std::ref(opener));
  Recorder recorder(compilation);
  compilation.SetObserver(&recorder);
  MessageLog log;

  EXPECT_FALSE(compilation.Modified());
  // A name without an audio extension is refused before the opener is called and leaves the list
  // unmodified.
  EXPECT_EQ(compilation.AddAudioFile("notes.txt"), LAudioCompilation::AddResult::kNotAudio);
  EXPECT_TRUE(opener.opened.empty());  // a file of another type is never opened
  EXPECT_FALSE(compilation.Modified());
  // broken.wav is not in the opener's map, so it opens as an empty source; the result is kCorrupt,
  // one error box is shown, and the modified flag stays clear.
  EXPECT_EQ(compilation.AddAudioFile("broken.wav"), LAudioCompilation::AddResult::kCorrupt);
  EXPECT_FALSE(compilation.Modified());
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text, "The file broken.wav is corrupt and cannot be opened.");
  EXPECT_EQ(log.messages[0].caption, "Kelvane");
  EXPECT_EQ(log.messages[0].icon, LMessageIcon::kError);

  EXPECT_EQ(compilation.AddAudioFile("a.wav"), LAudioCompilation::AddResult::kAdded);
  EXPECT_EQ(compilation.AddAudioFile("b.mp3"), LAudioCompilation::AddResult::kAdded);
  // Inserting at row 1 puts c.aiff between a.wav and b.mp3, so the log records a second "add 1".
  EXPECT_EQ(compilation.AddAudioFile("c.aiff", 1), LAudioCompilation::AddResult::kAdded);
  EXPECT_TRUE(compilation.Modified());
  EXPECT_EQ(compilation.Paths(), (std::vector<std::string>{"a.wav", "c.aiff", "b.mp3"}));
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"add 0", "add 1", "add 1"}));
  EXPECT_EQ(recorder.mirror(), compilation.Paths());
}

// An edited file is opened again: the track's length follows the file; a file that no longer
// opens is reported and the track keeps the source it had.
TEST(AudioCompilation, ReopensAnEditedTrack) {
  FakeOpener opener;
  opener.frames = {{"a.wav", 44100}, {"b.wav", 44100}};
  LAudioCompilation compilation(std::ref(opener));
  Recorder recorder(compilation);
  compilation.SetObserver(&recorder);
  MessageLog log;
  compilation.AddAudioFile("a.wav");
  compilation.AddAudioFile("b.wav");
  // The modified flag and the log are cleared so the checks below only see what ReopenTrack does.
  compilation.SetModified(false);
  recorder.log.clear();

  // b.wav now has 3 * 44100 frames, so reopening it gives 3 * 44100 * 1000 / 44100 = 3000 ms.
  opener.frames["b.wav"] = 3 * 44100;
  EXPECT_TRUE(compilation.ReopenTrack(1));
  EXPECT_EQ(compilation.DurationMs(1), 3000);
  EXPECT_TRUE(compilation.Modified());
  EXPECT_EQ(recorder.log, std::vector<std::string>{"change 1"});

  // a.wav now fails to open: ReopenTrack returns false and keeps the old source object and its
  // 1000 ms. It sends no notice, leaves the list unmodified and shows one corrupt-file box.
  opener.frames.erase("a.wav");
  compilation.SetModified(false);
  const LSoundSourcePtr before = compilation.At(0).source;
  EXPECT_FALSE(compilation.ReopenTrack(0));
  EXPECT_EQ(compilation.At(0).source.get(), before.get());
  EXPECT_EQ(compilation.DurationMs(0), 1000);
  EXPECT_FALSE(compilation.Modified());
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text, "The file a.wav is corrupt and cannot be opened.");
  EXPECT_EQ(recorder.log, std::vector<std::string>{"change 1"});
}

// A preview gets a source of its own: from the temporary file of a decoded track, else from
// the track's file.
TEST(AudioCompilation, PreviewSourcesAndTemporaryFiles) {
  FakeOpener plain;
  plain.frames = {{"a.wav", 100}, {"/tmp/kelvane-test/0.wav", 200}};
  // b.wma opens as a decoded source whose temporary file is registered with the plain opener at
  // 200 frames, while a.wav has 100 frames.
  LAudioCompilation compilation([&](const std::string& path) -> LSoundSourcePtr {
    if (path == "b.wma")
      return MakeSoundSource<LDecodedLengthSource>(200, "/tmp/kelvane-test/0.wav");
    return plain(path);
  });
  compilation.AddAudioFile("a.wav");
  compilation.AddAudioFile("b.wma");
  // Only the decoded track has a temporary file to list.
  EXPECT_EQ(compilation.TemporaryFiles(), std::vector<std::string>{"/tmp/kelvane-test/0.wav"});
  // Cleared so that only the opens made for previews are compared below.
  plain.opened.clear();
  for (int row = 0; row < 2; ++row) {
    const LSoundSourcePtr preview = compilation.OpenPreviewSource(row);
    // A preview never shares the track's own source object.
    EXPECT_NE(preview.get(), compilation.At(row).source.get());
    EXPECT_EQ(preview->GetLength(), row == 0 ? 100 : 200);
  }
  // The decoded track's preview opens its temporary file, not b.wma again.
  EXPECT_EQ(plain.opened, (std::vector<std::string>{"a.wav", "/tmp/kelvane-test/0.wav"}));
  // Row 2 does not exist; the preview still comes back as a source, one in error, because
  // GetLength and IsError are called on it without a null check.
  EXPECT_TRUE(compilation.OpenPreviewSource(2)->IsError());
}

TEST(AudioCompilation, HoldsAtMost99TracksWhetherAppendedOrInserted) {
  FakeOpener opener;
  opener.frames = {{"t.wav", 100}};
  LAudioCompilation compilation(std::ref(opener));
  // Fills the list to kMaxTracks, which the check below shows to be 99.
  for (int i = 0; i < LAudioCompilation::kMaxTracks; ++i) {
    ASSERT_EQ(compilation.AddAudioFile("t.wav"), LAudioCompilation::AddResult::kAdded);
  }
  // Created only after filling, so it holds just the two limit messages.
  MessageLog log;
  EXPECT_EQ(compilation.AddAudioFile("t.wav"), LAudioCompilation::AddResult::kFull);
  // Inserting at a row is refused just like appending once the list is full.
  EXPECT_EQ(compilation.AddAudioFile("t.wav", 3), LAudioCompilation::AddResult::kFull);
  EXPECT_EQ(compilation.Count(), 99);
  ASSERT_EQ(log.messages.size(), 2u);
  for (const LMessage& message : log.messages) {
    EXPECT_EQ(message.text,
              "You have exceeded the maximum number of tracks for a CD (99). Please review your "
              "list.");
    EXPECT_EQ(message.icon, LMessageIcon::kError);
  }
}

TEST(AudioCompilation, DurationsAndTotal) {
  struct Case {
    const char* path;
    int32_t frames;
    const char* shown;  // the Duration column
  } cases[] = {
      {"three.wav", 3 * 44100, "00:04"},  // shown as 4 s, counted as 3 s
      {"long.wav", 61 * 44100 + 44099, "01:01"},
      {"exact.wav", 4 * 44100, "00:04"},
      {"hour.wav", 3903 * 44100, "05:03"},  // 65 min 3 s: hours dropped
  };
  FakeOpener opener;
  for (const Case& c : cases) opener.frames[c.path] = c.frames;
  LAudioCompilation compilation(std::ref(opener));
  int64_t expected_ms = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(compilation.AddAudioFile(c.path), LAudioCompilation::AddResult::kAdded);
    const int row = compilation.Count() - 1;
    EXPECT_EQ(compilation.DurationText(row), c.shown) << c.path;
    // Each track counts frames * 1000 / 44100, truncated: 61 * 44100 + 44099 frames give 61999 ms,
    // so the total is 3000 + 61999 + 4000 + 3903000 = 3971999 ms.
    expected_ms += static_cast<int64_t>(c.frames) * 1000 / 44100;
  }
  EXPECT_EQ(compilation.DurationMs(0), 3000);
  EXPECT_EQ(compilation.TotalMs(), expected_ms);
  // 3 + 61.999 + 4 + 3903 s = 3971.999 s, rounded to the nearest second.
  EXPECT_EQ(compilation.TotalText(), "Total Time:  1:06:12");
}

TEST(AudioCompilation, RemovesAndMovesSelectedRowsInTheirOrder) {
  // The selected rows keep their order and land just before the first unselected row at or after
  // the target; with none, they go to the end. With a and e selected and target 2, they go before
  // c, giving b a e c d. A target of 40 counts as the end. A target on a selected row, such as b
  // and c onto 2, goes before d and changes nothing.
  struct Case {
    const char* name;
    std::vector<bool> selected;
    int target;
    std::vector<std::string> after;
  } cases[] = {
      {"to the top", {false, false, true, false, true}, 0, {"c", "e", "a", "b", "d"}},
      {"to the end", {true, false, true, false, false}, 5, {"b", "d", "e", "a", "c"}},
      {"past the end", {true, false, false, false, false}, 40, {"b", "c", "d", "e", "a"}},
      {"into the middle", {true, false, false, false, true}, 2, {"b", "a", "e", "c", "d"}},
      {"onto itself", {false, true, true, false, false}, 2, {"a", "b", "c", "d", "e"}},
      {"nothing selected", {}, 1, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOpener opener;
    for (const char* name : {"a", "b", "c", "d", "e"})
      opener.frames[std::string(name) + ".wav"] = 1;
    LAudioCompilation compilation(std::ref(opener));
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      compilation.AddAudioFile(std::string(name) + ".wav");
    }
    // Kept to check that a moved track keeps its source object rather than being opened again.
    const LSoundSourceBase* source_of_a = compilation.At(0).source.get();
    Recorder recorder(compilation);
    // The mirror must hold the five paths before the observer starts getting notices.
    recorder.Mirror();
    compilation.SetObserver(&recorder);
    compilation.MoveRows(c.selected, c.target);
    std::vector<std::string> after;
    for (const std::string& path : compilation.Paths()) after.push_back(path.substr(0, 1));
    EXPECT_EQ(after, c.after);
    // Rebuilding the list from the notices alone must give the same order as the compilation.
    EXPECT_EQ(recorder.mirror(), compilation.Paths());
    for (const auto& track : compilation.Tracks()) {
      if (track.path == "a.wav") {
        EXPECT_EQ(track.source.get(), source_of_a);
      }
    }
  }

  FakeOpener opener;
  for (const char* name : {"a", "b", "c", "d"}) opener.frames[std::string(name) + ".wav"] = 1;
  LAudioCompilation compilation(std::ref(opener));
  for (const char* name : {"a", "b", "c", "d"})
    compilation.AddAudioFile(std::string(name) + ".wav");
  const LSoundSourcePtr kept = compilation.At(1).source;
  Recorder recorder(compilation);
  recorder.Mirror();
  compilation.SetObserver(&recorder);
  // There are only four rows, so the flag for row 4 is ignored and b and d are removed.
  compilation.RemoveRows({false, true, false, true, true});  // flags past the end are ignored
  EXPECT_EQ(compilation.Paths(), (std::vector<std::string>{"a.wav", "c.wav"}));
  EXPECT_EQ(recorder.mirror(), compilation.Paths());
  // A use count of 1 means only kept still holds b's source.
  EXPECT_EQ(kept.UseCount(), 1);  // the removed track let go of its source
  compilation.Clear();
  EXPECT_EQ(compilation.Count(), 0);
  // The mirror is empty, so Clear sent a removal notice for every row it dropped.
  EXPECT_TRUE(recorder.mirror().empty());
}

TEST(AudioCompilation, AddsTheAudioFilesBelowAFolderInNameOrder) {
  test::TempFolder temp;
  const std::string top = temp / "top";
  // Builds top with the folders b, b/deep and a.
  for (const char* folder : {"", "/b", "/b/deep", "/a"}) mkdir((top + folder).c_str(), 0700);
  for (const char* file : {"/z.wav", "/b/x.mp3", "/b/deep/y.wav", "/a/w.wav", "/a/notes.txt"}) {
    // Each file gets one byte so it exists on disk for the folder walk; notes.txt is skipped as
    // not audio.
    std::ofstream(top + file) << "x";
  }
  // A link back up to a folder being added is not entered again.
  symlink((top + "/b").c_str(), (top + "/b/deep/loop").c_str());

  FakeOpener opener;
  // The opener knows every audio file; lone.wav is used only by the second compilation.
  for (const char* file : {"/z.wav", "/b/x.mp3", "/b/deep/y.wav", "/a/w.wav", "/lone.wav"}) {
    opener.frames[top + file] = 10;
  }
  LAudioCompilation compilation(std::ref(opener));
  // The four audio files come back ordered by their full paths, so b/deep/y.wav comes before
  // b/x.mp3 and a's file before both. The link inside b/deep adds nothing.
  EXPECT_EQ(compilation.AddFileFolder(top + "/"), 4);
  EXPECT_EQ(compilation.Paths(), (std::vector<std::string>{top + "/a/w.wav", top + "/b/deep/y.wav",
                                                           top + "/b/x.mp3", top + "/z.wav"}));
  // Added at a row, the files of a folder keep their order.
  LAudioCompilation at_row(std::ref(opener));
  std::ofstream(top + "/lone.wav") << "x";
  at_row.AddAudioFile(top + "/lone.wav");
  // The two files of b are inserted at row 0, before lone.wav, in the same order they would have
  // when appended.
  EXPECT_EQ(at_row.AddFileFolder(top + "/b", 0), 2);
  EXPECT_EQ(at_row.Paths(),
            (std::vector<std::string>{top + "/b/deep/y.wav", top + "/b/x.mp3", top + "/lone.wav"}));
}

}  // namespace
}  // namespace kelvane
