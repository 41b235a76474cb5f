// What the settings store refuses, and what it never does to the file: hostile section and value
// names, values longer than a read can return, a file grown past what the loader accepts.
#include "core/registry_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/lfile.h"
#include "core/settings.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::ScopedConfig;

constexpr LRegistryRoot kMachine = LRegistryRoot::kLocalMachine;

std::string HiveText() {
  std::string text;
  ReadWholeFile(LRegistryStore::HivePath(kMachine), text, SIZE_MAX);
  return text;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// A few settings every case checks after its own write: none of them may be lost.
struct Baseline {
  const char* section;
  const char* name;
  const char* text;
} const kBaseline[] = {
    {"CDRecorderAudio", "Speed", "16"},
    {"CDRecorderAudio", "CDDrive", "1"},
    {"Settings", "LoadFromFolder", "/home/user/Music \"live\"\nline two"},
    {"MainDialog", "Width", "640"},
};

void WriteBaseline() {
  for (const Baseline& b : kBaseline) {
    ASSERT_TRUE(RegistryWriteString(kMachine, SettingsKeyPath(b.section), b.name, b.text));
  }
}

// Every baseline value reads back, the file parses whole and nothing was kept aside as damaged.
void ExpectBaselineIntact(const std::string& where) {
  for (const Baseline& b : kBaseline) {
    EXPECT_EQ(SettingsReadString(b.section, b.name, "<default>"), b.text)
        << where << ": " << b.section << "/" << b.name;
  }
  LRegistryStore::Hive hive;
  EXPECT_TRUE(LRegistryStore::Parse(HiveText(), kMachine, hive)) << where;
  EXPECT_FALSE(Exists(LRegistryStore::HivePath(kMachine) + ".bad")) << where;
}

std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 40)) {
    if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return text.size() > 40 ? out + "...(" + std::to_string(text.size()) + " bytes)" : out;
}

TEST(RegistryStoreNames, HostileNamesAreRefusedOrRoundTripExactly) {
  const std::vector<std::string> hostile = {
      "line\nbreak",
      "\n",
      "ends with newline\n",
      "a]\n[HKEY_LOCAL_MACHINE\\Software\\Tessaly\\Kelvane\\Settings",
      "\"Speed\"=\"99\"\n",
      "carriage\rreturn",
      "\r",
      "crlf\r\n",
      "tab\there",
      "\x01\x02\x1b[31m\x7f",
      "[",
      "]",
      "[bracketed]",
      "=",
      "a=b",
      "\"",
      "\"quoted\"",
      "'single'",
      "\\",
      "back\\slash\\",
      "\\\\double",
      ";comment",
      "",
      std::string(10000, 'n'),
      std::string(3000, '\n'),
  };
  for (const std::string& text : hostile) {
    // Each string in turn as the section, as the value name, and as both.
    struct Case {
      std::string section;
      std::string name;
    } cases[] = {{text, "Value"}, {"Hostile", text}, {text, text}};
    for (const Case& c : cases) {
      const std::string where =
          "section \"" + Shown(c.section) + "\" name \"" + Shown(c.name) + "\"";
      ScopedConfig config;
      WriteBaseline();
      const bool stored =
          RegistryWriteString(kMachine, SettingsKeyPath(c.section), c.name, "stored text");
      if (stored) {
        EXPECT_EQ(SettingsReadString(c.section, c.name, "<default>"), "stored text") << where;
      } else {
        EXPECT_EQ(SettingsReadString(c.section, c.name, "<default>"), "<default>") << where;
      }
      ExpectBaselineIntact(where + " after the write");
      // The next write reads the file back and rewrites it: nothing may be lost there either.
      ASSERT_TRUE(RegistryWriteString(kMachine, SettingsKeyPath("Settings"), "CDType", "1"));
      EXPECT_EQ(SettingsReadInt("Settings", "CDType", 0), 1) << where;
      ExpectBaselineIntact(where + " after the next write");
      if (stored) {
        EXPECT_EQ(SettingsReadString(c.section, c.name, "<default>"), "stored text") << where;
      }
    }
  }
}

TEST(RegistryStoreNames, KeysTheFileCannotHoldAreRefused) {
  // Keys written through RegistryWriteString directly, below either root.
  const char* keys[] = {"", "Software\nEvil", "Software\\Tessaly\n"};
  for (LRegistryRoot root : {LRegistryRoot::kLocalMachine, LRegistryRoot::kCurrentUser}) {
    for (const char* key : keys) {
      ScopedConfig config;
      ASSERT_TRUE(RegistryWriteString(root, "Software\\Keep", "Kept", "yes"));
      EXPECT_FALSE(RegistryWriteString(root, key, "Value", "x")) << Shown(key);
      std::string out;
      EXPECT_TRUE(RegistryReadString(root, "Software\\Keep", "Kept", out, "")) << Shown(key);
      EXPECT_EQ(out, "yes");
      ASSERT_TRUE(RegistryWriteString(root, "Software\\Keep", "Next", "1"));
      EXPECT_TRUE(RegistryReadString(root, "Software\\Keep", "Kept", out, "")) << Shown(key);
    }
  }
}

