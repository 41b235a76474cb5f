#include "decoders/lcomponent.h"

#include <sys/stat.h>

#include "core/lfile.h"
#include "core/settings.h"
#include "core/tplprintf.h"

namespace kelvane {

namespace {

const LComponentInfo kComponents[] = {
    {"dss32", "libdss32.so",
     "The DSS decoder library libdss32.so comes with Kelvane; it is looked for beside the "
     "program and in its install folder."},
};

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Registers the file this project built for the component when it is beside the running
// program or in the install folder. True when it was found and registered.
bool RegisterBuiltComponent(const LComponentInfo& component) {
  if (!component.built_file) return false;
  const std::string folders[] = {
      GetProgramFolder(),
      SettingsReadString("Folders", "ProgramFiles", ""),
  };
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::string path = folder;
    LFile::FilePathCat(path, component.built_file);
    if (IsRegularFile(path) &&
        RegistryWriteString(LRegistryRoot::kLocalMachine, ComponentKeyPath(component.name),
                            kComponentPathValue, path)) {
      return true;
    }
  }
  return false;
}

// The download of the component's installer from the component servers, and its run, join the
// install step here: "<name>.exe" fetched into the private temporary folder, run and deleted.
// This build has no download yet, so a component that is not built beside the program cannot
// be installed: 2, nothing downloaded.
int ProcessDownloadComponentInstaller(LProgressDialog& process, std::string_view name) {
  return kProcessFailed;
}

}  // namespace

const LComponentInfo* FindComponent(std::string_view name) {
  for (const LComponentInfo& component : kComponents) {
    if (name == component.name) return &component;
  }
  return nullptr;
}

std::string ComponentKeyPath(std::string_view name) {
  std::string key;
  tplprintf(key, kComponentKeyFormat, std::string(name));
  return key;
}

bool ReadComponentPath(std::string_view name, std::string& path) {
  return RegistryReadString(LRegistryRoot::kLocalMachine, ComponentKeyPath(name),
                            kComponentPathValue, path, "");
}

int ProcessInstallOnDemand(LProgressDialog& process, std::string_view name) {
  if (const LComponentInfo* component = FindComponent(name);
      component && RegisterBuiltComponent(*component)) {
    return kProcessSuccess;
  }
  return ProcessDownloadComponentInstaller(process, name);
}

int ProcessGetComponentPath(LProgressDialog& process, std::string_view name, std::string& path) {
  if (ReadComponentPath(name, path)) return kProcessSuccess;
  // Whatever the install step answers, only the second look-up tells whether the component is
  // there now; a cancel ends the look-up without a message.
  if (ProcessInstallOnDemand(process, name) == kProcessCancelled) return kProcessCancelled;
  if (ReadComponentPath(name, path)) return kProcessSuccess;
  process.ShowError(ComponentMissingMessage(name));
  return kProcessFailed;
}

std::string ComponentMissingMessage(std::string_view name) {
  std::string text;
  tplprintf(text,
            "Unable to install the required install-on-demand component \"%s\". Please download "
            "it from %s and install it manually.",
            std::string(name), std::string(kComponentWebPage));
  if (const LComponentInfo* component = FindComponent(name); component && component->where_line) {
    text += "\n";
    text += component->where_line;
  }
  return text;
}

}  // namespace kelvane
