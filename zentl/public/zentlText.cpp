/*
 * Converts text between UTF-16 and a code page in two API calls, one to measure and one to fill,
 * and repairs broken surrogates in place of the bad unit.
 */
#include "zentl/public/zentlText.h"

#include <climits>
#include <vector>

namespace zentl {

WideString toWide(const char* text, size_t length, UINT codePage) {
  // The API counts in int, so a longer text gives an empty result instead of a wrapped length.
  if (text == nullptr || length == 0 || length > INT_MAX) return WideString();
  int inLength = static_cast<int>(length);
  int units = MultiByteToWideChar(codePage, 0, text, inLength, nullptr, 0);
  if (units <= 0) return WideString();
  std::vector<WCHAR> buffer(static_cast<size_t>(units) + 1, 0);
  int written = MultiByteToWideChar(codePage, 0, text, inLength, buffer.data(), units);
  if (written <= 0) return WideString();
  return WideString(buffer.data(), static_cast<size_t>(written));
}

std::string toNarrow(const WideString& text, UINT codePage) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  int inLength = static_cast<int>(text.size());
  // The explicit length keeps a terminator out of the count; for UTF-8 the last two arguments must
  // be null or the call fails.
  int bytes = WideCharToMultiByte(codePage, 0, text.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(bytes) + 1, 0);
  int written = WideCharToMultiByte(codePage, 0, text.data(), inLength, buffer.data(), bytes,
                                    nullptr, nullptr);
  if (written <= 0) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(written));
}

WideString wellFormed(const WideString& text) {
  constexpr WCHAR kReplacement = 0xFFFD;
  auto isHigh = [](WCHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  auto isLow = [](WCHAR unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  WideString out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    // D83D D83D DE00 becomes FFFD D83D DE00; without the skip, DE00 would be tested alone and
    // replaced too.
    if (isHigh(out[i]) && i + 1 < out.size() && isLow(out[i + 1])) {
      ++i;  // a pair
    } else if (isHigh(out[i]) || isLow(out[i])) {
      out[i] = kReplacement;
    }
  }
  return out;
}

}  // namespace zentl
