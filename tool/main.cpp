// kelvane-tool: the engine's command-line tool for scripted use.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/lprogress.h"
#include "tool/tool.h"

namespace kelvane::tool {

namespace {

std::map<std::string, LToolCommand>& Commands() {
  static std::map<std::string, LToolCommand> commands;
  return commands;
}

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "Usage: kelvane-tool COMMAND [ARGUMENTS]\n"
               "The Kelvane engine for scripts. Exit status: 0 success, 1 cancelled, 2 failed.\n"
               "Long work shows its progress on standard error; Ctrl+C cancels it.\n\n"
               "Commands:\n");
  for (const auto& [name, command] : Commands()) {
    std::fprintf(out, "  %-12s %s\n", name.c_str(), command.summary);
  }
  std::fprintf(out, "\nkelvane-tool help COMMAND shows a command's usage.\n");
}

}  // namespace

LToolCommandRegistration::LToolCommandRegistration(const LToolCommand& command) {
  Commands()[command.name] = command;
}

int UsageError(const std::string& text) {
  std::fprintf(stderr, "kelvane-tool: %s\n", text.c_str());
  return 2;
}

bool LParsedArgs::Has(const std::string& name) const {
  for (const auto& option : options) {
    if (option.first == name) return true;
  }
  return false;
}

std::string LParsedArgs::Get(const std::string& name, const std::string& fallback) const {
  std::string value = fallback;
  for (const auto& option : options) {
    if (option.first == name) value = option.second;  // the last one wins
  }
  return value;
}

bool ParseArgs(const LToolArgs& args, const std::vector<std::string>& value_options,
               const std::vector<std::string>& flag_options, LParsedArgs& parsed) {
  auto in = [](const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& item : list) {
      if (item == name) return true;
    }
    return false;
  };
  bool only_positional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!only_positional && arg == "--") {
      only_positional = true;  // every later argument is positional, "--" included
      continue;
    }
    if (only_positional || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    const std::size_t eq = name.find('=');
    const bool inline_value = eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (in(value_options, name)) {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          UsageError("option --" + name + " needs a value");
          return false;
        }
        value = args[++i];
      }
      parsed.options.emplace_back(name, value);
    } else if (in(flag_options, name)) {
      if (inline_value) {
        UsageError("option --" + name + " takes no value");
        return false;
      }
      parsed.options.emplace_back(name, "");
    } else {
      UsageError("unknown option --" + name);
      return false;
    }
  }
  return true;
}

namespace {

// Dispatches the command line; the exit status.
int Run(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    PrintHelp(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string name = argv[1];
  if (name == "--version") {
    std::printf("kelvane-tool %s\n", KELVANE_VERSION);
    return 0;
  }
  if (name == "help") {
    if (argc < 3) {
      PrintHelp(stdout);
      return 0;
    }
    if (argc > 3) return UsageError("usage: kelvane-tool help [COMMAND]");
    const auto it = Commands().find(argv[2]);
    if (it == Commands().end()) return UsageError(std::string("unknown command ") + argv[2]);
    std::printf("Usage: kelvane-tool %s\n", it->second.usage);
    return 0;
  }
  const auto it = Commands().find(name);
  if (it == Commands().end()) {
    return UsageError("unknown command '" + name + "' (kelvane-tool --help lists them)");
  }
  LToolArgs args(argv + 2, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--") break;  // "--help" after it is a file name
    if (arg == "--help" || arg == "-h") {
      std::printf("Usage: kelvane-tool %s\n", it->second.usage);
      return 0;
    }
  }
  return it->second.run(args);
}

// Standard output must have reached its file: a script reading a value from a full disk or a
// closed pipe must not take a missing answer for success. A failed write turns success into
// exit status 2; a command that already failed or was cancelled keeps its status.
int FinishStandardOutput(int status) {
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  const int error = errno;
  const bool failed = flush_failed || std::ferror(stdout);
  // Closing reports what only the close sees (a delayed write error); a standard output that
  // was never open is no error for a command that printed nothing.
  errno = 0;
  const bool close_failed = std::fclose(stdout) != 0 && errno != EBADF;
  const int close_error = errno;
  if (!failed && !close_failed) return status;
  const int reported = failed ? error : close_error;
  std::fprintf(stderr, "kelvane-tool: cannot write the standard output (%s)\n",
               reported ? std::strerror(reported) : "write error");
  return status == 0 ? 2 : status;
}

}  // namespace

}  // namespace kelvane::tool

int main(int argc, char** argv) {
  return kelvane::tool::FinishStandardOutput(kelvane::tool::Run(argc, argv));
}
