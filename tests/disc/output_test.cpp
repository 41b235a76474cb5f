// The process writes through the output interface: the drive road's contract (strict order,
// at most the output's sectors per write, its capacity) and the same bytes as an image file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/iso_layout.h"
#include "disc/lcdwritedatacd.h"
#include "disc_test_util.h"

namespace kelvane {
namespace {

using namespace test;

// A drive-like output kept in memory: 27 sectors per write, no direct file copy.
class MemoryOutput : public LSectorOutput {
 public:
  int64_t capacity = -1;
  std::string sectors;
  std::vector<std::string> calls;
  bool order_ok = true;
  uint32_t largest_write = 0;

  int Open(LProgressDialog&) override {
    calls.push_back("open");
    return kProcessSuccess;
  }
  int64_t CapacitySectors() const override { return capacity; }
  int BeginWrite(LProgressDialog&) override {
    calls.push_back("begin");
    return kProcessSuccess;
  }
  uint32_t MaxSectorsPerWrite() const override { return 27; }
  int WriteSectors(LProgressDialog&, const uint8_t* data, uint32_t count,
                   uint32_t first_sector) override {
    if (first_sector * 2048ull != sectors.size()) order_ok = false;
    largest_write = std::max(largest_write, count);
    sectors.append(reinterpret_cast<const char*>(data), std::size_t{count} * 2048);
    return kProcessSuccess;
  }
  int Finish(LProgressDialog&) override {
    calls.push_back("finish");
    return kProcessSuccess;
  }
  void Close() override { calls.push_back("close"); }
};

// The volume dates (creation and modification) of both descriptors blanked.
std::string WithoutVolumeDates(std::string image) {
  for (uint32_t sector : {16u, 17u}) {
    std::memset(image.data() + sector * 2048 + 813, 0, 34);
  }
  return image;
}

TEST(DataOutput, DriveRoadGetsTheImageBytesInOrder) {
  TempFolder temp;
  const std::string src = temp / "src";
  for (int i = 0; i < 6; ++i) {
    WriteFileBytes(src + "/f" + std::to_string(i) + ".bin",
                   PatternBytes(static_cast<std::size_t>(i) * 40000 + 17, i));
  }
  WriteFileBytes(src + "/sub/inner.txt", PatternBytes(70000, 9));
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, src);

  LScriptedProgressWindow file_window;
  ASSERT_EQ(WriteImage(root, temp / "file.iso", "Same", file_window), kProcessSuccess);

  MemoryOutput memory;
  LCDWriteDataCDParams params;
  params.root = &root;
  params.label = "Same";
  params.drive_output = &memory;
  LCDWriteDataCD process(std::move(params));
  LScriptedProgressWindow window;
  EXPECT_TRUE(process.Run(window));
  EXPECT_TRUE(memory.order_ok);
  EXPECT_EQ(memory.largest_write, 27u);
  EXPECT_EQ(memory.calls, (std::vector<std::string>{"open", "begin", "finish", "close"}));
  EXPECT_EQ(WithoutVolumeDates(memory.sectors),
            WithoutVolumeDates(ReadFileBytes(temp / "file.iso")));
  EXPECT_EQ(window.progress, 100);
}

// An image file gathers small files into one write each buffer; a drive gets every file in
// writes of its own. Both must carry the same bytes, whatever the sizes around a sector, the
// gathering limit (64 KiB) and the buffer (1 MiB), and in whatever order small and large
// files come.
TEST(DataOutput, GatheredSmallFilesGiveTheBytesOfFileByFileWrites) {
  TempFolder temp;
  const std::string src = temp / "src";
  const std::size_t sizes[] = {0,     1,     2047,  2048,   2049,    4095,         65535,
                               65536, 65537, 30000, 100000, 1 << 20, (1 << 20) + 1};
  int n = 0;
  for (int folder = 0; folder < 3; ++folder) {
    for (std::size_t size : sizes) {
      WriteFileBytes(src + "/d" + std::to_string(folder) + "/f" + std::to_string(n) + ".bin",
                     PatternBytes(size, n));
      ++n;
    }
  }
  // Enough 3-sector files to fill the buffer several times over.
  for (int i = 0; i < 700; ++i) {
    WriteFileBytes(src + "/many/m" + std::to_string(i), PatternBytes(5000 + i, 1000 + i));
  }
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, src);

