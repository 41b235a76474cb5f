/*
 * Converts disc file names between raw bytes, Unicode code points and UCS-2 big-endian, and counts
 * or cuts names by characters or by UCS-2 units. Every routine reads characters through DecodeOne.
 * It accepts only shortest-form sequences up to U+10FFFF outside the surrogate range, and each
 * caller treats a rejected byte as one character of that byte's value. Counting, cutting,
 * normalising and encoding therefore agree on where every character starts. IsoFilter and the
 * title/extension split work on single bytes only.
 */
#include "disc/disc_names.h"

namespace kelvane {

namespace {

// Decodes one code point at text[i]; returns its byte length, or 0 when the bytes there do not
// form a valid, shortest-form UTF-8 sequence.
std::size_t DecodeOne(std::string_view text, std::size_t i, char32_t& cp) {
  // Bytes are read as unsigned char so the comparisons with 0x80, 0xC0 and so on hold even where
  // char is signed.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t length;
  char32_t min;
  // A lead byte of 110xxxxx, 1110xxxx or 11110xxx starts a 2-, 3- or 4-byte sequence. A
  // continuation byte (10xxxxxx) or 0xF8 and above reaches the else branch and is rejected.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected rather than read past the end.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are rejected. For example, C0 80 decodes
  // to 0, which is below min 0x80, and ED A0 80 decodes to 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Byte length of the code point starting at text[i] (invalid bytes count one each).
std::size_t CharBytes(std::string_view text, std::size_t i) {
  char32_t cp;
  const std::size_t length = DecodeOne(text, i, cp);
  // A rejected byte advances by one, so a scan over any byte string always moves forward.
  return length ? length : 1;
}

}  // namespace

std::u32string DecodeNameUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t length = DecodeOne(text, i, cp);
    if (length == 0) {
      // A lone byte becomes the code point of its own value. For example, a stray 0xE9 becomes
      // U+00E9.
      out.push_back(static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.push_back(cp);
      i += length;
    }
  }
  return out;
}

std::string EncodeNameUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // Picks the sequence length by range. For example, U+00E9 encodes as C3 A9, and U+20AC as E2
    // 82 AC.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Valid UTF-8 comes back unchanged. Each invalid byte comes back as the 2-byte UTF-8 form of its
// Latin-1 character.
std::string NormalizeNameUtf8(std::string_view text) {
  return EncodeNameUtf8(DecodeNameUtf8(text));
}

std::size_t CountNameChars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += CharBytes(text, i)) ++count;
  return count;
}

std::string CutNameChars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  // Stops after max_chars characters or at the end, and a multi-byte character is taken whole. A
  // max_chars of 0 gives an empty string.
  for (std::size_t count = 0; i < text.size() && count < max_chars; ++count) {
    i += CharBytes(text, i);
  }
  return std::string(text.substr(0, i));
}

std::size_t CountUcs2Units(std::string_view text) {
  std::size_t units = 0;
  for (char32_t cp : DecodeNameUtf8(text)) units += cp > 0xFFFF ? 2 : 1;
  return units;
}

std::string CutUcs2Units(std::string_view text, std::size_t max_units) {
  std::size_t i = 0;
  std::size_t units = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t length = DecodeOne(text, i, cp);
    // An undecodable byte counts as one unit, because its Latin-1 value is at most 0xFF.
    if (length == 0) length = 1, cp = 0;
    const std::size_t need = cp > 0xFFFF ? 2 : 1;
    // Stops before a character that would not fit. For example, with max_units 64, 63 units used
    // and a 4-byte character next, the cut falls at 63 units, so no surrogate pair is split.
    if (units + need > max_units) break;
    units += need;
    i += length;
  }
  return std::string(text.substr(0, i));
}

void AppendUcs2BigEndian(std::string& out, std::string_view text) {
  const auto unit = [&out](char32_t u) {
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (char32_t cp : DecodeNameUtf8(text)) {
    // For example, U+1F600 gives v = 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and a low unit
    // of 0xDC00 + 0x200 = 0xDE00.
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

std::string IsoFilter(std::string_view text, std::size_t max_chars, LIsoSpaces spaces) {
  const bool keep_space = spaces == LIsoSpaces::kKeep;
  std::string out;
  for (char c : text) {
    // max_chars limits the characters kept, not the input bytes read.
    if (out.size() >= max_chars) break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A byte of 0x80 or above fails every range test and is dropped. A space is kept only with
    // kKeep.
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || (keep_space && c == ' ');
    if (keep) out.push_back(c);
  }
  return out;
}

std::string_view NameTitle(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // For example, "a.b.c" gives the title "a.b", and ".profile" stays whole because its only dot is
  // first.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string_view NameExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // For example, "a.b.c" gives ".c", while "readme" and ".profile" give an empty view.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

}  // namespace kelvane
