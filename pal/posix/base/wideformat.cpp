// The CRT's wide printf family over UTF-16, with Windows' LLP64 widths.
#include <cstdio>
#include <string>

#include "pal/posix/base/base.h"

namespace {

std::u16string Widen(const std::string& s) {
  std::u16string out;
  if (s.empty()) return out;
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(const char16_t* s, size_t n) {
  std::string out;
  if (n == 0) return out;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
  return out;
}

// Formats one conversion with the C library after mapping its length to the
// LP64 type that holds Windows' width.
void FormatAll(std::u16string& out, const char16_t* fmt, va_list args) {
  for (const char16_t* p = fmt; *p;) {
    if (*p != u'%') { out.push_back(*p++); continue; }
    const char16_t* start = p++;
    if (*p == u'%') { out.push_back(u'%'); ++p; continue; }
    std::string spec = "%";
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
      spec.push_back(static_cast<char>(*p++));
    auto digits = [&]() {
      if (*p == u'*') { spec += std::to_string(va_arg(args, int)); ++p; return; }
      while (*p >= u'0' && *p <= u'9') spec.push_back(static_cast<char>(*p++));
    };
    digits();
    if (*p == u'.') { spec.push_back('.'); ++p; digits(); }
    int width64 = 0;  // 0: 32-bit, 1: 64-bit, -1: short
    if (*p == u'l' && p[1] == u'l') { width64 = 1; p += 2; }
    else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') { width64 = 1; p += 3; }
    else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') { p += 3; }
    else if (*p == u'z' || *p == u'I') { width64 = 1; ++p; }
    else if (*p == u'l' || *p == u'w') { ++p; }
    else if (*p == u'h') { width64 = -1; ++p; if (*p == u'h') ++p; }
    char16_t conv = *p ? *p++ : 0;
    char buffer[128];
    switch (conv) {
      case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': {
        spec += width64 == 1 ? "ll" : "";
        spec.push_back(static_cast<char>(conv));
        bool isSigned = conv == u'd' || conv == u'i';
        if (width64 == 1) {
          long long v = va_arg(args, long long);
          std::snprintf(buffer, sizeof(buffer), spec.c_str(), v);
        } else if (isSigned) {
          int v = va_arg(args, int);
          if (width64 == -1) v = static_cast<short>(v);
          std::snprintf(buffer, sizeof(buffer), spec.c_str(), v);
        } else {
          unsigned v = va_arg(args, unsigned);
          if (width64 == -1) v = static_cast<unsigned short>(v);
          std::snprintf(buffer, sizeof(buffer), spec.c_str(), v);
        }
        out += Widen(buffer);
        break;
      }
      case u'p': {
        std::snprintf(buffer, sizeof(buffer), "%p", va_arg(args, void*));
        out += Widen(buffer);
        break;
      }
      case u'c': {
        out.push_back(static_cast<char16_t>(va_arg(args, int)));
        break;
      }
      case u's': case u'S': {
        std::string text;
        if (conv == u's') {
          const char16_t* s = va_arg(args, const char16_t*);
          if (s == nullptr) s = u"(null)";
          text = Narrow(s, wcslen(s));
        } else {
          const char* s = va_arg(args, const char*);
          text = s == nullptr ? "(null)" : s;
        }
        spec.push_back('s');
        std::string padded(static_cast<size_t>(std::snprintf(nullptr, 0, spec.c_str(), text.c_str())), '\0');
        std::snprintf(padded.data(), padded.size() + 1, spec.c_str(), text.c_str());
        out += Widen(padded);
        break;
      }
      default:  // unknown conversion: copied as it stands
        out.append(start, p);
        break;
    }
  }
}

}  // namespace

extern "C++" size_t wcslen(const WCHAR* text) {
  const WCHAR* p = text;
  while (*p) ++p;
  return static_cast<size_t>(p - text);
}

extern "C++" int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  std::u16string out;
  va_list copy;
  va_copy(copy, args);
  FormatAll(out, format, copy);
  va_end(copy);
  size_t n = out.size() < count ? out.size() : count;
  std::memcpy(buffer, out.data(), n * sizeof(WCHAR));
  if (out.size() > count) return -1;
  if (out.size() < count) buffer[out.size()] = 0;
  return static_cast<int>(out.size());
}

extern "C++" int wprintf(const WCHAR* format, ...) {
  std::u16string out;
  va_list args;
  va_start(args, format);
  FormatAll(out, format, args);
  va_end(args);
  std::string bytes = Narrow(out.data(), out.size());
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
  return static_cast<int>(out.size());
}
