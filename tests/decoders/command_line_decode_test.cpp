// AAC, Ogg Vorbis and FLAC files decoded by the outside command-line decoders: the real
// decoders of the system (faad, oggdec, flac) judged against themselves run by hand, and
// stand-in decoders for the command line, the exit code and the time-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/lsoundopen.h"
#include "core/lchildprocess.h"
#include "core/registry_store.h"
#include "core/settings.h"
#include "decoders/lcommandlinedecode.h"
#include "tests/decoders/decoders_test_util.h"

namespace kelvane::test {
namespace {

std::string ComponentKey(const std::string& name) {
  return "Software\\Tessaly\\Components\\" + name;
}

std::string Registered(const std::string& name) {
  std::string path;
  RegistryReadString(LRegistryRoot::kLocalMachine, ComponentKey(name), "Path", path, "");
  return path;
}

void Register(const std::string& name, const std::string& path) {
  ASSERT_TRUE(RegistryWriteString(LRegistryRoot::kLocalMachine, ComponentKey(name), "Path", path));
}

// A shell script saved with mode 0755.
void WriteScript(const std::string& path, const std::string& body) {
  WriteBytes(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// The 16-bit samples a source hands out (the pipeline scales 16-bit PCM by 16).
std::vector<int16_t> Samples16(LSoundSourceBase& source) {
  std::vector<int16_t> samples;
  for (const int32_t value : ReadAll(source, source.GetLength())) {
    samples.push_back(static_cast<int16_t>(value / 16));
  }
  return samples;
}

// 24-bit samples (as ffmpeg hands them out in 32 bits) rounded to 16 bits as the codec layer
// does: half of the dropped range added, shifted, clamped.
std::vector<int16_t> Rounded24To16(const std::vector<int32_t>& samples32) {
  std::vector<int16_t> out;
  for (const int32_t value : samples32) {
    const int32_t rounded = ((value >> 8) + 128) >> 8;
    out.push_back(static_cast<int16_t>(std::clamp(rounded, -32768, 32767)));
  }
  return out;
}

// Real files open through the opener and decode to exactly what the system's decoder gives
// when run by hand: AAC (ADTS, made by ffmpeg) and Ogg Vorbis against faad and oggdec, 16-bit
// FLAC against its source samples, 24-bit FLAC (written by flac as WAVE_FORMAT_EXTENSIBLE)
// against its source samples rounded to 16 bits. The components are found on PATH and
// registered; the temporary files are gone when the sources are.
TEST(CommandLineDecode, RealFilesDecodeAsTheirDecoderRunByHand) {
  for (const char* program : {"faad", "oggdec", "oggenc", "flac", "ffmpeg"}) {
    ASSERT_TRUE(HaveProgram(program)) << program << " is needed (scripts/install-deps)";
  }
  LDecodersScratch scratch;
  const std::string exprs = "0.6*sin(2*PI*440*t)+0.004*random(0)|0.5*sin(2*PI*661*t)";
  const std::string wav16 = scratch.Path("source16.wav");
  const std::string wav24 = scratch.Path("source24.wav");
  ASSERT_TRUE(FFmpegMake(wav16, exprs, 44100, 1.5, "-c:a pcm_s16le"));
  ASSERT_TRUE(FFmpegMake(wav24, exprs, 48000, 1.0, "-c:a pcm_s24le"));
  const std::string aac = scratch.Path("tone.aac");
  const std::string ogg = scratch.Path("tone.ogg");
  const std::string flac16 = scratch.Path("tone16.flac");
  const std::string flac24 = scratch.Path("tone24.FLAC");
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i " + Quote(wav16) +
                  " -c:a aac -b:a 128k -f adts " + Quote(aac)),
            0);
  ASSERT_EQ(Shell("oggenc -Q -o " + Quote(ogg) + " " + Quote(wav16)), 0);
  ASSERT_EQ(Shell("flac -s -o " + Quote(flac16) + " " + Quote(wav16)), 0);
  ASSERT_EQ(Shell("flac -s -o " + Quote(flac24) + " " + Quote(wav24)), 0);
  ASSERT_EQ(Shell("faad -q -d -o " + Quote(scratch.Path("faad.wav")) + " " + Quote(aac)), 0);
  ASSERT_EQ(Shell("oggdec -Q -o " + Quote(scratch.Path("oggdec.wav")) + " " + Quote(ogg)), 0);

  struct Case {
    const char* name;
    std::string input;
    const char* component;
    const char* program;
    int rate;
    std::vector<int16_t> expected;
    const char* caption;
  };
  const Case cases[] = {
      {"AAC", aac, "aacdec", "faad", 44100, FFmpegDecode16(scratch.Path("faad.wav")),
       "create:Loading AAC file"},
      {"Ogg Vorbis", ogg, "oggdec", "oggdec", 44100, FFmpegDecode16(scratch.Path("oggdec.wav")),
       "create:Loading OGG file"},
      {"16-bit FLAC", flac16, "flacdec", "flac", 44100, FFmpegDecode16(wav16),
       "create:Loading FLAC file"},
      {"24-bit FLAC", flac24, "flacdec", "flac", 48000, Rounded24To16(FFmpegDecode32(wav24)),
       "create:Loading FLAC file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.expected.size(), 40000u);
    LScriptedWindows windows;
    {
      LSoundSourcePtr source = LSoundSourceOpen(c.input);
      ASSERT_FALSE(source->IsError());
      EXPECT_EQ(source->GetSampleRate(), c.rate);
      EXPECT_EQ(source->GetChannels(), 2);
      EXPECT_EQ(Samples16(*source), c.expected);
      EXPECT_EQ(windows.last.events.front(), c.caption);
      EXPECT_TRUE(windows.last.messages.empty());
    }
    EXPECT_EQ(Registered(c.component), FindProgramOnPath(c.program));
    EXPECT_TRUE(scratch.TempFiles().empty());
  }
}

// Without the decoder on PATH the file does not open, and the message names the Debian
// package to install and says why nothing was downloaded.
TEST(CommandLineDecode, MissingDecoderNamesItsPackage) {
  LDecodersScratch scratch;
  ASSERT_EQ(Shell("mkdir " + Quote(scratch.Path("empty-bin"))), 0);
  ScopedEnv path("PATH", scratch.Path("empty-bin"));
  struct Case {
    const char* file;
    const char* component;
    const char* line;
  } const cases[] = {
      {"a.aac", "aacdec",
       "Kelvane decodes AAC files with the program faad: install the Debian package \"faad\"."},
      {"a.ogg", "oggdec",
       "Kelvane decodes Ogg Vorbis files with the program oggdec: install the Debian package "
       "\"vorbis-tools\"."},
      {"a.flac", "flacdec",
       "Kelvane decodes FLAC files with the program flac: install the Debian package \"flac\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteBytes(scratch.Path(c.file), "not decoded");
    LScriptedWindows windows;
    EXPECT_TRUE(LSoundSourceOpen(scratch.Path(c.file))->IsError());
    ASSERT_EQ(windows.last.messages.size(), 1u);
    EXPECT_EQ(windows.last.messages[0].text,
              std::string("Unable to install the required install-on-demand component \"") +
                  c.component +
                  "\". Please download it from https://kelvane.org/components/ and install it "
                  "manually.\n" +
                  c.line +
                  "\nNo installer was downloaded: Kelvane runs a downloaded installer only when "
                  "its SHA-256 digest is the one held for the component, and none is held for "
                  "this one (setting Components\\" +
                  c.component + ".SHA256).");
    EXPECT_EQ(Registered(c.component), "");
    EXPECT_TRUE(scratch.TempFiles().empty());
  }
}

// The command lines keep the templates' text (two blanks in the AAC one) and quote each path
// so that the splitter gives it back whole, quotes and backslashes included; a relative input
// cannot pass for an option.
TEST(CommandLineDecode, CommandLines) {
  struct Case {
    const LCommandLineDecoder& decoder;
    std::string component, output, input;
    std::string line;
    std::vector<std::string> argv;
  } const cases[] = {
      {kAACDecoder,
       "/usr/bin/faad",
       "/run/k/w/0.wav",
       "/music/a b.aac",
       "\"/usr/bin/faad\" -d  -o \"/run/k/w/0.wav\" \"/music/a b.aac\"",
       {"/usr/bin/faad", "-d", "-o", "/run/k/w/0.wav", "/music/a b.aac"}},
      {kOggDecoder,
       "/usr/bin/oggdec",
       "/run/k/w/1.wav",
       "/music/a.ogg",
       "\"/usr/bin/oggdec\" -o \"/run/k/w/1.wav\" \"/music/a.ogg\"",
       {"/usr/bin/oggdec", "-o", "/run/k/w/1.wav", "/music/a.ogg"}},
      {kFLACDecoder,
       "/usr/bin/flac",
       "/run/k/w/2.wav",
       "-x.flac",
       "\"/usr/bin/flac\" -d -o \"/run/k/w/2.wav\" \"./-x.flac\"",
       {"/usr/bin/flac", "-d", "-o", "/run/k/w/2.wav", "./-x.flac"}},
      {kFLACDecoder,
       "/opt/my \"flac\"\\",
       "/run/k/w/3.wav",
       "/m/say \"hi\" \\\" -o \\x\\.flac",
       "",
       {"/opt/my \"flac\"\\", "-d", "-o", "/run/k/w/3.wav", "/m/say \"hi\" \\\" -o \\x\\.flac"}},
  };
  for (const Case& c : cases) {
    const std::string line = FormatDecoderCommandLine(c.decoder, c.component, c.output, c.input);
    SCOPED_TRACE(line);
    if (!c.line.empty()) {
      EXPECT_EQ(line, c.line);
    }
    EXPECT_EQ(SplitCommandLine(line), c.argv);
  }
}

// A stand-in decoder: it is given an output name that does not exist yet, in a private folder;
// what it writes becomes the decoded file whatever its exit code; a decoder that writes
// nothing gives a file that does not open, and nothing is left behind.
TEST(CommandLineDecode, StandInDecoderOutputAndExitCode) {
  LDecodersScratch scratch;
  std::string samples;
  for (int i = 0; i < 2000; ++i) samples += Le16(static_cast<uint32_t>(i * 13));
  WriteBytes(scratch.Path("fixture.wav"), PcmWavBytes(22050, 1, samples));
  const std::string args = scratch.Path("args");
  // oggdec's arguments: -o OUTPUT INPUT.
  WriteScript(scratch.Path("writes"),
              "printf '%s\\n' \"$@\" > " + Quote(args) + "\n[ -e \"$2\" ] && echo exists >> " +
                  Quote(args) + "\ncp " + Quote(scratch.Path("fixture.wav")) + " \"$2\"\nexit 3\n");
  WriteScript(scratch.Path("silent"), "exit 0\n");
  const std::string input = scratch.Path("it's \"quoted\" \\ here.ogg");
  WriteBytes(input, "input");

  Register("oggdec", scratch.Path("writes"));
  {
    LScriptedWindows windows;
    LSoundSourcePtr source = LSoundSourceOpen(input);
    ASSERT_FALSE(source->IsError());
    EXPECT_EQ(source->GetSampleRate(), 22050);
    EXPECT_EQ(source->GetLength(), 2000);
    const std::vector<std::string> lines = ReadLines(args);
    ASSERT_EQ(lines.size(), 3u) << "the output existed before the decoder ran";
    EXPECT_EQ(lines[0], "-o");
    EXPECT_EQ(lines[2], input);
    const std::string folder = lines[1].substr(0, lines[1].rfind('/'));
    EXPECT_EQ(folder.substr(0, folder.rfind('/')), scratch.TempFolder());
    EXPECT_EQ(folder.substr(folder.rfind('/') + 1, 16), ".kelvane-decode-");
  }
  EXPECT_TRUE(scratch.TempFiles().empty());

  Register("oggdec", scratch.Path("silent"));
  {
    LScriptedWindows windows;
    EXPECT_TRUE(LSoundSourceOpen(input)->IsError());
    EXPECT_TRUE(windows.last.messages.empty());
  }
  EXPECT_TRUE(scratch.TempFiles().empty());
}

// A decoder that never ends: after the time-out the decoding fails (2) and the decoder is
// left running; its working folder is gone. Cancel gives 1.
TEST(CommandLineDecode, DecoderThatNeverEnds) {
  LDecodersScratch scratch;
  const std::string pid_file = scratch.Path("pid");
  WriteScript(scratch.Path("endless"), "echo $$ > " + Quote(pid_file) + "\nexec sleep 600\n");
  Register("flacdec", scratch.Path("endless"));
  const std::string output = scratch.Path("out/0.wav");
  ASSERT_EQ(Shell("mkdir " + Quote(scratch.Path("out"))), 0);
  WriteBytes(output, "");

  SetCommandLineDecodeTimeoutForTesting(1200);
  struct Case {
    const char* name;
    int cancel_at_pump;
    int result;
  } const cases[] = {{"time-out", 0, 2}, {"cancel", 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(pid_file.c_str());
    LScriptedProgressWindow window;
    window.cancel_at_pump = c.cancel_at_pump;
    LFLACDecode process("Loading FLAC file", scratch.Path("in.flac"), output);
    process.Run(window);
    EXPECT_EQ(process.Result(), c.result);
    std::string pid_text;
    for (int i = 0; i < 100 && pid_text.empty(); ++i) {
      pid_text = ReadBytes(pid_file);
      if (pid_text.empty()) usleep(20000);
    }
    ASSERT_FALSE(pid_text.empty());
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    EXPECT_EQ(kill(pid, 0), 0) << "the decoder was ended";
    kill(pid, SIGKILL);
    EXPECT_EQ(Shell("ls -A " + Quote(scratch.Path("out")) + " | grep -q kelvane-decode"), 1)
        << "the working folder was left behind";
  }
  SetCommandLineDecodeTimeoutForTesting(0);
}

}  // namespace
}  // namespace kelvane::test
