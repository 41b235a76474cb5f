/*
 * Finds where an install-on-demand component lives and installs it when it is not yet registered.
 * ProcessGetComponentPath reads the component's "Path" value from the local-machine store. When
 * that value is missing, ProcessInstallOnDemand first tries to register what the system already
 * has: the library built beside the program or the decoder program found on PATH. Failing that, it
 * downloads "<name>.exe" over FTP from up to two servers, runs it only when its SHA-256 equals the
 * digest held in settings, and always deletes it afterwards. Whatever the install step answers,
 * only a second read of "Path" decides the outcome.
 */
#include "decoders/lcomponent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "core/lchildprocess.h"
#include "core/lfile.h"
#include "core/settings.h"
#include "core/tplprintf.h"
#include "decoders/lfiledigest.h"
#include "decoders/lfiletransferprotocol.h"

namespace kelvane {

namespace {

// Each of the four entries sets exactly one of built_file and system_program. So the three
// decoders are only ever looked for on PATH, and "dss32" only beside the program or in the install
// folder.
const LComponentInfo kComponents[] = {
    {"aacdec", nullptr, "faad",
     "Kelvane decodes AAC files with the program faad: install the Debian package \"faad\"."},
    {"oggdec", nullptr, "oggdec",
     "Kelvane decodes Ogg Vorbis files with the program oggdec: install the Debian package "
     "\"vorbis-tools\"."},
    {"flacdec", nullptr, "flac",
     "Kelvane decodes FLAC files with the program flac: install the Debian package \"flac\"."},
    {"dss32", "libdss32.so", nullptr,
     "The DSS decoder library libdss32.so comes with Kelvane; it is looked for beside the "
     "program and in its install folder."},
};

// Every digest defaults to empty, so until one is set no downloaded installer of that component is
// ever run.
constexpr LSettingsKey kComponentSettingsKeys[] = {
    {kComponentsSection, kComponentFirstServerValue, kComponentDefaultFirstServer},
    {kComponentsSection, kComponentSecondServerValue, kComponentDefaultSecondServer},
    {kComponentsSection, kComponentFtpPortValue, "21"},
    {kComponentsSection, kComponentWebPageValue, kComponentDefaultWebPage},
    {kComponentsSection, "aacdec.SHA256", ""},
    {kComponentsSection, "oggdec.SHA256", ""},
    {kComponentsSection, "flacdec.SHA256", ""},
    {kComponentsSection, "dss32.SHA256", ""},
};
// Built at static initialization, so the table is handed over before main runs.
const LSettingsKeysRegistration component_keys(kComponentSettingsKeys);

constexpr std::size_t kMaxComponentNameChars = 64;
// A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
constexpr std::size_t kSha256HexDigits = 64;

// stat follows symbolic links, so a link to a regular file counts. A folder or a missing path does
// not.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the very key and value that ReadComponentPath reads back, so a successful write makes the
// later look-up succeed.
bool RegisterPath(const LComponentInfo& component, const std::string& path) {
  return RegistryWriteString(LRegistryRoot::kLocalMachine, ComponentKeyPath(component.name),
                             kComponentPathValue, path);
}

// Registers the file this project built for the component when it is beside the running
// program or in the install folder. True when it was found and registered.
bool RegisterBuiltComponent(const LComponentInfo& component) {
  if (!component.built_file) return false;
  // Searched in this order: the running program's folder, then the install folder from settings.
  // An unset install folder reads as empty and is skipped.
  const std::string folders[] = {
      GetProgramFolder(),
      SettingsReadString("Folders", "ProgramFiles", ""),
  };
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::string path = folder;
    LFile::FilePathCat(path, component.built_file);
    // A failed registry write does not stop the search; the next folder is tried.
    if (IsRegularFile(path) && RegisterPath(component, path)) return true;
  }
  return false;
}

// Registers the component's program when PATH finds it. Only a full path is registered: the
// decoders run later, from whatever folder is current then.
bool RegisterSystemProgram(const LComponentInfo& component) {
  if (!component.system_program) return false;
  const std::string path = FindProgramOnPath(component.system_program);
  // The empty check comes first so that front() is never called on an empty string. A relative
  // result is not registered.
  return !path.empty() && path.front() == '/' && RegisterPath(component, path);
}

bool IsSha256Hex(const std::string& text) {
  // std::isxdigit also accepts upper-case digits. ComponentDigest has already lowered the case, so
  // only a wrong length or a non-hex character fails here.
  if (text.size() != kSha256HexDigits) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string DigestValueName(std::string_view name) {
  // For example, "aacdec" gives "aacdec.SHA256", one of the keys registered above.
  return std::string(name) + kComponentDigestSuffix;
}

// Downloads the component's installer, checks it against the digest held for it, runs it and
// deletes it. The result is the download's: 0 an installer was downloaded and run, 1
// cancelled during the download, 2 no installer that may be run was obtained.
int ProcessDownloadComponentInstaller(LProgressDialog& process, std::string_view name,
                                      std::string& reason) {
  // The name becomes part of a local and a remote file name, so it is checked before anything is
  // built from it.
  if (!IsComponentName(name)) {
    tplprintf(reason, "\"%s\" is no name of a component, so no installer was looked for.",
              std::string(name));
    return kProcessFailed;
  }
  // Both digest checks come before any network access, so a missing or malformed digest costs no
  // download.
  const std::string digest = ComponentDigest(name);
  if (digest.empty()) {
    tplprintf(reason,
              "No installer was downloaded: Kelvane runs a downloaded installer only when its "
              "SHA-256 digest is the one held for the component, and none is held for this one "
              "(setting %s\\%s).",
              std::string(kComponentsSection), DigestValueName(name));
    return kProcessFailed;
  }
  if (!IsSha256Hex(digest)) {
    tplprintf(reason,
              "No installer was downloaded: the setting %s\\%s holds no SHA-256 digest (64 "
              "hexadecimal digits).",
              std::string(kComponentsSection), DigestValueName(name));
    return kProcessFailed;
  }
  const std::string folder = GetPrivateTempFolder();
  if (folder.empty()) {
    reason = "No installer was downloaded: the temporary folder of Kelvane cannot be used.";
    return kProcessFailed;
  }
  // For example, "oggdec" gives the remote name "oggdec.exe" and the local path "<private
  // temp>/oggdec.exe".
  const std::string remote = std::string(name) + ".exe";
  std::string local = folder;
  LFile::FilePathCat(local, remote);

  process.SetStatus("Download install-on-demand", 0);
  process.SetStatus(LFile::GetFileFromPath(local), 1);
  const std::string servers[] = {
      SettingsReadString(kComponentsSection, kComponentFirstServerValue,
                         kComponentDefaultFirstServer),
      SettingsReadString(kComponentsSection, kComponentSecondServerValue,
                         kComponentDefaultSecondServer),
  };
  // Starts as failed so that, when both servers are empty, the loop does nothing and the "none is
  // set" message follows.
  int result = kProcessFailed;
  bool mismatch = false;
  // The second server is tried only when the first one ended in failure, including a digest
  // mismatch. Success or cancel stops the loop.
  for (const std::string& server : servers) {
    if (server.empty()) continue;
    result = ProcessDownloadComponent(process, server, remote, local);
    // A file that is not the installer the digest names is never run; the other server may
    // still hold the right one.
    if (result == kProcessSuccess && FileSha256Hex(local) != digest) {
      ::unlink(local.c_str());
      // Once set, this stays set. So when the first server gave a mismatching file and the second
      // failed to download, the message still reports the mismatch.
      mismatch = true;
      result = kProcessFailed;
    }
    if (result != kProcessFailed) break;  // downloaded, or cancelled (not retried)
  }

  if (result == kProcessSuccess) {
    process.SetStatus("Running install-on-demand", 0);
    LChildProcess installer;
    // The result stays kProcessSuccess whether or not the installer started or finished;
    // ProcessGetComponentPath's second look-up decides.
    if (installer.Start({local})) {
      // Cancel only ends the wait; the look-up that follows decides.
      installer.Wait(process, kComponentInstallerWaitMs);
    } else {
      reason = "The downloaded installer could not be started.";
    }
  }
  ::unlink(local.c_str());
  if (result == kProcessFailed) {
    if (mismatch) {
      reason =
          "The installer that was downloaded for it is not the one Kelvane expects (its SHA-256 "
          "digest differs), so it was deleted without being run.";
    } else {
      // For example, servers "a" and "b" give "a or b"; with only "b" set, just "b".
      std::string named;
      for (const std::string& server : servers) {
        if (server.empty()) continue;
        named += named.empty() ? server : " or " + server;
      }
      tplprintf(reason, "Its installer could not be downloaded from %s.",
                named.empty() ? std::string("any server (none is set)") : named);
    }
  }
  return result;
}

}  // namespace

// Linear scan of the four entries; a string_view compared with a const char* matches only the
// whole text.
const LComponentInfo* FindComponent(std::string_view name) {
  for (const LComponentInfo& component : kComponents) {
    if (name == component.name) return &component;
  }
  return nullptr;
}

bool IsComponentName(std::string_view name) {
  // For example, "flacdec" passes; "-x" fails on its first character; "a.b" fails on '.'; 65
  // characters fail on length.
  if (name.empty() || name.size() > kMaxComponentNameChars) return false;
  if (!std::isalnum(static_cast<unsigned char>(name.front()))) return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Rejecting bytes from 0x80 up keeps locale-dependent letters out, so only ASCII letters and
    // digits pass.
    if (u >= 0x80 || !(std::isalnum(u) || c == '_' || c == '-')) return false;
  }
  return true;
}

