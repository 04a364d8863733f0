// MultiByteToWideChar / WideCharToMultiByte for code pages 65001 (our own
// codec) and 936 (iconv). With flags 0 an invalid UTF-8 sequence becomes
// U+FFFD, one per maximal ill-formed subpart, as Windows does. Pure
// conversions, called for every string: they take the exception guard but
// no fault and no count (exportGuard.h).
#include <iconv.h>

#include <cerrno>
#include <string>

#include "pal/posix/base/base.h"
#include "pal/posix/base/exportGuard.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr UINT kCodePageGbk = 936;

// Decodes one UTF-8 scalar at s[i..n); returns the bytes consumed and sets
// ok=false for an ill-formed subpart (at least one byte is always consumed).
size_t DecodeUtf8(const unsigned char* s, size_t n, size_t i, char32_t& cp, bool& ok) {
  unsigned char b = s[i];
  ok = false;
  if (b < 0x80) { cp = b; ok = true; return 1; }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
  else if (b == 0xE0) { need = 2; cp = b & 0x0F; lo = 0xA0; }
  else if (b == 0xED) { need = 2; cp = b & 0x0F; hi = 0x9F; }  // no surrogates
  else if (b >= 0xE1 && b <= 0xEF) { need = 2; cp = b & 0x0F; }
  else if (b == 0xF0) { need = 3; cp = b & 0x07; lo = 0x90; }
  else if (b >= 0xF1 && b <= 0xF3) { need = 3; cp = b & 0x07; }
  else if (b == 0xF4) { need = 3; cp = b & 0x07; hi = 0x8F; }
  else return 1;
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    if (j >= n) return j - i;
    unsigned char c = s[j];
    if (c < lo || c > hi) return j - i;
    lo = 0x80; hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  ok = true;
  return j - i;
}

bool Utf8ToUtf16(const char* in, size_t n, DWORD flags, std::u16string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  for (size_t i = 0; i < n;) {
    char32_t cp = 0;
    bool ok = false;
    i += DecodeUtf8(s, n, i, cp, ok);
    if (!ok) {
      if (flags & MB_ERR_INVALID_CHARS) return false;
      out.push_back(kReplacement);
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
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

bool Utf16ToUtf8(const char16_t* in, size_t n, DWORD flags, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    char32_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (flags & WC_ERR_INVALID_CHARS) return false;
      AppendUtf8(out, kReplacement);  // lone surrogate
    } else {
      AppendUtf8(out, u);
    }
  }
  return true;
}

// An iconv descriptor, closed on every path.
class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (valid()) iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// iconv in a loop: an unconvertible or incomplete input unit becomes the
// replacement and conversion goes on after it.
template <typename Out>
bool IconvAll(const char* to, const char* from, const char* in, size_t inBytes,
              size_t inUnit, const char* replacement, size_t replacementBytes, Out& out,
              bool& usedReplacement) {
  using Unit = typename Out::value_type;
  IconvHandle cd(to, from);
  if (!cd.valid()) return false;
  char* src = const_cast<char*>(in);
  size_t left = inBytes;
  char buffer[512];
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof(buffer);
    size_t rc = iconv(cd.get(), &src, &left, &dst, &room);
    int error = errno;
    out.append(reinterpret_cast<const Unit*>(buffer), (dst - buffer) / sizeof(Unit));
    if (rc != static_cast<size_t>(-1) || error == E2BIG) continue;
    if (error != EILSEQ && error != EINVAL) return false;
    out.append(reinterpret_cast<const Unit*>(replacement), replacementBytes / sizeof(Unit));
    usedReplacement = true;
    size_t skip = left < inUnit ? left : inUnit;
    src += skip;
    left -= skip;
  }
  return true;
}

// Results are counted in int, as the API's; a longer one cannot be reported.
constexpr size_t kMaxResult = 0x7FFFFFFF;

// Both conversions end alike: capacity 0 asks for the size; a result that
// does not fit (or exceeds an int) fails with ERROR_INSUFFICIENT_BUFFER.
template <typename Text, typename Unit>
int HandOut(const Text& out, Unit* destination, int capacity) {
  if (out.size() > kMaxResult ||
      (capacity != 0 && out.size() > static_cast<size_t>(capacity))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (capacity != 0) std::memcpy(destination, out.data(), out.size() * sizeof(Unit));
  return static_cast<int>(out.size());
}

}  // namespace

// MultiByteToWideChar: converts cbMultiByte bytes (-1: through the
// terminator) to UTF-16. With cchWideChar 0 returns the units needed. Fails
// (0) with ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS,
// ERROR_NO_UNICODE_TRANSLATION or ERROR_INSUFFICIENT_BUFFER.
PAL_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte,
                                int cbMultiByte, LPWSTR wideChar, int cchWideChar) {
  return pal::ExportGuard(0, [&]() -> int {
    if (multiByte == nullptr || cbMultiByte == 0 || cchWideChar < 0 ||
        (wideChar == nullptr && cchWideChar != 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    size_t n = cbMultiByte < 0 ? std::strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
    std::u16string out;
    if (codePage == CP_UTF8) {
      if (!Utf8ToUtf16(multiByte, n, flags, out)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
    } else if (codePage == kCodePageGbk) {
      bool replaced = false;
      const char16_t question = u'?';
      if (!IconvAll("UTF-16LE", "CP936", multiByte, n, 1,
                    reinterpret_cast<const char*>(&question), sizeof(question), out, replaced) ||
          (replaced && (flags & MB_ERR_INVALID_CHARS))) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return HandOut(out, wideChar, cchWideChar);
  });
}

// WideCharToMultiByte: the mirror image. For CP_UTF8 defaultChar and
// usedDefaultChar must be NULL (ERROR_INVALID_PARAMETER otherwise), as on
// Windows; for 936 an unmappable character becomes defaultChar or '?'.
PAL_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar,
                                int cchWideChar, LPSTR multiByte, int cbMultiByte,
                                LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  return pal::ExportGuard(0, [&]() -> int {
    if (wideChar == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
        (multiByte == nullptr && cbMultiByte != 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    size_t n = cchWideChar < 0 ? wcslen(wideChar) + 1 : static_cast<size_t>(cchWideChar);
    std::string out;
    if (codePage == CP_UTF8) {
      if (defaultChar != nullptr || usedDefaultChar != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
      }
      if (!Utf16ToUtf8(wideChar, n, flags, out)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
    } else if (codePage == kCodePageGbk) {
      if (flags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
      }
      bool replaced = false;
      const char* fallback = defaultChar != nullptr ? defaultChar : "?";
      if (!IconvAll("CP936", "UTF-16LE", reinterpret_cast<const char*>(wideChar),
                    n * sizeof(char16_t), sizeof(char16_t), fallback, std::strlen(fallback), out,
                    replaced)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      if (usedDefaultChar != nullptr) *usedDefaultChar = replaced ? TRUE : FALSE;
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return HandOut(out, multiByte, cbMultiByte);
  });
}
