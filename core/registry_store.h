// The registry store: one text file per hive, in the style of a registry export:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\Tessaly\Kelvane\Settings]
//   "Speed"="16"
//
// A key's default value (the value named "") is written @="text".
//
// Files live in $KELVANE_CONFIG_DIR, else $XDG_CONFIG_HOME/kelvane, else ~/.config/kelvane.
// A write is read-modify-write under an exclusive flock on a lock file beside the hive; the
// new text goes to a temporary file that is fsync'ed and renamed over the old one, so neither
// a crash nor a concurrent writer loses or corrupts a value. Readers need no lock: they see
// the old file or the new one, whole. A damaged file reads as empty; the next write keeps it
// aside as "<hive>.bad" before writing a fresh file, so it is never overwritten unseen.
//
// A write never leaves a file the loader would refuse: a key or value name the file cannot
// carry, or a file that would grow past kMaxHiveBytes, is refused with a line on stderr and
// the file stays as it was.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

enum class LRegistryRoot;

class LRegistryStore {
 public:
  struct Value {
    std::string key;  // sub-key path below the root, '\' separated
    std::string name;
    std::string text;
  };

  // The largest hive file the loader reads; a larger one is not a settings file of ours.
  static constexpr std::size_t kMaxHiveBytes = 16 * 1024 * 1024;

  // The folder that holds the hive files.
  static std::string ConfigFolder();
  // The hive file of a root: "<folder>/machine.reg", "<folder>/user.reg" or
  // "<folder>/classes.reg".
  static std::string HivePath(LRegistryRoot root);

  // The stored text of a value; nothing when the value, the key or a readable file is missing.
  static std::optional<std::string> Read(LRegistryRoot root, std::string_view key,
                                         std::string_view name);
  // Stores one value; false when the store cannot be written or the write is refused: an empty
  // key, a key holding a line break or a NUL, a name holding a NUL, or a file that would grow
  // past kMaxHiveBytes. Names and texts may hold any other bytes.
  static bool Write(LRegistryRoot root, std::string_view key, std::string_view name,
                    std::string_view text);
  // Removes one value; true when it existed and the store was written.
  static bool Delete(LRegistryRoot root, std::string_view key, std::string_view name);
  // Every value below a key prefix (case-insensitive, as registry keys are), in file order.
  static std::vector<Value> List(LRegistryRoot root, std::string_view key_prefix);

  // The points of a write at which a test hook is called, in this order.
  enum class WriteStep {
    kTempOpened,   // the temporary file is open and empty; the hive file is untouched
    kTempWritten,  // the new text is in the temporary file, not yet fsync'ed
    kReplaced,     // the temporary file has been renamed over the hive; the lock is still held
  };
  // Called by the writing thread at each step; may block to hold the writer there. A false
  // result at kTempOpened or kTempWritten fails the write as a failed write or fsync would;
  // at kReplaced it is ignored.
  using WriteHook = bool (*)(WriteStep step);
  // Installs the hook for every later write (nullptr removes it). Tests only.
  static void SetWriteHookForTesting(WriteHook hook);

  // Parsing and printing of a hive file, exposed for tests. Parse returns false on a
  // damaged file.
  using Hive = std::vector<Value>;
  static bool Parse(std::string_view text, LRegistryRoot root, Hive& hive);
  static std::string Print(const Hive& hive, LRegistryRoot root);
};

}  // namespace kelvane