std::string ComponentKeyPath(std::string_view name) {
  std::string key;
  // Substitutes the name for the single %s of kComponentKeyFormat.
  tplprintf(key, kComponentKeyFormat, std::string(name));
  return key;
}

bool ReadComponentPath(std::string_view name, std::string& path) {
  return RegistryReadString(LRegistryRoot::kLocalMachine, ComponentKeyPath(name),
                            kComponentPathValue, path, "");
}

std::string ComponentWebPage() {
  return SettingsReadString(kComponentsSection, kComponentWebPageValue, kComponentDefaultWebPage);
}

int ComponentFtpPort() {
  const int port = SettingsReadInt(kComponentsSection, kComponentFtpPortValue, kFtpPort);
  // For example, a stored 0 or 70000 falls back to kFtpPort.
  return port >= 1 && port <= 65535 ? port : kFtpPort;
}

std::string ComponentDigest(std::string_view name) {
  std::string digest = SettingsReadString(kComponentsSection, DigestValueName(name), "");
  // Lower-casing lets a digest stored in upper case match the one computed from the file.
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return digest;
}

int ProcessDownloadComponent(LProgressDialog& process, std::string_view server,
                             std::string_view remote, const std::string& local) {
  LFileTransferProtocol ftp(&process);
  int result = kProcessFailed;
  if (ftp.LogOnServer(server, ComponentFtpPort()) &&
      ftp.SetCurrentDirectory(kComponentServerFolder)) {
    result = ProcessFtpDownload(process, ftp, remote, local);
  }
  ftp.Disconnect();
  // A log-on or folder change that gave up because the window was closed was a cancel.
  return StepOutcome(process, result);
}

