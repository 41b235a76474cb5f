// kelvane-tool settings keys: one listing of every value the program reads with a default,
// gathered from the layers that read them.
#include <gtest/gtest.h>

#include <string>

#include "tool_test_util.h"

namespace kelvane {
namespace {

using namespace test;

TEST(ToolSettingsKeys, ListsTheValuesOfEveryLayerWithTheirDefaults) {
  ToolFolder folder;
  const ToolRun run = folder.Run("settings keys");
  ASSERT_EQ(run.status, 0) << run.err;
  const char* expected[] = {
      // device/: the burn settings record
      "CDRecorderAudio\tInternal\t1\n",
      "CDRecorderAudio\tEraseCDRW\t1\n",
      "CDRecorderAudio\tOverburn\t0\n",
      "CDRecorderAudio\tSpeed\t65535\n",
      "CDRecorderAudio\tCDDrive\t0\n",
      // audio/: the raw and VOX openers
      "RawAudio\tSampleRate\t44100\n",
      "RawAudio\tChannels\t1\n",
      "RawAudio\tCodec\t3\n",
      "VoxAudio\tSampleRate\t8000\n",
      "VoxAudio\tChannels\t1\n",
      "VoxAudio\tCodec\t0\n",
      // the desktop program's windows and its installer
      "Settings\tCDType\t0\n",
      "Settings\tLoadFromFolder\t\n",
      "Settings\tSaveAsDir\t\n",
      "Settings\tSoundOutDevice\t0\n",
      "MainDialog\tX\t160\n",
      "MainDialog\tY\t80\n",
      "MainDialog\tWidth\t500\n",
      "MainDialog\tHeight\t400\n",
      "MainDialog\tMaximized\t0\n",
      "Folders\tProgramFiles\t\n",
      "Folders\tDataFiles\t\n",
      "Internet\tHomePage\thttps://kelvane.org/\n",
      "Internet\tSupportPage\thttps://kelvane.org/support/\n",
      "Internet\tEditorDownloadPage\thttps://kelvane.org/edrith/\n",
      // decoders/: the install-on-demand components
      "Components\tFirstServer\tftp1.kelvane.org\n",
      "Components\tSecondServer\tftp2.kelvane.org\n",
      "Components\tFtpPort\t21\n",
      "Components\tWebPage\thttps://kelvane.org/components/\n",
      "Components\taacdec.SHA256\t\n",
      "Components\toggdec.SHA256\t\n",
      "Components\tflacdec.SHA256\t\n",
      "Components\tdss32.SHA256\t\n",
  };
  std::size_t lines = 0;
  for (char c : run.out) lines += c == '\n';
  EXPECT_EQ(lines, std::size(expected)) << run.out;
  for (const char* line : expected) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "in:\n" << run.out;
  }
}

// Every listed default is what 'settings get' prints for a value never written.
TEST(ToolSettingsKeys, GetPrintsTheListedDefault) {
  ToolFolder folder;
  const ToolRun keys = folder.Run("settings keys");
  ASSERT_EQ(keys.status, 0) << keys.err;
  std::size_t pos = 0;
  while (pos < keys.out.size()) {
    const std::size_t end = keys.out.find('\n', pos);
    const std::string line = keys.out.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    const std::string section = line.substr(0, tab1);
    const std::string name = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const ToolRun get = folder.Run("settings get " + Quote(section) + " " + Quote(name));
    EXPECT_EQ(get.status, 0) << line;
    EXPECT_EQ(get.out, line.substr(tab2 + 1) + "\n") << line;
  }
}

}  // namespace
}  // namespace kelvane
