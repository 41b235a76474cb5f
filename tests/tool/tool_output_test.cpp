// kelvane-tool's output files and standard output: what is refused before writing, what a
// failed run leaves behind, and write errors that must not pass for success.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tool_test_util.h"

namespace kelvane {
namespace {

using namespace test;

// The type bits of path itself (not of a link's target), or 0 when it does not exist.
mode_t TypeOf(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// An input folder, an input WAV file and an ISO image of the folder for a drive to read.
void MakeInputs(const ToolFolder& folder) {
  WriteFileBytes(folder / "in/notes.txt", std::string(5000, 'n'));
  WriteWav(folder / "in.wav", 4410);
  ASSERT_EQ(folder.Run("iso disc.iso in").status, 0);
}

// Outputs that exist and are not regular files. The device is a node of our own that
// behaves like /dev/full (every write fails), so a run that removed it removes nothing of
// the system's; where nodes cannot be made (not root), /dev/null, which then cannot be
// removed either.
struct NonRegular {
  const char* what;
  std::string path;
  mode_t type;
};

std::vector<NonRegular> MakeNonRegular(const ToolFolder& folder) {
  std::vector<NonRegular> kinds;
  EXPECT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
  kinds.push_back({"FIFO", folder / "fifo", S_IFIFO});
  std::string device = folder / "full";
  if (::mknod(device.c_str(), S_IFCHR | 0644, makedev(1, 7)) != 0) device = "/dev/null";
  kinds.push_back({"character device", device, S_IFCHR});
  WriteFileBytes(folder / "folder/inside.txt", "kept");
  kinds.push_back({"folder", folder / "folder", S_IFDIR});
  return kinds;
}

TEST(ToolOutputs, NonRegularOutputIsRefusedBeforeWritingAndLeftInPlace) {
  ToolFolder folder;
  MakeInputs(folder);
  const std::string image_drive = "writes_cdr = 0\nimage = " + (folder / "disc.iso") + "\n";
  struct Case {
    const char* command;
    std::string before_output;  // arguments before OUTPUT
    std::string after_output;   // arguments after it
    std::string drive;          // the virtual drive for the run
  } cases[] = {
      {"iso", "iso", "in", ""},
      {"decode", "decode in.wav", "", ""},
      {"read-iso", "read-iso --drive 0", "", image_drive},
  };
  const std::vector<NonRegular> kinds = MakeNonRegular(folder);
  for (const Case& c : cases) {
    folder.SetDrive(c.drive);
    for (const NonRegular& kind : kinds) {
      SCOPED_TRACE(std::string(c.command) + " to a " + kind.what);
      const ToolRun run =
          folder.Run(c.before_output + " " + Quote(kind.path) + " " + c.after_output);
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find("cannot write " + kind.path + ": it is "), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
      EXPECT_EQ(TypeOf(kind.path), kind.type);
    }
  }
  EXPECT_EQ(ReadFileBytes(folder / "folder/inside.txt"), "kept");
}

TEST(ToolOutputs, NonRegularImageIsRefusedBeforeBurning) {
  ToolFolder folder;  // a blank CD-R in drive 0
  for (const NonRegular& kind : MakeNonRegular(folder)) {
    SCOPED_TRACE(kind.what);
    const ToolRun run = folder.Run("write-iso --drive 0 " + Quote(kind.path));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("cannot read " + kind.path + ": it is "), std::string::npos) << run.err;
    EXPECT_EQ(TypeOf(kind.path), kind.type);
  }
  // Nothing was burned: the blank is still in the drive.
  EXPECT_TRUE(std::filesystem::is_empty(folder / "drive-out"));
}

TEST(ToolOutputs, OverwritingARegularFileStillWorks) {
  ToolFolder folder;
  MakeInputs(folder);
  WriteFileBytes(folder / "old.wav", std::string(100000, 'o'));
  ASSERT_EQ(folder.Run("decode in.wav old.wav").status, 0);
  EXPECT_EQ(std::filesystem::file_size(folder / "old.wav"), 46u + 4410u * 4u);
  // A run that fails before writing leaves the older file as it was.
  WriteFileBytes(folder / "older.iso", "older");
  WriteFileBytes(folder / "bad.wav", "RIFF1234WAVE");
  EXPECT_EQ(folder.Run("decode bad.wav older.iso").status, 2);
  EXPECT_EQ(ReadFileBytes(folder / "older.iso"), "older");
}

// Runs commands on a 128 KiB file system of their own: needs root and mount namespaces.
TEST(ToolOutputs, FullDiskLeavesNoPartialOutput) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs root";
  ToolFolder folder;
  MakeInputs(folder);
  WriteWav(folder / "long.wav", 100000);  // 400 kB of samples: more than fits
  WriteFileBytes(folder / "in-big/data.bin", std::string(400000, 'd'));
  std::filesystem::create_directories(folder / "small");
  const std::string probe = "unshare -m sh -c 'mount -t tmpfs -o size=128k none " +
                            Quote(folder / "small") + "' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";

  const std::string tool = Quote(KELVANE_TOOL_PATH);
  struct Case {
    const char* what;
    bool fill_first;  // the disk is full before the run starts
    std::string arguments;
  } cases[] = {
      {"decode, disk already full", true, "decode in.wav small/out.wav"},
      {"decode, disk fills up", false, "decode long.wav small/out.wav"},
      {"iso, disk fills up", false, "iso small/out.wav in-big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file system lives only as long as the shell: the shell reports the tool's status
    // and what the run left on it.
    const std::string script =
        "mount -t tmpfs -o size=128k none small || exit 99; " +
        std::string(c.fill_first ? "cat long.wav long.wav > small/filler 2>/dev/null; " : "") +
        tool + " " + c.arguments + " 2>run.err; echo $? > status; ls small > left; exit 0";
    const std::string command =
        "cd " + Quote(folder.path()) + " && timeout -k 2 60 unshare -m sh -c " + Quote(script);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(folder / "status"), "2\n") << ReadFileBytes(folder / "run.err");
    EXPECT_EQ(ReadFileBytes(folder / "left"), c.fill_first ? "filler\n" : "") << c.arguments;
  }
}

TEST(ToolStandardOutput, AFailedWriteIsAFailure) {
  ToolFolder folder;
  MakeInputs(folder);
  folder.SetDrive("writes_cdr = 0\nimage = " + (folder / "disc.iso") + "\n");
  ASSERT_EQ(folder.Run("settings set Settings Stored 1").status, 0);
  struct Case {
    const char* arguments;
    int status;
  } cases[] = {
      {"settings get CDRecorderAudio Speed", 2},
      {"settings list", 2},
      {"--help", 2},
      {"help iso", 2},
      {"iso --help", 2},
      {"--version", 2},
      {"drives", 2},
      {"info in.wav", 2},
      {"read-iso --drive 0 copy.iso", 2},
      {"settings set Settings Other 1", 0},  // prints nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = folder.Run(c.arguments, "/dev/full");
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find("kelvane-tool: cannot write the standard output"), std::string::npos)
          << run.err;
    }
  }
}

}  // namespace
}  // namespace kelvane
