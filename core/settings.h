// Settings: text values under the product key, one section per key, read and written through
// the registry store (core/registry_store.h). No cache: every read sees the last write.
//
// Value rules: integers are stored as "%d" text, flags as "1"/"0". An absent value reads as
// the caller's default. An integer stored as "" reads as the default, one without leading
// digits ("abc") as 0. A flag stored as "" reads as the default, otherwise true unless its
// first character is '0'. A read returns at most kMaxPathBytes - 1 bytes, so a longer text is
// refused when written; a stored one (written by hand) reads as the default.
//
// The write functions answer false when the value was not stored: a text too long to be read
// back, a section or name the store refuses (core/registry_store.h), or a store that cannot
// be written. The earlier value then stays as it was.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// The product key; the section name takes the place of %s.
inline constexpr const char* kProductKeyFormat = "Software\\Tessaly\\Kelvane\\%s";

// The hives of the store. kClassesRoot holds what other programs register about themselves
// (the RealAudio decoder's folder). A value named "" is the key's default value.
enum class LRegistryRoot { kLocalMachine, kCurrentUser, kClassesRoot };

std::string SettingsReadString(std::string_view section, std::string_view name,
                               std::string_view default_text);
bool SettingsWriteString(std::string_view section, std::string_view name, std::string_view text);
int SettingsReadInt(std::string_view section, std::string_view name, int default_value);
bool SettingsWriteInt(std::string_view section, std::string_view name, int value);
bool SettingsReadBool(std::string_view section, std::string_view name, bool default_value);
bool SettingsWriteBool(std::string_view section, std::string_view name, bool value);
// Removes a value (the uninstaller deletes "CopyCD"); true when it existed.
bool SettingsDeleteValue(std::string_view section, std::string_view name);

// Reads a value anywhere in the store. out receives the default first, then the stored text
// when the read succeeds. True only when the read succeeded (a shell-folder value answered
// from the XDG folders counts as read).
bool RegistryReadString(LRegistryRoot root, std::string_view key, std::string_view name,
                        std::string& out, std::string_view default_text);
// Writes a value anywhere in the store; false when it was not stored (see the write rules
// above).
bool RegistryWriteString(LRegistryRoot root, std::string_view key, std::string_view name,
                         std::string_view text);

// A value of the product key that the program reads, with the default its reader passes, as
// stored text ("65535" for CDRecorderAudio/Speed, "1" for a flag that defaults to true). Each
// layer declares the values it reads next to the code that reads them, through a static
// LSettingsKeysRegistration; this layer keeps only the list.
struct LSettingsKey {
  const char* section;
  const char* name;
  const char* default_text;
};

struct LSettingsKeysRegistration {
  // keys must outlive the program (a static table).
  explicit LSettingsKeysRegistration(std::span<const LSettingsKey> keys);
};

// Every registered value, in registration order.
std::vector<LSettingsKey> SettingsKnownKeys();

// The registered default of a value (section and name compared without case); nothing for a
// value that no reader gives a default or that the program does not use.
std::optional<std::string> SettingsKnownDefault(std::string_view section, std::string_view name);

// The product-key path of a section.
std::string SettingsKeyPath(std::string_view section);

}  // namespace kelvane
