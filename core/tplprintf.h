// tplprintf: the program's small formatter. It knows exactly two conversions:
//   %d    a signed 32-bit integer; ".N" (N from 2 to 9) pads with zeros to at least N digits,
//         several ".N" multiply, ".1" and other characters after the dot are skipped;
//   %s    a string; a null string prints "(null)".
// A '%' followed by any other character prints that character ("%%" prints "%"). A null
// format produces nothing. Every form returns the length it produced.
//
// Arguments are typed (LFormatArg), so a missing or mismatched argument is harmless: %d then
// prints 0 and %s prints "(null)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kelvane {

class LFile;

struct LFormatArg {
  LFormatArg(int32_t v) : is_int(true), value(v) {}
  LFormatArg(const char* s) : text(s) {}
  LFormatArg(const std::string& s) : text(s.c_str()) {}
  bool is_int = false;
  int32_t value = 0;
  const char* text = nullptr;
};

// Core formatter: appends to out, returns the number of bytes appended.
int tplformat(std::string& out, const char* format, std::span<const LFormatArg> args);

// Growing string target, replacing its text.
template <class... Args>
int tplprintf(std::string& out, const char* format, const Args&... args) {
  const LFormatArg list[] = {LFormatArg(args)..., LFormatArg(nullptr)};
  out.clear();
  return tplformat(out, format, std::span(list, sizeof...(Args)));
}

// Growing string target, appending.
template <class... Args>
int tplprintfAppend(std::string& out, const char* format, const Args&... args) {
  const LFormatArg list[] = {LFormatArg(args)..., LFormatArg(nullptr)};
  return tplformat(out, format, std::span(list, sizeof...(Args)));
}

// Fixed buffer target: writes at most size - 1 characters and always terminates (when size
// is at least 1). Returns the length written.
int tplformatBuffer(char* buffer, std::size_t size, const char* format,
                    std::span<const LFormatArg> args);
template <class... Args>
int tplprintf(char* buffer, std::size_t size, const char* format, const Args&... args) {
  const LFormatArg list[] = {LFormatArg(args)..., LFormatArg(nullptr)};
  return tplformatBuffer(buffer, size, format, std::span(list, sizeof...(Args)));
}

// Open file target: formats into a temporary string, then writes it.
int tplformatFile(LFile& file, const char* format, std::span<const LFormatArg> args);
template <class... Args>
int tplprintf(LFile& file, const char* format, const Args&... args) {
  const LFormatArg list[] = {LFormatArg(args)..., LFormatArg(nullptr)};
  return tplformatFile(file, format, std::span(list, sizeof...(Args)));
}

}  // namespace kelvane
