#include "abnormal_access/bruteForceDetect/src/utils.h"

#include <memory>
#include <exception>
#include <vector>

#include "abnormal_access/common/bfLog.h"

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

std::string EscapeForLog(const std::string& text) noexcept try {
  constexpr unsigned char kDelete = 0x7F;
  constexpr unsigned char kFirstPrintable = 0x20;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= kFirstPrintable && c != kDelete) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
} catch (const std::exception&) {
  return std::string();  // out of memory: the value is left out of the record
}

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
    const auto* address =
        reinterpret_cast<const sockaddr_in*>(adapter->FirstUnicastAddress->Address.lpSockaddr);
    out = inet_ntoa(address->sin_addr);
    return;
  }
}

}  // namespace

bool GetLocalIpAddress(std::string& out) {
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
    if (status == ERROR_BUFFER_OVERFLOW) continue;
    if (status != NO_ERROR) return false;
    TakeFirstAddressOf(buffer.As<IP_ADAPTER_ADDRESSES>(), ifIndex, out);
    return !out.empty();
  }
  return false;
}
