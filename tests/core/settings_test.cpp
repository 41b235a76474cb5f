/*
 * Tests the settings layer and the text store beneath it: how stored strings turn into ints and
 * bools, which shell folder values are answered from XDG variables, and what happens to a damaged
 * or unwritable store file. Further cases show that two processes writing at once, or a writer
 * killed mid-write, leave every value readable. Print and Parse are checked directly for their
 * exact file form and for the texts they reject. The tool tests run the built command-line binary
 * through popen against the same store, since a value the tool sets is read back here through the
 * library. Each test opens a ScopedConfig before touching any setting.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/lfile.h"
#include "core/registry_store.h"
#include "tests/common/test_util.h"

namespace kelvane {
namespace {

using test::ScopedConfig;

TEST(Settings, ValueRules) {
  ScopedConfig config;
  // A section that does not exist reads every value as its default.
  EXPECT_EQ(SettingsReadInt("CDRecorderAudio", "Speed", 65535), 65535);
  EXPECT_TRUE(SettingsReadBool("CDRecorderAudio", "Internal", true));
  EXPECT_EQ(SettingsReadString("Settings", "SaveAsDir", "dflt"), "dflt");

  // Each stored string is read with default 7: text without leading digits gives 0, only an empty
  // value gives the default, digits before junk still count, a leading space is skipped, and
  // "99999999999" clamps to INT32_MAX.
  struct IntCase {
    const char* stored;
    int expected;
  } ints[] = {{"abc", 0},    {"", 7},     {"16", 16},
              {"-42x", -42}, {" 12", 12}, {"99999999999", INT32_MAX}};
  for (const IntCase& c : ints) {
    SettingsWriteString("Test", "Int", c.stored);
    EXPECT_EQ(SettingsReadInt("Test", "Int", 7), c.expected) << '"' << c.stored << '"';
  }
  // Only "0" of these reads false; "no" reads true, so text is not taken as a word, and an empty
  // value falls back to the default, as the two empty rows with opposite defaults show.
  struct BoolCase {
    const char* stored;
    bool default_value;
    bool expected;
  } bools[] = {{"0", true, false}, {"no", false, true}, {"2", false, true},
               {"", true, true},   {"", false, false},  {"1", false, true}};
  for (const BoolCase& c : bools) {
    SettingsWriteString("Test", "Bool", c.stored);
    EXPECT_EQ(SettingsReadBool("Test", "Bool", c.default_value), c.expected)
        << '"' << c.stored << '"';
  }

  // Ints and bools are stored as decimal text, so the string read sees "-160", and a true bool as
  // "1".
  SettingsWriteInt("MainDialog", "X", -160);
  EXPECT_EQ(SettingsReadString("MainDialog", "X", ""), "-160");
  SettingsWriteBool("MainDialog", "Maximized", true);
  EXPECT_EQ(SettingsReadString("MainDialog", "Maximized", ""), "1");

  // A value too long for a path buffer is not written, and one stored all the same (by hand)
  // reads as the default; one just short of it is read.
  EXPECT_FALSE(SettingsWriteString("Test", "Long", std::string(kMaxPathBytes, 'x')));
  // LRegistryStore::Write takes the value that SettingsWriteString just refused, so the file
  // really holds kMaxPathBytes bytes, and the read below must turn them down itself.
  ASSERT_TRUE(LRegistryStore::Write(LRegistryRoot::kLocalMachine, SettingsKeyPath("Test"), "Long",
                                    std::string(kMaxPathBytes, 'x')));
  EXPECT_EQ(SettingsReadString("Test", "Long", "d"), "d");
  // The read returns all kMaxPathChars bytes, so that length lies inside both the write and the
  // read limit.
  EXPECT_TRUE(SettingsWriteString("Test", "Long", std::string(kMaxPathChars, 'x')));
  EXPECT_EQ(SettingsReadString("Test", "Long", "d").size(), kMaxPathChars);

  // Quotes, backslashes and line breaks survive the text file.
  const std::string tricky = "C:\\Program Files\\\"quoted\"\nsecond line";
  SettingsWriteString("Settings", "LoadFromFolder", tricky);
  EXPECT_EQ(SettingsReadString("Settings", "LoadFromFolder", ""), tricky);
  // Section and value names compare without regard to case, as registry keys do.
  EXPECT_EQ(SettingsReadString("settings", "loadfromfolder", ""), tricky);

  // Deleting an existing value answers true; afterwards the read falls back to its default.
  EXPECT_TRUE(SettingsDeleteValue("Settings", "LoadFromFolder"));
  EXPECT_EQ(SettingsReadString("Settings", "LoadFromFolder", "gone"), "gone");
}

// HOME and XDG_CONFIG_HOME point into a temporary folder, and the data and cache variables are
// cleared, so Programs and CD Burning come from the default folders under HOME while AppData is
// XDG_CONFIG_HOME itself.
TEST(Settings, ShellFoldersAnsweredFromXdg) {
  ScopedConfig config;
  test::TempFolder home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CACHE_HOME");
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  std::string out;
  EXPECT_TRUE(RegistryReadString(LRegistryRoot::kCurrentUser, key, "AppData", out, ""));
  EXPECT_EQ(out, home / "cfg");
  EXPECT_EQ(LFile::GetUserDataFolder(), home / "cfg");
  EXPECT_TRUE(RegistryReadString(LRegistryRoot::kCurrentUser, key, "Programs", out, ""));
  EXPECT_EQ(out, home / ".local/share/applications");
  EXPECT_TRUE(RegistryReadString(LRegistryRoot::kCurrentUser, key, "Desktop", out, ""));
  EXPECT_EQ(out, home / "Desktop");
  // Once user-dirs.dirs exists in the config folder, its XDG_DESKTOP_DIR line, with $HOME
  // expanded, replaces the default Desktop folder.
  mkdir((home / "cfg").c_str(), 0700);
  WriteWholeFile(home / "cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_TRUE(RegistryReadString(LRegistryRoot::kCurrentUser, key, "Desktop", out, ""));
  EXPECT_EQ(out, home / "Schreibtisch");
  EXPECT_TRUE(RegistryReadString(LRegistryRoot::kCurrentUser, key, "CD Burning", out, ""));
  EXPECT_EQ(out, home / ".cache/kelvane/cd-burning");
  // "Common Desktop" has no answer, so the all-users-first lookup falls to "Desktop".
  EXPECT_FALSE(RegistryReadString(LRegistryRoot::kLocalMachine, key, "Common Desktop", out, "d"));
  // A failed read still leaves the caller's default in out.
  EXPECT_EQ(out, "d");
  // A stored value wins over the answer.
  ASSERT_TRUE(RegistryWriteString(LRegistryRoot::kCurrentUser, key, "AppData", "/data"));
  EXPECT_TRUE(RegistryReadString(LRegistryRoot::kCurrentUser, key, "AppData", out, ""));
  EXPECT_EQ(out, "/data");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(RegistryStore, DamagedFileReadsAsDefaultsAndIsKeptAside) {
  ScopedConfig config;
  SettingsWriteInt("CDRecorderAudio", "Speed", 16);
  const std::string hive = LRegistryStore::HivePath(LRegistryRoot::kLocalMachine);
  const std::string damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_LOC\n\"Speed\"=16\n";
  ASSERT_TRUE(WriteWholeFile(hive, damaged));
  // A file that fails to parse reads as holding no values, so the read gives 65535 even though
  // Speed was written as 16 before.
  EXPECT_EQ(SettingsReadInt("CDRecorderAudio", "Speed", 65535), 65535);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(hive, text));
  EXPECT_EQ(text, damaged);  // reading never touches it

  // The first write after the damage moves the damaged text to ".bad" unchanged and then goes
  // through itself.
  SettingsWriteInt("CDRecorderAudio", "CDDrive", 1);
  ASSERT_TRUE(ReadWholeFile(hive + ".bad", text));
  EXPECT_EQ(text, damaged);
  EXPECT_EQ(SettingsReadInt("CDRecorderAudio", "CDDrive", 0), 1);

  // A second damaged file does not overwrite the first one kept aside.
  ASSERT_TRUE(WriteWholeFile(hive, "garbage"));
  // ".bad" is already taken, so this second damaged text is kept as ".bad.1".
  SettingsWriteInt("CDRecorderAudio", "CDDrive", 2);
  ASSERT_TRUE(ReadWholeFile(hive + ".bad.1", text));
  EXPECT_EQ(text, "garbage");
  EXPECT_EQ(SettingsReadInt("CDRecorderAudio", "CDDrive", 0), 2);
}

TEST(RegistryStore, UnwritableStoreDropsTheWriteSilently) {
  // Root ignores the 0500 mode, so the write would land and the check below would not hold.
  if (geteuid() == 0) GTEST_SKIP() << "root can write anywhere";
  ScopedConfig config;
  chmod(config.path().c_str(), 0500);
  // The write raises nothing the test sees; the read of 0 shows that nothing landed in the
  // read-only folder.
  SettingsWriteInt("Settings", "CDType", 1);
  EXPECT_EQ(SettingsReadInt("Settings", "CDType", 0), 0);
  chmod(config.path().c_str(), 0700);
}

// Runs body in a child process and returns its pid.
template <class Body>
pid_t Fork(Body body) {
  // The child runs body and leaves through _exit, so it never returns into the test runner or runs
  // its exit handlers; a failed fork gives -1, which callers catch with ASSERT_GT.
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

// Two child processes write 500 values each at once, to separate sections; value i*3+w differs per
// writer, e.g. writer 1, value 4 is 13, so a lost or crossed write lowers the count below 1000.
TEST(RegistryStore, ConcurrentWritersLoseNothing) {
  ScopedConfig config;
  constexpr int kValues = 500;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = Fork([w] {
      for (int i = 0; i < kValues; ++i) {
        SettingsWriteInt("Stress" + std::to_string(w), "V" + std::to_string(i), i * 3 + w);
      }
    });
    ASSERT_GT(writers[w], 0);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Children leave with status 0 from _exit(0); a crash or signal fails WIFEXITED.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int found = 0;
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kValues; ++i) {
      found +=
          SettingsReadInt("Stress" + std::to_string(w), "V" + std::to_string(i), -1) == i * 3 + w;
    }
  }
  EXPECT_EQ(found, 2 * kValues);
}

// Each round a child rewrites the 50 Kill values forever with a growing n and is killed after 20 +
// 17*round ms, from 20 to 139 ms across 8 rounds, so the kill lands at varying points of a write.
TEST(RegistryStore, WriterKilledMidWriteLeavesAWholeFile) {
  ScopedConfig config;
  for (int i = 0; i < 50; ++i) SettingsWriteInt("Kill", "V" + std::to_string(i), 0);
  for (int round = 0; round < 8; ++round) {
    const pid_t writer = Fork([round] {
      for (int n = 1;; ++n) {
        for (int i = 0; i < 50; ++i) SettingsWriteInt("Kill", "V" + std::to_string(i), n);
      }
      (void)round;
    });
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * round));
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    // The file parses whole and holds every value.
    LRegistryStore::Hive hive;
    std::string text;
    ASSERT_TRUE(
        ReadWholeFile(LRegistryStore::HivePath(LRegistryRoot::kLocalMachine), text, SIZE_MAX));
    ASSERT_TRUE(LRegistryStore::Parse(text, LRegistryRoot::kLocalMachine, hive)) << round;
    for (int i = 0; i < 50; ++i) {
      // All values were 0 before any child ran and children write only n from 1 up, so any result
      // of at least 0 means the value survived; -1 means it was lost.
      EXPECT_GE(SettingsReadInt("Kill", "V" + std::to_string(i), -1), 0) << round << " " << i;
    }
    // The next writer is not blocked by the dead one's lock.
    SettingsWriteInt("Kill", "After", round);
    EXPECT_EQ(SettingsReadInt("Kill", "After", -1), round);
  }
}

TEST(RegistryStore, PrintParseRoundTripAndRejections) {
  // A's two values are not adjacent; Print groups them under one key heading, so the parsed order
  // becomes x, z, y and the third entry is B's value.
  LRegistryStore::Hive hive = {
      {"Software\\A", "x", "1"}, {"Software\\B", "y", "a\"b\\c"}, {"Software\\A", "z", ""}};
  const std::string text = LRegistryStore::Print(hive, LRegistryRoot::kCurrentUser);
  // Quotes and backslashes in text print as \" and \\, an empty text prints as "", and key
  // headings are separated by a blank line.
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\A]\n\"x\"=\"1\"\n\"z\"=\"\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\B]\n\"y\"=\"a\\\"b\\\\c\"\n");
  LRegistryStore::Hive back;
  ASSERT_TRUE(LRegistryStore::Parse(text, LRegistryRoot::kCurrentUser, back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].text, "a\"b\\c");  // printed grouped by key

  const char* damaged[] = {
      "not a registry file",
      "Windows Registry Editor Version 5.00\n\"x\"=\"1\"\n",  // value before any key
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"x\"=\"1\"\n",  // other root
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"x\"=\"1\n",     // open quote
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"x\"=\"\\q\"\n",  // escape
  };
  // Each rejected text: no header, a value before any key, a key under a root other than the one
  // asked for, an unclosed quote, and the unknown escape \q.
  for (const char* text_case : damaged) {
    EXPECT_FALSE(LRegistryStore::Parse(text_case, LRegistryRoot::kCurrentUser, back)) << text_case;
  }
}

// What other programs register about themselves lives in a hive of its own, and a key's
// default value (named "") is written as registry exports write it.
TEST(RegistryStore, ClassesRootAndDefaultValues) {
  ScopedConfig config;
  const std::string key = "Software\\Vendor\\Preferences";
  // The empty name is the key's default value, while "@" is a separate, ordinary name; the file
  // prints the first as bare @= and the second quoted.
  ASSERT_TRUE(RegistryWriteString(LRegistryRoot::kClassesRoot, key, "", "/opt/vendor/"));
  ASSERT_TRUE(RegistryWriteString(LRegistryRoot::kClassesRoot, key, "@", "named at"));
  std::string out;
  EXPECT_TRUE(RegistryReadString(LRegistryRoot::kClassesRoot, key, "", out, "d"));
  EXPECT_EQ(out, "/opt/vendor/");
  EXPECT_TRUE(RegistryReadString(LRegistryRoot::kClassesRoot, key, "@", out, "d"));
  EXPECT_EQ(out, "named at");
  // The classes root is kept in classes.reg, so the machine root does not see this key.
  EXPECT_FALSE(RegistryReadString(LRegistryRoot::kLocalMachine, key, "", out, "d"));
  std::string text;
  ASSERT_TRUE(ReadWholeFile(config.path() + "/classes.reg", text));
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CLASSES_ROOT\\Software\\Vendor\\Preferences]\n"
            "@=\"/opt/vendor/\"\n\"@\"=\"named at\"\n");
  // A default value written with an empty quoted name, as some exports do, reads the same.
  LRegistryStore::Hive hive;
  ASSERT_TRUE(LRegistryStore::Parse(
      "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\K]\n\"\"=\"a\"\n@=\"b\"\n",
      LRegistryRoot::kClassesRoot, hive));
  ASSERT_EQ(hive.size(), 2u);
  // Both the quoted empty name and bare @ parse to the empty name, and both entries are kept.
  EXPECT_EQ(hive[0].name, "");
  EXPECT_EQ(hive[1].name, "");
}

TEST(SettingsTool, SetGetListAndDefaults) {
  ScopedConfig config;
  // Runs the tool with stderr discarded, gathers all of stdout through popen, and returns the exit
  // code taken from the pclose status.
  auto run = [](const std::string& args, std::string* out) {
    const std::string command = std::string(KELVANE_TOOL_PATH) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    std::string text;
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    const int status = pclose(pipe);
    if (out) *out = text;
    return WEXITSTATUS(status);
  };
  std::string out;
  EXPECT_EQ(run("settings get CDRecorderAudio Speed", &out), 0);
  EXPECT_EQ(out, "65535\n");
  EXPECT_EQ(run("settings set CDRecorderAudio Speed 16", nullptr), 0);
  EXPECT_EQ(run("settings get CDRecorderAudio Speed", &out), 0);
  EXPECT_EQ(out, "16\n");
  EXPECT_EQ(SettingsReadInt("CDRecorderAudio", "Speed", 65535), 16);
  // A missing value with no --default exits with 2, as do the unknown subcommand and command
  // below.
  EXPECT_EQ(run("settings get Settings CopyCD", &out), 2);
  EXPECT_EQ(run("settings get Settings CopyCD --default none", &out), 0);
  EXPECT_EQ(out, "none\n");
  EXPECT_EQ(run("settings list", &out), 0);
  // The listing holds just the one value set so far, as section, name and text separated by tabs.
  EXPECT_EQ(out, "CDRecorderAudio\tSpeed\t16\n");
  EXPECT_EQ(run("settings frobnicate", &out), 2);
  EXPECT_EQ(run("nonsense", &out), 2);
}

// A value the store cannot keep is refused with the store's reason and the tool's own line,
// and the earlier value stays.
TEST(SettingsTool, RefusedValueSaysSoAndKeepsTheOldOne) {
  ScopedConfig config;
  ASSERT_TRUE(SettingsWriteString("CDRecorderAudio", "BurnApplication", "old"));
  // Here stderr is merged into the pipe with 2>&1, so the store's refusal message can be searched
  // for in the output.
  const std::string command = std::string(KELVANE_TOOL_PATH) +
                              " settings set CDRecorderAudio BurnApplication " +
                              std::string(5000, 'x') + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  std::string text;
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(text.find("CDRecorderAudio\\BurnApplication was not stored"), std::string::npos)
      << text;
  EXPECT_EQ(SettingsReadString("CDRecorderAudio", "BurnApplication", ""), "old");
}

}  // namespace
}  // namespace kelvane
