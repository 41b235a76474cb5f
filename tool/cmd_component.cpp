// kelvane-tool registry / component: any value of the registry store, and the install-on-demand
// components.
#include <strings.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/lprogress.h"
#include "core/registry_store.h"
#include "core/settings.h"
#include "decoders/lcomponent.h"
#include "tool/tool.h"
#include "tool/tool_shared.h"

namespace kelvane::tool {

namespace {

// Splits "HIVE\sub\key" into its hive and the key below it. The hive is named as registry
// exports name it or by its short form; a key without one is in HKEY_LOCAL_MACHINE, where the
// program's settings and the components live. False for an empty key.
bool ParseRegistryKey(const std::string& text, LRegistryRoot& root, std::string& key) {
  struct Hive {
    const char* name;
    LRegistryRoot root;
  };
  static const Hive kHives[] = {
      {"HKEY_LOCAL_MACHINE", LRegistryRoot::kLocalMachine}, {"HKLM", LRegistryRoot::kLocalMachine},
      {"HKEY_CURRENT_USER", LRegistryRoot::kCurrentUser},   {"HKCU", LRegistryRoot::kCurrentUser},
      {"HKEY_CLASSES_ROOT", LRegistryRoot::kClassesRoot},   {"HKCR", LRegistryRoot::kClassesRoot},
  };
  // The defaults apply when the first part names no hive: "Software\X" stays whole and is read in
  // HKEY_LOCAL_MACHINE.
  root = LRegistryRoot::kLocalMachine;
  key = text;
  // For "HKCU\Software\X" the separator is at 4 and the first part is "HKCU", giving kCurrentUser
  // and the key "Software\X". "hklm" also matches, because the comparison ignores case. "HKLM"
  // alone or "HKLM\" leaves the key empty, so the call returns false.
  const std::size_t separator = text.find('\\');
  const std::string first = text.substr(0, separator);
  for (const Hive& hive : kHives) {
    if (strcasecmp(first.c_str(), hive.name) == 0) {
      root = hive.root;
      key = separator == std::string::npos ? std::string() : text.substr(separator + 1);
      break;
    }
  }
  return !key.empty();
}

// Only two shapes are accepted: exactly "get KEY NAME" or "set KEY NAME TEXT". Any other count or
// first word is a usage error.
int RunRegistry(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {}, {}, parsed)) return 2;
  const auto& p = parsed.positional;
  const bool get = p.size() == 3 && p[0] == "get";
  const bool set = p.size() == 4 && p[0] == "set";
  if (!get && !set) {
    return UsageError("usage: kelvane-tool registry get KEY VALUE-NAME | set KEY VALUE-NAME TEXT");
  }
  LRegistryRoot root;
  std::string key;
  if (!ParseRegistryKey(p[1], root, key)) return UsageError("the key '" + p[1] + "' names no key");
  // A value that is not set is an error with exit status 2, not an empty line. A value set to the
  // empty text prints an empty line.
  if (get) {
    std::string text;
    if (!RegistryReadString(root, key, p[2], text, "")) {
      std::fprintf(stderr, "kelvane-tool: %s value \"%s\" is not set\n", p[1].c_str(),
                   p[2].c_str());
      return 2;
    }
    std::printf("%s\n", text.c_str());
    return 0;
  }
  // RegistryWriteString is called with the text exactly as given. The message names the config
  // folder so the user can find where the store lives.
  if (!RegistryWriteString(root, key, p[2], p[3])) {
    // The store has said why on standard error.
    std::fprintf(stderr, "kelvane-tool: %s value \"%s\" was not stored (settings in %s)\n",
                 p[1].c_str(), p[2].c_str(), LRegistryStore::ConfigFolder().c_str());
    return 2;
  }
  return 0;
}