  LScriptedProgressWindow file_window;
  ASSERT_EQ(WriteImage(root, temp / "file.iso", "Same", file_window), kProcessSuccess);
  EXPECT_EQ(file_window.progress, 100);

  MemoryOutput memory;
  LCDWriteDataCDParams params;
  params.root = &root;
  params.label = "Same";
  params.drive_output = &memory;
  LCDWriteDataCD process(std::move(params));
  LScriptedProgressWindow window;
  EXPECT_TRUE(process.Run(window));
  EXPECT_TRUE(memory.order_ok);
  EXPECT_TRUE(WithoutVolumeDates(memory.sectors) ==
              WithoutVolumeDates(ReadFileBytes(temp / "file.iso")));
  ExpectPeersRead(temp / "file.iso", src, "Same");
}

TEST(DataOutput, CapacityCheckUnlessOverburn) {
  TempFolder temp;
  WriteFileBytes(temp / "a.bin", PatternBytes(100000, 1));  // 49 sectors: V = 19 + 2 + 4 + 49 = 74
  LCDFile root("", LCDFileKind::kFolder);
  root.AddSubFile(temp / "a.bin", LCDFileKind::kFile);
  for (const bool overburn : {false, true}) {
    SCOPED_TRACE(overburn);
    MemoryOutput memory;
    memory.capacity = 72;
    LCDWriteDataCDParams params;
    params.root = &root;
    params.settings.overburn = overburn ? 1 : 0;
    params.drive_output = &memory;
    LCDWriteDataCD process(std::move(params));
    LScriptedProgressWindow window;
    process.Run(window);
    if (overburn) {
      EXPECT_EQ(process.Result(), kProcessSuccess);
      EXPECT_TRUE(window.messages.empty());
      EXPECT_EQ(memory.sectors.size(), 74u * 2048);
    } else {
      EXPECT_EQ(process.Result(), kProcessFailed);
      ASSERT_EQ(window.messages.size(), 1u);
      EXPECT_EQ(window.messages[0].text,
                "The CD has a capacity of 0.14Mb and you are trying to write 0.14Mb. Please "
                "insert a larger capacity CD or try fewer tfiles.");
      EXPECT_TRUE(memory.sectors.empty());
    }
  }
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

using namespace test;

TEST(DataOutput, OwnWriterOffStagesTheFilesForTheSystemBurner) {
  TempFolder temp;
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old_runtime ? old_runtime : "";
  setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
  WriteFileBytes(temp / "kelvane/CDDataBurn/stale.txt", "old");

  WriteFileBytes(temp / "src/a/x.txt", "first");
  WriteFileBytes(temp / "src/b/x.txt", "second");
  WriteFileBytes(temp / "src/c.txt", "third");
  LCDFile root("", LCDFileKind::kFolder);
  AddFolderContents(root, temp / "src");

  std::string staged_in;
  std::vector<std::string> staged;
  LCDWriteDataCDParams params;
  params.root = &root;
  params.settings.internal_burner = 0;
  params.image_file = temp / "ignored.iso";
  params.os_burn = [&](LProgressDialog&, const std::string& folder) {
    staged_in = folder;
    for (const char* name : {"a/x.txt", "b/x.txt", "c.txt", "stale.txt"}) {
      staged.push_back(ReadFileBytes(folder + "/" + name));
    }
    return kProcessSuccess;
  };
  LCDWriteDataCD process(params);
  LScriptedProgressWindow window;
  EXPECT_TRUE(process.Run(window));
  EXPECT_EQ(staged_in, temp / "kelvane/CDDataBurn");
  // The folders are kept, so files of the same name stay apart; the old contents are gone,
  // and so is the staging folder once the burn has ended.
  EXPECT_EQ(staged, (std::vector<std::string>{"first", "second", "third", ""}));
  EXPECT_FALSE(std::filesystem::exists(temp / "kelvane/CDDataBurn"));
  EXPECT_EQ(window.EventsStartingWith("status0:"),
            (std::vector<std::string>{"status0:Writing CD Data", "status0:Copy Data Files"}));
  EXPECT_FALSE(std::filesystem::exists(temp / "ignored.iso"));

  // Without a system burner the process fails.
  params.os_burn = nullptr;
  LCDWriteDataCD without(params);
  LScriptedProgressWindow window2;
  EXPECT_FALSE(without.Run(window2));
  EXPECT_EQ(without.Result(), kProcessFailed);

  if (old_runtime) {
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace kelvane