TEST(RegistryStoreValues, WhatIsStoredIsWhatAReadReturns) {
  // A read returns at most kMaxPathBytes - 1 bytes of text; the limit counts the text itself,
  // not its escaped form in the file.
  const std::string escaped_chars = "\n\"\\\r";
  auto repeat = [](const std::string& unit, std::size_t size) {
    std::string out;
    while (out.size() < size) out += unit;
    out.resize(size);
    return out;
  };
  struct Case {
    std::string text;
    bool stored;
  } cases[] = {
      {std::string(kMaxPathBytes - 1, 'x'), true},
      {repeat(escaped_chars, kMaxPathBytes - 1), true},
      {std::string(kMaxPathBytes, 'x'), false},
      {repeat(escaped_chars, kMaxPathBytes), false},
      {std::string(kMaxPathBytes + 1, 'x'), false},
      {std::string(200000, 'y'), false},
      {"", true},
  };
  for (const Case& c : cases) {
    const std::string where = Shown(c.text);
    ScopedConfig config;
    WriteBaseline();
    ASSERT_TRUE(RegistryWriteString(kMachine, SettingsKeyPath("Test"), "Long", "before"));
    EXPECT_EQ(RegistryWriteString(kMachine, SettingsKeyPath("Test"), "Long", c.text), c.stored)
        << where;
    EXPECT_EQ(SettingsReadString("Test", "Long", "<default>"), c.stored ? c.text : "before")
        << where;
    EXPECT_EQ(SettingsWriteString("Test", "Other", c.text), c.stored) << where;
    ExpectBaselineIntact(where);
  }
}

TEST(RegistryStoreSize, AWriteThatWouldPassTheLoaderLimitIsRefused) {
  ScopedConfig config;
  WriteBaseline();
  // Fill the file directly to a little below the limit, with values a read can return.
  LRegistryStore::Hive hive;
  ASSERT_TRUE(LRegistryStore::Parse(HiveText(), kMachine, hive));
  const std::string filler_key = SettingsKeyPath("Filler");
  const std::string filler_text(1000, 'f');
  const std::size_t line_overhead = std::string("\"\"=\"\"\n").size();
  hive.push_back({filler_key, "F0", filler_text});
  std::size_t size = LRegistryStore::Print(hive, kMachine).size();
  while (size + 3000 < LRegistryStore::kMaxHiveBytes) {
    const std::string name = "F" + std::to_string(hive.size());
    size += name.size() + filler_text.size() + line_overhead;
    hive.push_back({filler_key, name, filler_text});
  }
  // Leave exactly 500 bytes of room.
  const std::size_t adjust = LRegistryStore::kMaxHiveBytes - size - 500 - line_overhead - 1;
  hive.push_back({filler_key, "A", std::string(adjust, 'a')});
  ASSERT_TRUE(
      WriteWholeFile(LRegistryStore::HivePath(kMachine), LRegistryStore::Print(hive, kMachine)));
  const std::string full = HiveText();
  ASSERT_EQ(full.size(), LRegistryStore::kMaxHiveBytes - 500);
  ExpectBaselineIntact("filled");

  // A new value adds the line "NAME"="TEXT" and its line break.
  const std::size_t room = LRegistryStore::kMaxHiveBytes - full.size();
  const std::string name = "Last";
  const std::string too_much(room - line_overhead - name.size() + 1, 'z');
  EXPECT_FALSE(RegistryWriteString(kMachine, filler_key, name, too_much));
  EXPECT_TRUE(HiveText() == full);  // a refused write leaves the file as it was
  ExpectBaselineIntact("after the refused write");
  EXPECT_EQ(SettingsReadString("Filler", "F" + std::to_string(hive.size() - 6), ""), filler_text);
  EXPECT_EQ(SettingsReadString("Filler", name, "<default>"), "<default>");

  // Growing an existing value past the limit is refused the same way.
  EXPECT_FALSE(RegistryWriteString(kMachine, SettingsKeyPath("CDRecorderAudio"), "Speed",
                                   std::string(room + 3, '1')));
  EXPECT_TRUE(HiveText() == full);

  // Exactly up to the limit is still a file the loader reads.
  const std::string exact(room - line_overhead - name.size(), 'z');
  ASSERT_TRUE(RegistryWriteString(kMachine, filler_key, name, exact));
  EXPECT_EQ(HiveText().size(), LRegistryStore::kMaxHiveBytes);
  EXPECT_EQ(SettingsReadString("Filler", name, ""), exact);
  ExpectBaselineIntact("at the limit");
  // The full file still takes a write that does not grow it, and deletes.
  EXPECT_TRUE(RegistryWriteString(kMachine, SettingsKeyPath("CDRecorderAudio"), "Speed", "24"));
  EXPECT_EQ(SettingsReadInt("CDRecorderAudio", "Speed", 0), 24);
  EXPECT_TRUE(SettingsDeleteValue("Filler", name));
}

