// The CRT's wide printf family over UTF-16, with Windows' LLP64 widths, and
// the wide-path file open.
#include <cerrno>
#include <cstdio>
#include <string>

#include "pal/posix/base/base.h"
#include "pal/posix/base/exportGuard.h"
#include "pal/posix/base/regularFile.h"
#include "pal/utf16.h"

namespace {

std::u16string Widen(const char* s, size_t n) {
  std::u16string out;
  pal::ToUtf16(s, n, &out);
  return out;
}

std::string Narrow(const char16_t* s, size_t n) {
  std::string out;
  pal::ToUtf8(s, n, &out);
  return out;
}

enum class Width { kInt, kChar, kShort, kLong64 };

// One conversion: "%" flags width .precision length conv.
struct Conversion {
  std::string flags;
  int width = 0;
  int precision = -1;  // -1: none
  bool leftAlign = false;
  Width size = Width::kInt;
  bool narrowText = false;  // %hs, %hc, %S, %C
  char16_t conv = 0;
};

// The C library's conversion for a number, with the width already resolved.
std::string NumberSpec(const Conversion& c, const char* length, char conv) {
  std::string conversion = "%" + c.flags;
  if (c.leftAlign && c.flags.find('-') == std::string::npos) conversion.push_back('-');
  if (c.width > 0) conversion += std::to_string(c.width);
  if (c.precision >= 0) conversion += "." + std::to_string(c.precision);
  conversion += length;
  conversion.push_back(conv);
  return conversion;
}

template <typename T>
void AppendNumber(std::u16string& out, const std::string& conversion, T value) {
  char buffer[512];
  int n = std::snprintf(buffer, sizeof(buffer), conversion.c_str(), value);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : sizeof(buffer) - 1;
  for (size_t i = 0; i < len; ++i) out.push_back(static_cast<unsigned char>(buffer[i]));
}

// Width and precision of strings and characters count UTF-16 units, as on
// Windows; the C library would count UTF-8 bytes.
void AppendPadded(std::u16string& out, const Conversion& c, std::u16string text) {
  if (c.precision >= 0 && text.size() > static_cast<size_t>(c.precision)) {
    text.resize(static_cast<size_t>(c.precision));
  }
  size_t pad = c.width > 0 && text.size() < static_cast<size_t>(c.width)
                   ? static_cast<size_t>(c.width) - text.size()
                   : 0;
  if (!c.leftAlign) out.append(pad, u' ');
  out += text;
  if (c.leftAlign) out.append(pad, u' ');
}

void AppendInteger(std::u16string& out, const Conversion& c, va_list& args) {
  char conv = static_cast<char>(c.conv);
  bool isSigned = conv == 'd' || conv == 'i';
  if (c.size == Width::kLong64) {
    AppendNumber(out, NumberSpec(c, "ll", conv), va_arg(args, long long));
    return;
  }
  if (isSigned) {
    int v = va_arg(args, int);
    if (c.size == Width::kShort) v = static_cast<short>(v);
    if (c.size == Width::kChar) v = static_cast<signed char>(v);
    AppendNumber(out, NumberSpec(c, "", conv), v);
    return;
  }
  unsigned v = va_arg(args, unsigned);
  if (c.size == Width::kShort) v = static_cast<unsigned short>(v);
  if (c.size == Width::kChar) v = static_cast<unsigned char>(v);
  AppendNumber(out, NumberSpec(c, "", conv), v);
}

void AppendString(std::u16string& out, const Conversion& c, va_list& args) {
  if (c.narrowText) {
    const char* s = va_arg(args, const char*);
    if (s == nullptr) s = "(null)";
    AppendPadded(out, c, Widen(s, std::strlen(s)));
    return;
  }
  const char16_t* s = va_arg(args, const char16_t*);
  if (s == nullptr) s = u"(null)";
  AppendPadded(out, c, std::u16string(s));
}

void AppendChar(std::u16string& out, const Conversion& c, va_list& args) {
  int v = va_arg(args, int);
  if (c.narrowText) {
    char narrow = static_cast<char>(v);
    AppendPadded(out, c, Widen(&narrow, 1));
    return;
  }
  AppendPadded(out, c, std::u16string(1, static_cast<char16_t>(v)));
}

// Reads flags, width, precision and length at p; '*' takes an int argument.
const char16_t* ParseConversion(const char16_t* p, Conversion& c, va_list& args) {
  while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
    if (*p == u'-') c.leftAlign = true;
    c.flags.push_back(static_cast<char>(*p++));
  }
  if (*p == u'*') {
    c.width = va_arg(args, int);
    if (c.width < 0) { c.leftAlign = true; c.width = -c.width; }
    ++p;
  } else {
    while (*p >= u'0' && *p <= u'9') c.width = c.width * 10 + (*p++ - u'0');
  }
  if (*p == u'.') {
    ++p;
    c.precision = 0;
    if (*p == u'*') {
      c.precision = va_arg(args, int);
      if (c.precision < 0) c.precision = -1;  // a negative precision is none
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') c.precision = c.precision * 10 + (*p++ - u'0');
    }
  }
  if (p[0] == u'l' && p[1] == u'l') { c.size = Width::kLong64; p += 2; }
  else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') { c.size = Width::kLong64; p += 3; }
  else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') { p += 3; }
  else if (p[0] == u'h' && p[1] == u'h') { c.size = Width::kChar; p += 2; }
  else if (*p == u'h') { c.size = Width::kShort; c.narrowText = true; ++p; }
  else if (*p == u'z' || *p == u'I' || *p == u'j' || *p == u't') { c.size = Width::kLong64; ++p; }
  else if (*p == u'l' || *p == u'w' || *p == u'L') { ++p; }  // LLP64: l is 32 bits
  c.conv = *p;
  if (c.conv == u'S' || c.conv == u'C') c.narrowText = true;
  return *p ? p + 1 : p;
}

