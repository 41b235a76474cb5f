#include "decoders/lcommandlinedecode.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/lchildprocess.h"
#include "core/lfile.h"
#include "core/tplprintf.h"
#include "decoders/lcomponent.h"

namespace kelvane {

// The decoders' own command lines; "aacdec" has two blanks between its first two options.
const LCommandLineDecoder kAACDecoder = {"aacdec", "Decoding AAC file",
                                         "\"%s\" -d  -o \"%s\" \"%s\""};
const LCommandLineDecoder kOggDecoder = {"oggdec", "Decoding Ogg file", "\"%s\" -o \"%s\" \"%s\""};
const LCommandLineDecoder kFLACDecoder = {"flacdec", "Decoding FLAC file",
                                          "\"%s\" -d -o \"%s\" \"%s\""};

namespace {

std::atomic<int> g_timeout_for_testing{0};

// The text to put between the template's quotes so that the command-line splitter reads text
// back: a run of n backslashes before a '"' becomes 2n + 1 backslashes and the quote, a run at
// the end (before the closing quote) 2n backslashes; other backslashes stay as they are.
std::string QuotedArgumentText(std::string_view text) {
  std::string out;
  std::size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');
  return out;
}

// Removes the decoder's working folder and whatever it left there.
void RemoveWorkFolder(const std::string& folder) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (DIR* dir = ::opendir(folder.c_str())) {
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
      for (const std::string& name : names) ::unlink((folder + "/" + name).c_str());
    }
    // A decoder left running may have created its file meanwhile: one more round.
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return;
  }
}

}  // namespace

std::string FormatDecoderCommandLine(const LCommandLineDecoder& decoder,
                                     std::string_view component_path, std::string_view output_path,
                                     std::string_view input_path) {
  std::string input(input_path);
  if (!input.empty() && input.front() != '/') input = "./" + input;
  std::string line;
  tplprintf(line, decoder.command_template, QuotedArgumentText(component_path),
            QuotedArgumentText(output_path), QuotedArgumentText(input));
  return line;
}

void SetCommandLineDecodeTimeoutForTesting(int timeout_ms) {
  g_timeout_for_testing = timeout_ms;
}

bool LCommandLineDecode::RunStep() {
  result_ = Process(*this);
  return result_ == kProcessSuccess;
}

int Process(LCommandLineDecode& process) {
  process.SetStatus(process.Decoder.status, 0);
  process.SetStatus(LFile::GetFileFromPath(process.InputPath), 1);
  std::string component;
  if (const int found = ProcessGetComponentPath(process, process.Decoder.component, component);
      found != kProcessSuccess) {
    return found;
  }

  // The decoder writes into a fresh folder of its own beside the output (mode 0700): the name
  // it is given does not exist yet, and no other program can take it.
  std::string folder = LFile::GetFolderFromPath(process.OutputPath);
  if (folder.empty()) folder = ".";
  std::string work = folder + "/.kelvane-decode-XXXXXX";
  if (!::mkdtemp(work.data())) return kProcessFailed;
  const std::string decoded = work + "/" + LFile::GetFileFromPath(process.OutputPath);

  const int timeout =
      g_timeout_for_testing > 0 ? g_timeout_for_testing.load() : kCommandLineDecodeTimeoutMs;
  const std::string command_line =
      FormatDecoderCommandLine(process.Decoder, component, decoded, process.InputPath);
  int result = ProcessRunCommandLineProcess(process, command_line, timeout);
  if (result == kProcessSuccess && std::rename(decoded.c_str(), process.OutputPath.c_str()) != 0) {
    if (errno == ENOENT) {
      // The decoder wrote nothing: an empty output, which no reader takes for a WAV file.
      [[maybe_unused]] const int emptied = ::truncate(process.OutputPath.c_str(), 0);
    } else {
      result = kProcessFailed;
    }
  }
  RemoveWorkFolder(work);
  return result;
}

}  // namespace kelvane
