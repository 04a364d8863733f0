#include "abnormal_access/bruteForceDetect/src/utils.h"

#include <vector>

std::string WideToNarrow(const WCHAR* text, UINT codePage) {
  if (text == nullptr || text[0] == 0) return std::string();
  int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size == 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
  WideCharToMultiByte(codePage, 0, text, -1, buffer.data(), size, nullptr, nullptr);
  return std::string(buffer.data());
}

WString NarrowToWide(const char* text, UINT codePage) {
  if (text == nullptr || text[0] == 0) return WString();
  int size = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (size == 0) return WString();
  std::vector<WCHAR> buffer(static_cast<size_t>(size) + 1, 0);
  MultiByteToWideChar(codePage, 0, text, -1, buffer.data(), size);
  return WString(buffer.data());
}
