// Replays the committed fuzz corpus through the fuzz target's body (a regression test that
// runs in every build; the sanitizer build catches what the fuzzer would).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/mp3_fuzz_body.h"
#include "mp3_test_util.h"

namespace kelvane {
namespace {

TEST(MP3Fuzz, CorpusReplaysCleanly) {
  const std::filesystem::path dir =
      std::filesystem::path(KELVANE_SOURCE_DIR) / "tests/mp3/fuzz/corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string bytes = mp3test::ReadFileBytes(entry.path().string());
    FuzzMP3Stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace kelvane
