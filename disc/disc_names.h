// Name rules of the data disc: the upper-case ISO 9660 filter, Unicode code points of UTF-8
// names, cutting without splitting a character, and the UCS-2 big-endian form of Joliet.
//
// Names arrive as file-system bytes. Valid UTF-8 sequences decode to their code points; any
// other byte (a name in a legacy 8-bit encoding) reads as the Latin-1 character of that value,
// so every name has a well-defined Joliet form and two distinct names never collapse into one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

// Joliet names hold at most 64 UCS-2 code units (a character outside the basic plane counts
// as two: a surrogate pair).
inline constexpr std::size_t kJolietMaxUnits = 64;
// The title part of a Joliet name built from a file name, in characters.
inline constexpr std::size_t kJolietTitleChars = 58;
// ISO 9660 level 1: 8 name characters, 3 extension characters.
inline constexpr std::size_t kIsoBaseChars = 8;
inline constexpr std::size_t kIsoExtensionChars = 3;

// Decodes bytes to code points (invalid bytes read as Latin-1).
std::u32string DecodeNameUtf8(std::string_view text);
// Encodes code points as UTF-8.
std::string EncodeNameUtf8(std::u32string_view text);
// The text as valid UTF-8 (invalid bytes replaced by their Latin-1 characters).
std::string NormalizeNameUtf8(std::string_view text);
// Number of code points.
std::size_t CountNameChars(std::string_view text);
// The first max_chars code points.
std::string CutNameChars(std::string_view text, std::size_t max_chars);
// Number of UCS-2 code units (two for a character outside the basic plane).
std::size_t CountUcs2Units(std::string_view text);
// The longest prefix of at most max_units UCS-2 code units; never splits a surrogate pair.
std::string CutUcs2Units(std::string_view text, std::size_t max_units);
// Appends the UCS-2 big-endian form (surrogate pairs outside the basic plane).
void AppendUcs2BigEndian(std::string& out, std::string_view text);

// Whether IsoFilter keeps spaces (volume labels) or replaces them like any other character.
enum class LIsoSpaces { kReplace, kKeep };

// Upper-cases ASCII letters and keeps only A-Z, 0-9 and '_' (plus space when keep_space),
// at most max_chars of them. Non-ASCII characters drop out.
std::string IsoFilter(std::string_view text, std::size_t max_chars,
                      LIsoSpaces spaces = LIsoSpaces::kReplace);

// Title and extension of a name (no separators): the extension runs from the last '.' with
// the dot included, and is empty when there is no dot or the dot is the first character.
std::string_view NameTitle(std::string_view name);
std::string_view NameExtension(std::string_view name);

}  // namespace kelvane