int ProcessInstallOnDemand(LProgressDialog& process, std::string_view name, std::string* reason) {
  // An unknown name skips the local registration and goes straight to the download, which then
  // rejects it only if the name is malformed or has no digest.
  if (const LComponentInfo* component = FindComponent(name);
      component && (RegisterBuiltComponent(*component) || RegisterSystemProgram(*component))) {
    return kProcessSuccess;
  }
  std::string why;
  const int result = ProcessDownloadComponentInstaller(process, name, why);
  // The reason is copied even when empty, so the caller's string is always overwritten.
  if (reason) *reason = why;
  return result;
}

int ProcessGetComponentPath(LProgressDialog& process, std::string_view name, std::string& path) {
  if (ReadComponentPath(name, path)) return kProcessSuccess;
  // Whatever the install step answers, only the second look-up tells whether the component is
  // there now; a cancel ends the look-up without a message.
  std::string reason;
  if (ProcessInstallOnDemand(process, name, &reason) == kProcessCancelled) {
    return kProcessCancelled;
  }
  if (ReadComponentPath(name, path)) return kProcessSuccess;
  process.ShowError(ComponentMissingMessage(name, reason));
  return kProcessFailed;
}

std::string ComponentMissingMessage(std::string_view name, std::string_view reason) {
  std::string text;
  tplprintf(text,
            "Unable to install the required install-on-demand component \"%s\". Please download "
            "it from %s and install it manually.",
            std::string(name), ComponentWebPage());
  // The message is put together as the fixed first line, then the component's where_line if it has
  // one, then the reason if not empty, separated by "\n".
  if (const LComponentInfo* component = FindComponent(name); component && component->where_line) {
    text += "\n";
    text += component->where_line;
  }
  if (!reason.empty()) {
    text += "\n";
    text += reason;
  }
  return text;
}

}  // namespace kelvane
