/*
 * Converts text between UTF-16 and a code page, makes outside text fit for a log record, and finds
 * the local IPv4 address. For the log, a value is first cut to a character limit and then escaped;
 * both steps return an empty string rather than throw. The address comes from asking the routing
 * table which interface leads to a public address, then taking that interface's first unicast
 * address from the adapter list. Nothing here keeps state between calls.
 */
#include "abnormal_access/bruteForceDetect/src/utils.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "abnormal_access/common/bfLog.h"

std::string WideToNarrow(const WCHAR* text, UINT codePage) {
  if (text == nullptr || text[0] == 0) return std::string();
  // Length -1 means zero-terminated input, so the size returned counts the terminator, and 0 means
  // failure. The second call must use the same code page and flags for this size to fit.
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
  // Building from the pointer stops at the first zero, which leaves the counted terminator out of
  // the string.
  return WString(buffer.data());
}

namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr char kHex[] = "0123456789abcdef";
constexpr char kCutMarkerStart[] = "...[cut ";
constexpr char kCutMarkerEnd[] = " characters]";

bool ContinuesSequence(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of a UTF-8 sequence at text[i] that the log escapes as
// \uHHHH, with its length; 0 for any other.
size_t EscapedSequence(const std::string& text, size_t i, uint32_t* codePoint) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  // Checked before each at() that looks ahead, so a sequence cut short at the end of the text is
  // never read past it.
  const size_t left = text.size() - i;
  if (left >= 2 && at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) {
    *codePoint = at(1);  // C1 control
    return 2;
  }
  if (left < 3 || at(0) != 0xE2 || !ContinuesSequence(at(2))) return 0;
  // Joins the low six bits of the last two bytes: E2 80 AE gives 0x2000 | 0 | 0x2E = 0x202E, and
  // E2 81 A6 gives 0x2000 | 0x40 | 0x26 = 0x2066.
  const uint32_t value = 0x2000u | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
  const bool bidiOverride = (value >= 0x202A && value <= 0x202E) ||
                            (value >= 0x2066 && value <= 0x2069);
  if (!ContinuesSequence(at(1)) || !bidiOverride) return 0;
  *codePoint = value;
  return 3;
}

void AppendHex(std::string& out, uint32_t value, int digits) {
  // Highest digit first, padded with zeros: value 0x1B with two digits gives "1b".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0x0F]);
}

void AppendEscapedByte(std::string& out, unsigned char c) {
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else {
    out += "\\x";
    AppendHex(out, c, 2);
  }
}

}  // namespace

std::string EscapeForLog(const std::string& text) noexcept try {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t codePoint = 0;
    if (c < kFirstPrintable || c == kDelete) {
      AppendEscapedByte(out, c);
      ++i;
    } else if (const size_t length = EscapedSequence(text, i, &codePoint)) {
      out += "\\u";
      AppendHex(out, codePoint, 4);
      i += length;
    } else {
      // Other multi-byte characters pass through here one byte at a time, unchanged. So does a
      // backslash, so the escaped text cannot be reliably turned back.
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
} catch (const std::exception&) {
  return std::string();  // out of memory: the value is left out of the record
}

std::string CutForLog(const std::string& text) noexcept try {
  size_t characters = 0;
  size_t cutAt = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if (ContinuesSequence(static_cast<unsigned char>(text[i]))) continue;
    // Marks the first byte of the first character over the limit, so the cut never splits a
    // sequence. Counting goes on for the marker: with a limit of 3, "abcde" becomes "abc...[cut 2
    // characters]".
    if (characters == kLogValueChars) cutAt = i;
    ++characters;
  }
  if (cutAt == text.size()) return text;
  return text.substr(0, cutAt) + kCutMarkerStart + std::to_string(characters - kLogValueChars) +
         kCutMarkerEnd;
} catch (const std::exception&) {
  return std::string();
}

// Cutting first keeps an escape such as \x1b from being split and makes the limit count characters
// of the original text.
std::string LogValue(const std::string& text) noexcept { return EscapeForLog(CutForLog(text)); }

// ===== Local address discovery =====

namespace {

// A public DNS resolver: any stable public address the default route leads to.
constexpr char kProbeAddress[] = "8.8.8.8";
constexpr ULONG kFirstAdapterBufferSize = 15000;
constexpr int kAdapterListAttempts = 3;

// A block of the process heap, freed on every path.
class HeapBlock {
 public:
  explicit HeapBlock(SIZE_T size) : block(HeapAlloc(GetProcessHeap(), 0, size)) {}
  ~HeapBlock() {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
  }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;

  explicit operator bool() const { return block != nullptr; }
  template <typename T>
  T* As() const { return static_cast<T*>(block); }

 private:
  void* block;
};

// The interface index of the best route toward `destination`.
bool FindRouteInterface(DWORD destination, DWORD* ifIndex) {
  auto route = std::make_unique<MIB_IPFORWARDROW>();  // zeroed
  // Only a routing table lookup; no packet goes to the destination.
  if (GetBestRoute(destination, 0, route.get()) != NO_ERROR) return false;
  *ifIndex = route->dwForwardIfIndex;
  return true;
}

// The first adapter on ifIndex that has a unicast address decides; one
// without addresses is passed over. `out` is left alone when none matches.
void TakeFirstAddressOf(const IP_ADAPTER_ADDRESSES* adapters, DWORD ifIndex, std::string& out) {
  for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->IfIndex != ifIndex || adapter->FirstUnicastAddress == nullptr) continue;
    // The cast holds because the list was requested for AF_INET only.
    const auto* address =
        reinterpret_cast<const sockaddr_in*>(adapter->FirstUnicastAddress->Address.lpSockaddr);
    out = inet_ntoa(address->sin_addr);
    return;
  }
}

}  // namespace

bool GetLocalIpAddress(std::string& out) {
  // inet_addr gives network byte order, the form GetBestRoute takes.
  const DWORD probe = static_cast<DWORD>(inet_addr(kProbeAddress));
  DWORD ifIndex = 0;
  if (!FindRouteInterface(probe, &ifIndex)) return false;

  ULONG size = kFirstAdapterBufferSize;
  for (int attempt = 0; attempt < kAdapterListAttempts; ++attempt) {
    HeapBlock buffer(size);
    if (!buffer) {
      BF_LOG_INFO("Memory allocation failed for IP_ADAPTER_ADDRESSES struct\n");
      return false;
    }
    // A list grown past the buffer reports the size it needs now.
    const ULONG status = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                              buffer.As<IP_ADAPTER_ADDRESSES>(), &size);
    // The next round allocates a new block with the updated size; the attempt limit ends the loop
    // if the list keeps growing.
    if (status == ERROR_BUFFER_OVERFLOW) continue;
    if (status != NO_ERROR) return false;
    // The adapter entries point into buffer, so the address is copied out as text before the block
    // is freed.
    TakeFirstAddressOf(buffer.As<IP_ADAPTER_ADDRESSES>(), ifIndex, out);
    return !out.empty();
  }
  return false;
}