// Looks a component up under the progress window, installing it on demand.
class LComponentLookUp : public LProgressDialog {
 public:
  LComponentLookUp(std::string name, bool reinstall)
      : LProgressDialog("Install-on-demand component"),
        name_(std::move(name)),
        reinstall_(reinstall) {}
  // Without --reinstall, ProcessGetComponentPath fills path and returns its result. With
  // --reinstall, the install runs whatever is registered. A success whose path cannot then be read
  // becomes a failure, and only a failure shows the error with the reason. A result that is
  // neither, such as a cancel, shows nothing.
  bool RunStep() override {
    if (!reinstall_) {
      result = ProcessGetComponentPath(*this, name_, path);
      return result == kProcessSuccess;
    }
    // The step itself must succeed: an older registration does not count.
    std::string reason;
    result = ProcessInstallOnDemand(*this, name_, &reason);
    if (result == kProcessSuccess && !ReadComponentPath(name_, path)) result = kProcessFailed;
    if (result == kProcessFailed) ShowError(ComponentMissingMessage(name_, reason));
    return result == kProcessSuccess;
  }
  // Starts as failed, so the run reports failure if the step never sets it. path holds the
  // component's path only when the result is success.
  int result = kProcessFailed;
  std::string path;

 private:
  std::string name_;
  bool reinstall_;
};

// The name is checked before the progress window opens, so a bad name ends as a usage error and
// nothing is looked up. The path is printed only on success, and ExitCode maps the result to the
// 0, 1 or 2 named in the help text.
int RunComponent(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {}, {"reinstall"}, parsed)) return 2;
  if (parsed.positional.size() != 1) {
    return UsageError("usage: kelvane-tool component [--reinstall] NAME");
  }
  const std::string& name = parsed.positional[0];
  if (!IsComponentName(name)) {
    return UsageError("'" + name + "' is no component name (letters, digits, '_' and '-')");
  }
  LComponentLookUp lookup(name, parsed.Has("reinstall"));
  lookup.Run();
  if (lookup.result == kProcessSuccess) std::printf("%s\n", lookup.path.c_str());
  return ExitCode(lookup.result);
}

// Both commands register at static initialisation. The help text of each is shown as written, with
// its own usage lines and exit statuses.
const LToolCommandRegistration registry_registration({
    "registry",
    "registry get KEY VALUE-NAME\n"
    "       kelvane-tool registry set KEY VALUE-NAME TEXT\n\n"
    "Reads or writes one value anywhere in the registry store. KEY starts with its hive\n"
    "(HKEY_LOCAL_MACHINE or HKLM, HKEY_CURRENT_USER or HKCU, HKEY_CLASSES_ROOT or HKCR; none\n"
    "means HKEY_LOCAL_MACHINE), its parts separated by '\\'. An empty VALUE-NAME is the key's\n"
    "default value. 'get' prints the text; a value that is not set is an error (exit 2).\n"
    "Component installers register themselves with, for example:\n"
    "  kelvane-tool registry set 'HKLM\\Software\\Tessaly\\Components\\oggdec' Path "
    "/usr/bin/oggdec",
    "read and write any value of the registry store",
    &RunRegistry,
});

const LToolCommandRegistration component_registration({
    "component",
    "component [--reinstall] NAME\n\n"
    "Prints the registered path of the install-on-demand component NAME (aacdec, oggdec,\n"
    "flacdec, dss32, or any other name a component server offers). A component that is not\n"
    "registered is installed on demand first, with progress on standard error: what this\n"
    "system has (the decoder program on PATH, the library built with Kelvane), else its\n"
    "installer NAME.exe downloaded from the component servers and run when its SHA-256 is\n"
    "the digest held in the setting Components NAME.SHA256. --reinstall runs that step even\n"
    "when the component is registered, and succeeds only when the step does.\n"
    "Exit status 0 found, 1 cancelled, 2 not available.",
    "find or install an install-on-demand component",
    &RunComponent,
});

}  // namespace

}  // namespace kelvane::tool
