// Install-on-demand components: decoders outside the program ("aacdec", "oggdec" and
// "flacdec", the command-line decoders, and "dss32", the DSS decoder library). Each registers
// its location in the settings store under HKEY_LOCAL_MACHINE
// "Software\Tessaly\Components\<name>", value "Path". A decoding process looks its component
// up; a component not registered yet is installed on demand first: from what this system
// already has (the library built with the program, the decoder program on PATH), else by
// downloading its installer "<name>.exe" from the component FTP servers, checking it against
// the SHA-256 digest the program holds for it, and running it.
//
// The servers, their port, the web page named in the messages and the digests are settings
// of the section "Components" (kComponentsSection).
#pragma once

#include <string>
#include <string_view>

#include "core/lprogress.h"

namespace kelvane {

inline constexpr const char* kComponentKeyFormat = "Software\\Tessaly\\Components\\%s";
inline constexpr const char* kComponentPathValue = "Path";

// Settings of the install-on-demand step (product key, section "Components").
inline constexpr const char* kComponentsSection = "Components";
inline constexpr const char* kComponentFirstServerValue = "FirstServer";
inline constexpr const char* kComponentSecondServerValue = "SecondServer";
inline constexpr const char* kComponentFtpPortValue = "FtpPort";
inline constexpr const char* kComponentWebPageValue = "WebPage";
// The digest of a component's installer is the value "<name>.SHA256": 64 hexadecimal digits;
// empty (the default) means that no downloaded installer of that component is ever run.
inline constexpr const char* kComponentDigestSuffix = ".SHA256";
inline constexpr const char* kComponentDefaultFirstServer = "ftp1.kelvane.org";
inline constexpr const char* kComponentDefaultSecondServer = "ftp2.kelvane.org";
inline constexpr const char* kComponentDefaultWebPage = "https://kelvane.org/components/";
// The folder of the component servers that holds the installers.
inline constexpr const char* kComponentServerFolder = "components";
// How long the install step waits for a started installer.
inline constexpr int kComponentInstallerWaitMs = 120000;

// What the program knows of a component.
struct LComponentInfo {
  const char* name;
  // The file this project builds for the component, which the install step registers when it
  // finds it beside the program or in the install folder; nullptr when the project builds none.
  const char* built_file;
  // The program on PATH that serves as the component (its command line takes the
  // component's arguments as they stand); nullptr for none.
  const char* system_program;
  // One line added to the "cannot install" message: where the component comes from on this
  // system.
  const char* where_line;
};

// The component of that name (compared exactly); nullptr for one the program does not know.
const LComponentInfo* FindComponent(std::string_view name);

// A name the install step accepts: 1 to 64 letters, digits, '_' and '-', starting with a
// letter or digit (it becomes a file name here and on the server).
bool IsComponentName(std::string_view name);

// The component's key in the local-machine hive.
std::string ComponentKeyPath(std::string_view name);

// Reads the component's "Path". True when the value exists, whatever its text.
bool ReadComponentPath(std::string_view name, std::string& path);

// The settings of the install-on-demand step, with their defaults.
std::string ComponentWebPage();
int ComponentFtpPort();  // 1 to 65535; any other stored value reads as 21
// The digest held for the component's installer, in lower case; empty when none is held.
std::string ComponentDigest(std::string_view name);

// Installs the component on demand: registers the file this project built for it (beside
// the running program, then in the install folder, "Folders"/"ProgramFiles") or the
// component's program on PATH; otherwise downloads "<name>.exe" into the private temporary
// folder (first server, then the second when the first fails), runs it when its SHA-256 is
// the digest held for the component (hidden, waiting at most 120 s, Cancel ends the wait) and
// deletes it. 0 when something was registered or an installer was run, 1 cancelled during
// the download, 2 nothing could be installed (no message; why, when it tells the user
// something, one line in *reason).
int ProcessInstallOnDemand(LProgressDialog& process, std::string_view name,
                           std::string* reason = nullptr);

// Downloads one file of the servers' component folder from server (anonymous log-on, port
// ComponentFtpPort()) into local. 0, 1 cancelled, 2 failed; the connection is closed in
// every case, and a partial local file is left for the caller.
int ProcessDownloadComponent(LProgressDialog& process, std::string_view server,
                             std::string_view remote, const std::string& local);

// Looks the component up, installing it on demand when it is not registered. 0 with path set;
// 1 cancelled; 2 not available, after the message that names the component.
int ProcessGetComponentPath(LProgressDialog& process, std::string_view name, std::string& path);

// The message shown when a component cannot be found or installed; reason, when not empty, is
// one more line saying why the download did not install it.
std::string ComponentMissingMessage(std::string_view name, std::string_view reason = {});

}  // namespace kelvane
