// Install-on-demand components: decoders outside the program ("dss32", the DSS decoder
// library). Each registers its location in the settings store under
// HKEY_LOCAL_MACHINE "Software\Tessaly\Components\<name>", value "Path". A decoding process
// looks its component up; a component not registered yet is installed on demand first.
#pragma once

#include <string>
#include <string_view>

#include "core/lprogress.h"

namespace kelvane {

inline constexpr const char* kComponentKeyFormat = "Software\\Tessaly\\Components\\%s";
inline constexpr const char* kComponentPathValue = "Path";
// The page where components can be downloaded by hand.
inline constexpr const char* kComponentWebPage = "https://kelvane.org/components/";

// What the program knows of a component.
struct LComponentInfo {
  const char* name;
  // The file this project builds for the component, which the install step registers when it
  // finds it beside the program or in the install folder; nullptr when the project builds none.
  const char* built_file;
  // One line added to the "cannot install" message: where the component comes from on this
  // system.
  const char* where_line;
};

// The component of that name (compared exactly); nullptr for one the program does not know.
const LComponentInfo* FindComponent(std::string_view name);

// The component's key in the local-machine hive.
std::string ComponentKeyPath(std::string_view name);

// Reads the component's "Path". True when the value exists, whatever its text.
bool ReadComponentPath(std::string_view name, std::string& path);

// Installs the component on demand: first registers the file this project built for it (beside
// the running program, then in the install folder, "Folders"/"ProgramFiles"), then the
// download of the component's installer. 0 when something was installed, 1 cancelled, 2
// nothing could be installed (no message).
int ProcessInstallOnDemand(LProgressDialog& process, std::string_view name);

// Looks the component up, installing it on demand when it is not registered. 0 with path set;
// 1 cancelled; 2 not available, after the message that names the component.
int ProcessGetComponentPath(LProgressDialog& process, std::string_view name, std::string& path);

// The message shown when a component cannot be found or installed.
std::string ComponentMissingMessage(std::string_view name);

}  // namespace kelvane
