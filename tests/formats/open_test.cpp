// Opening by extension: the rows of the formats read here, case, dots and missing files.
#include <gtest/gtest.h>

#include "audio/lsoundopen.h"
#include "formats_test_util.h"

namespace kelvane {
namespace {

using test::Be32;
using test::LFormatsScratch;

TEST(SoundOpen, ExtensionDispatch) {
  LFormatsScratch dir;
  // One AU file under many names: only the AU extension reads its header; ".snd" and ".raw"
  // read the same bytes as headerless 16-bit audio (header included).
  const std::string au = ".snd" + Be32(24) + Be32(4) + Be32(3) + Be32(8000) + Be32(1) +
                         std::string("\x01\x00\x02\x00", 4);
  struct Case {
    const char* name;
    bool opens;
    int32_t rate;
    int32_t length;
  } cases[] = {
      {"a.au", true, 8000, 2},      {"b.AU", true, 8000, 2},    {"c.x.au", true, 8000, 2},
      {"d.snd", true, 44100, 14},   {"e.raw", true, 44100, 14}, {"f.au.wav", false, 0, 0},
      {"noextension", false, 0, 0}, {"g.aiff", false, 0, 0},    {"h.gsm", true, 8000, 0},
      {"i.vox", true, 8000, 56},    {"j.unknown", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(dir.Path(c.name), au);
    LSoundSourcePtr src = LSoundSourceOpen(dir.Path(c.name));
    EXPECT_EQ(!src->IsError(), c.opens);
    if (!c.opens) continue;
    EXPECT_EQ(src->GetSampleRate(), c.rate);
    EXPECT_EQ(src->GetLength(), c.length);
  }
  for (const char* name :
       {"x.aif", "x.AIFF", "x.au", "x.gsm", "x.vox", "x.raw", "x.snd", "x.dct"}) {
    EXPECT_TRUE(LSoundSourceCanOpen(name)) << name;
    // A file that is not there opens as a source in error, never as nothing.
    EXPECT_TRUE(LSoundSourceOpen(dir.Path(std::string("missing") + name))->IsError()) << name;
  }
}

}  // namespace
}  // namespace kelvane
