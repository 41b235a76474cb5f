#include "core/tplprintf.h"

#include <cstring>

#include "core/lfile.h"

namespace kelvane {

int tplformat(std::string& out, const char* format, std::span<const LFormatArg> args) {
  if (!format) return 0;
  const std::size_t start = out.size();
  out.reserve(start + 260);
  std::size_t next_arg = 0;
  auto take = [&]() -> const LFormatArg* {
    return next_arg < args.size() ? &args[next_arg++] : nullptr;
  };
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    ++p;
    // Precision: ".N" with N from 2 to 9 sets a minimum digit count; several multiply; any
    // other character after a dot is skipped.
    int min_digits = 1;
    while (*p == '.') {
      ++p;
      if (*p >= '2' && *p <= '9') {
        min_digits *= *p - '0';
        ++p;
      } else if (*p) {
        ++p;
      }
    }
    if (!*p) break;
    if (*p == 'd') {
      const LFormatArg* arg = take();
      const int64_t value = (arg && arg->is_int) ? arg->value : 0;
      uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
      char digits[24];
      int count = 0;
      do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude);
      if (value < 0) out.push_back('-');
      for (int i = count; i < min_digits; ++i) out.push_back('0');
      while (count) out.push_back(digits[--count]);
    } else if (*p == 's') {
      const LFormatArg* arg = take();
      const char* text = (arg && !arg->is_int) ? arg->text : nullptr;
      out.append(text ? text : "(null)");
    } else {
      out.push_back(*p);
    }
  }
  return static_cast<int>(out.size() - start);
}

int tplformatBuffer(char* buffer, std::size_t size, const char* format,
                    std::span<const LFormatArg> args) {
  if (!buffer || size == 0) return 0;
  std::string text;
  tplformat(text, format, args);
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int tplformatFile(LFile& file, const char* format, std::span<const LFormatArg> args) {
  std::string text;
  const int n = tplformat(text, format, args);
  file.Write(text.data(), text.size());
  return n;
}

}  // namespace kelvane
