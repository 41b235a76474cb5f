// kelvane-tool subcommands. Each cmd_*.cpp file registers its own with a static
// LToolCommandRegistration; main.cpp dispatches on the first argument.
//
// Exit status: 0 success, 1 cancelled, 2 failed or wrong usage (the process results).
#pragma once

#include <string>
#include <vector>

namespace kelvane::tool {

using LToolArgs = std::vector<std::string>;

struct LToolCommand {
  const char* name;     // "settings"
  const char* usage;    // "settings get SECTION NAME | settings set SECTION NAME VALUE | ..."
  const char* summary;  // one line for the command list
  int (*run)(const LToolArgs& args);  // args after the command name
};

struct LToolCommandRegistration {
  explicit LToolCommandRegistration(const LToolCommand& command);
};

// Prints "kelvane-tool: <text>" to standard error and returns 2.
int UsageError(const std::string& text);

// Splits "--name value" / "--flag" options from positional arguments. Options named in
// value_options take the following argument. Returns false (after printing a usage error)
// on an unknown option or a missing value.
struct LParsedArgs {
  std::vector<std::pair<std::string, std::string>> options;  // name without "--", value
  std::vector<std::string> positional;
  bool Has(const std::string& name) const;
  std::string Get(const std::string& name, const std::string& fallback = "") const;
};
bool ParseArgs(const LToolArgs& args, const std::vector<std::string>& value_options,
               const std::vector<std::string>& flag_options, LParsedArgs& parsed);

}  // namespace kelvane::tool