void FormatAll(std::u16string& out, const char16_t* fmt, va_list& args) {
  for (const char16_t* p = fmt; *p;) {
    if (*p != u'%') { out.push_back(*p++); continue; }
    const char16_t* start = p++;
    if (*p == u'%') { out.push_back(u'%'); ++p; continue; }
    Conversion c;
    p = ParseConversion(p, c, args);
    switch (c.conv) {
      case u'd': case u'i': case u'u': case u'x': case u'X': case u'o':
        AppendInteger(out, c, args);
        break;
      case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
        AppendNumber(out, NumberSpec(c, "", static_cast<char>(c.conv)), va_arg(args, double));
        break;
      case u'p': {  // as Windows prints it: 16 upper-case hex digits
        Conversion hex;
        hex.flags = "0";
        hex.width = 16;
        AppendNumber(out, NumberSpec(hex, "ll", 'X'),
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
        break;
      }
      case u'c': case u'C':
        AppendChar(out, c, args);
        break;
      case u's': case u'S':
        AppendString(out, c, args);
        break;
      default:  // unknown conversion: copied as it stands
        out.append(start, p);
        break;
    }
  }
}

std::u16string FormatList(const WCHAR* format, va_list args) {
  std::u16string out;
  va_list copy;
  va_copy(copy, args);
  FormatAll(out, format, copy);
  va_end(copy);
  return out;
}

}  // namespace

extern "C++" size_t wcslen(const WCHAR* text) {
  const WCHAR* p = text;
  while (*p) ++p;
  return static_cast<size_t>(p - text);
}

// As the CRT's: at most count units; an output of exactly count units is
// written without terminator and returns count; a longer one writes count
// units and returns -1.
extern "C++" int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  return pal::CrtGuard(-1, [&] {
    std::u16string out = FormatList(format, args);
    size_t n = out.size() < count ? out.size() : count;
    std::memcpy(buffer, out.data(), n * sizeof(WCHAR));
    if (out.size() > count) return -1;
    if (out.size() < count) buffer[out.size()] = 0;
    return static_cast<int>(out.size());
  });
}

extern "C++" int wprintf(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = pal::CrtGuard(-1, [&] {
    std::u16string out = FormatList(format, args);
    std::string bytes = Narrow(out.data(), out.size());
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return static_cast<int>(out.size());
  });
  va_end(args);
  return written;
}

// _wfopen: the CRT's fopen with UTF-16 path and mode. A null argument fails
// with errno EINVAL, as the CRT's invalid-parameter path returns; a path
// that is not a regular file with EACCES (see regularFile.h).
extern "C++" FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return pal::CrtGuard(static_cast<FILE*>(nullptr), [&] {
    return pal::OpenRegularStream(Narrow(path, wcslen(path)), Narrow(mode, wcslen(mode)));
  });
}
