// kelvane-tool registry: any value of the registry store, in each hive, as installers and
// scripts write them.
#include <gtest/gtest.h>

#include <string>

#include "tool_test_util.h"

namespace kelvane {
namespace {

using namespace test;

TEST(ToolRegistry, SetAndGetInEachHive) {
  ToolFolder folder;
  struct Case {
    const char* key;
    const char* name;
    const char* text;
    const char* hive_file;  // where the value must land
    const char* section;    // the section the file shows
  } const cases[] = {
      {"HKLM\\Software\\Tessaly\\Components\\oggdec", "Path", "/usr/bin/oggdec", "machine.reg",
       "[HKEY_LOCAL_MACHINE\\Software\\Tessaly\\Components\\oggdec]"},
      {"hkey_current_user\\Software\\Other", "", "default text", "user.reg",
       "[HKEY_CURRENT_USER\\Software\\Other]"},
      {"HKCR\\.ra\\Shell", "Name with blanks", "a \"quoted\" text", "classes.reg",
       "[HKEY_CLASSES_ROOT\\.ra\\Shell]"},
      {"Software\\Tessaly\\Kelvane\\Settings", "CDType", "1", "machine.reg",
       "[HKEY_LOCAL_MACHINE\\Software\\Tessaly\\Kelvane\\Settings]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string where = Quote(c.key) + " " + Quote(c.name);
    const ToolRun set = folder.Run("registry set " + where + " " + Quote(c.text));
    ASSERT_EQ(set.status, 0) << set.err;
    const ToolRun get = folder.Run("registry get " + where);
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, std::string(c.text) + "\n");
    const std::string hive = ReadFileBytes(folder / (std::string("config/") + c.hive_file));
    EXPECT_NE(hive.find(c.section), std::string::npos) << hive;
  }
  // A key without a hive is the program's own hive: the settings command sees the value.
  EXPECT_EQ(folder.Run("settings get Settings CDType").out, "1\n");

  const ToolRun missing = folder.Run("registry get 'HKLM\\Software\\Nothing' Path");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("is not set"), std::string::npos) << missing.err;
  for (const char* wrong :
       {"registry get HKLM Path", "registry set 'HKCU\\' Path x", "registry get",
        "registry set 'HKLM\\Software\\A' Path", "registry list"}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(folder.Run(wrong).status, 2);
  }
}

}  // namespace
}  // namespace kelvane
