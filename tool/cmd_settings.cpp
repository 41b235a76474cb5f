// kelvane-tool settings: reads and writes values under the product key.
#include <cstdio>

#include "core/registry_store.h"
#include "core/settings.h"
#include "tool/tool.h"

namespace kelvane::tool {

namespace {

// The values of the desktop program's windows and of its installer. Neither is linked into
// this tool, so their defaults are declared here for 'settings get' and 'settings keys'.
constexpr LSettingsKey kProgramSettingsKeys[] = {
    {"Settings", "CDType", "0"},
    {"Settings", "LoadFromFolder", ""},
    {"Settings", "SaveAsDir", ""},
    {"Settings", "SoundOutDevice", "0"},
    {"MainDialog", "X", "160"},
    {"MainDialog", "Y", "80"},
    {"MainDialog", "Width", "500"},
    {"MainDialog", "Height", "400"},
    {"MainDialog", "Maximized", "0"},
    {"Folders", "ProgramFiles", ""},
    {"Folders", "DataFiles", ""},
    // The web pages of the windows (ui/qt/lwebpage.cpp reads them with these defaults).
    {"Internet", "HomePage", "https://kelvane.org/"},
    {"Internet", "SupportPage", "https://kelvane.org/support/"},
    {"Internet", "EditorDownloadPage", "https://kelvane.org/edrith/"},
};
const LSettingsKeysRegistration program_keys(kProgramSettingsKeys);

int RunSettings(const LToolArgs& args) {
  LParsedArgs parsed;
  if (!ParseArgs(args, {"default"}, {}, parsed)) return 2;
  const auto& p = parsed.positional;
  if (p.empty()) return UsageError("settings needs get, set or list");
  if (parsed.Has("default") && p[0] != "get") {
    return UsageError("--default goes with settings get only");
  }
  if (p[0] == "get" && p.size() == 3) {
    // An absent value prints the default that the program's reader passes for it, or the
    // --default text; a value without either is an error.
    std::string value;
    const bool stored =
        RegistryReadString(LRegistryRoot::kLocalMachine, SettingsKeyPath(p[1]), p[2], value, "");
    if (!stored) {
      const std::optional<std::string> known = SettingsKnownDefault(p[1], p[2]);
      if (parsed.Has("default")) {
        value = parsed.Get("default");
      } else if (known) {
        value = *known;
      } else {
        std::fprintf(stderr, "kelvane-tool: %s/%s is not set and has no default\n", p[1].c_str(),
                     p[2].c_str());
        return 2;
      }
    }
    std::printf("%s\n", value.c_str());
    return 0;
  }
  if (p[0] == "set" && p.size() == 4) {
    if (!RegistryWriteString(LRegistryRoot::kLocalMachine, SettingsKeyPath(p[1]), p[2], p[3])) {
      // The store has said why on standard error (a name or value it cannot keep, a full
      // settings file, or a folder it cannot write).
      std::fprintf(stderr, "kelvane-tool: %s\\%s was not stored (settings in %s)\n", p[1].c_str(),
                   p[2].c_str(), LRegistryStore::ConfigFolder().c_str());
      return 2;
    }
    return 0;
  }
  if (p[0] == "list" && p.size() == 1) {
    const std::string prefix = SettingsKeyPath("");
    for (const auto& value : LRegistryStore::List(LRegistryRoot::kLocalMachine, prefix)) {
      std::printf("%s\t%s\t%s\n", value.key.substr(prefix.size()).c_str(), value.name.c_str(),
                  value.text.c_str());
    }
    return 0;
  }
  if (p[0] == "keys" && p.size() == 1) {
    for (const LSettingsKey& key : SettingsKnownKeys()) {
      std::printf("%s\t%s\t%s\n", key.section, key.name, key.default_text);
    }
    return 0;
  }
  return UsageError(
      "usage: kelvane-tool settings get SECTION NAME [--default TEXT] | "
      "set SECTION NAME VALUE | list | keys");
}

const LToolCommandRegistration registration({
    "settings",
    "settings get SECTION NAME [--default TEXT]\n"
    "       kelvane-tool settings set SECTION NAME VALUE\n"
    "       kelvane-tool settings list\n"
    "       kelvane-tool settings keys\n\n"
    "Reads and writes the program's settings (sections such as CDRecorderAudio, Settings,\n"
    "RawAudio). 'get' prints the stored text. A value that was never written prints the\n"
    "--default text when one is given, else the default that the program itself reads it\n"
    "with (CDRecorderAudio Speed: 65535; flags as 1 or 0); a value that the program reads\n"
    "without a default (Settings CopyCD, or a name it does not use) is then an error\n"
    "(exit 2). 'list' prints every stored\n"
    "value as SECTION<tab>NAME<tab>VALUE. 'keys' prints every value that has a default, as\n"
    "SECTION<tab>NAME<tab>DEFAULT. The store lives in $KELVANE_CONFIG_DIR, else\n"
    "$XDG_CONFIG_HOME/kelvane, else ~/.config/kelvane.",
    "read and write settings (get, set, list, keys)",
    &RunSettings,
});

}  // namespace

}  // namespace kelvane::tool