// Holds a writer at one step of its write, or fails the write there, through the store's hook.
class WriteSteps {
 public:
  using Step = LRegistryStore::WriteStep;
  WriteSteps(std::optional<Step> pause_at, std::optional<Step> fail_at) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.pause_at = pause_at;
    s.fail_at = fail_at;
    s.held = false;
    s.released = false;
    LRegistryStore::SetWriteHookForTesting(&Hook);
  }
  ~WriteSteps() {
    Release();
    LRegistryStore::SetWriteHookForTesting(nullptr);
  }
  // Waits until the writer is held at the pause step; false when it never got there.
  bool WaitUntilHeld() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::seconds(20), [&] { return s.held; });
  }
  void Release() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.released = true;
    s.changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Step> pause_at;
    std::optional<Step> fail_at;
    bool held = false;
    bool released = false;
  };
  static State& state() {
    static State s;
    return s;
  }
  static bool Hook(Step step) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (s.pause_at == step) {
      s.held = true;
      s.changed.notify_all();
      s.changed.wait(lock, [&] { return s.released; });
    }
    return s.fail_at != step;
  }
};

// A store of some size, so that a partly written file could be seen.
void WriteManyValues() {
  WriteBaseline();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(SettingsWriteString("Many", "V" + std::to_string(i), std::string(40, 'm')));
  }
}

void ExpectManyValuesIntact(const std::string& where) {
  ExpectBaselineIntact(where);
  int found = 0;
  for (int i = 0; i < 200; ++i) {
    found += SettingsReadString("Many", "V" + std::to_string(i), "") == std::string(40, 'm');
  }
  EXPECT_EQ(found, 200) << where;
}

TEST(RegistryStoreReplace, AReaderBesideAWriterSeesTheOldOrTheNewFileWhole) {
  using Step = LRegistryStore::WriteStep;
  struct Case {
    Step pause_at;
    bool sees_new;
    const char* where;
  } cases[] = {
      {Step::kTempOpened, false, "temporary file opened"},
      {Step::kTempWritten, false, "temporary file written, not synced"},
      {Step::kReplaced, true, "renamed, lock still held"},
  };
  for (const Case& c : cases) {
    ScopedConfig config;
    WriteManyValues();
    const std::string old_text = HiveText();
    WriteSteps steps(c.pause_at, std::nullopt);
    bool written = false;
    std::thread writer([&] { written = SettingsWriteString("CDRecorderAudio", "Speed", "48"); });
    ASSERT_TRUE(steps.WaitUntilHeld()) << c.where;

    // The writer is held inside its write; this thread reads through the load path.
    EXPECT_EQ(SettingsReadString("CDRecorderAudio", "Speed", "<default>"), c.sees_new ? "48" : "16")
        << c.where;
    for (const Baseline& b : kBaseline) {
      if (std::string(b.name) == "Speed") continue;
      EXPECT_EQ(SettingsReadString(b.section, b.name, "<default>"), b.text) << c.where;
    }
    int found = 0;
    for (int i = 0; i < 200; ++i) {
      found += SettingsReadString("Many", "V" + std::to_string(i), "") == std::string(40, 'm');
    }
    EXPECT_EQ(found, 200) << c.where;
    const std::string seen = HiveText();
    if (c.sees_new) {
      LRegistryStore::Hive hive;
      EXPECT_TRUE(LRegistryStore::Parse(seen, kMachine, hive)) << c.where;
      EXPECT_EQ(seen.size(), old_text.size()) << c.where;  // "16" became "48"
    } else {
      EXPECT_TRUE(seen == old_text) << c.where;
    }

    steps.Release();
    writer.join();
    EXPECT_TRUE(written) << c.where;
    EXPECT_TRUE(HiveText() == seen || !c.sees_new) << c.where;
    EXPECT_EQ(SettingsReadInt("CDRecorderAudio", "Speed", 0), 48) << c.where;
    EXPECT_FALSE(Exists(LRegistryStore::HivePath(kMachine) + ".tmp")) << c.where;
  }
}

TEST(RegistryStoreReplace, AFailedWriteOrFsyncKeepsTheOldFileWhole) {
  using Step = LRegistryStore::WriteStep;
  for (Step fail_at : {Step::kTempOpened, Step::kTempWritten}) {
    const std::string where = fail_at == Step::kTempOpened ? "opened" : "written";
    ScopedConfig config;
    WriteManyValues();
    const std::string old_text = HiveText();
    {
      WriteSteps steps(std::nullopt, fail_at);
      EXPECT_FALSE(SettingsWriteString("CDRecorderAudio", "Speed", "48")) << where;
      EXPECT_FALSE(SettingsDeleteValue("Many", "V0")) << where;
    }
    EXPECT_TRUE(HiveText() == old_text) << where;
    EXPECT_FALSE(Exists(LRegistryStore::HivePath(kMachine) + ".tmp")) << where;
    ExpectManyValuesIntact(where);
    // Without the fault the next write goes through.
    EXPECT_TRUE(SettingsWriteString("CDRecorderAudio", "Speed", "48")) << where;
    EXPECT_EQ(SettingsReadInt("CDRecorderAudio", "Speed", 0), 48) << where;
  }
}

}  // namespace
}  // namespace kelvane
