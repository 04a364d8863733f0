// GetAdaptersAddresses over getifaddrs: the machine's interfaces with their
// addresses, laid out as Windows lays them out, as linked records in the
// caller's buffer.
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pal/posix/iphlp/iphlp.h"
#include "pal/posix/iphlp/replacedAnswers.h"
#include "pal/posix/base/exportGuard.h"

namespace {

// Every piece starts on a multiple of 8, which suits the pointers and 64-bit members of the
// records.
constexpr size_t kRecordAlignment = 8;
constexpr ULONG kInfiniteLifetime = 0xFFFFFFFFu;
constexpr uint8_t kIpv4Bits = 32;
constexpr uint8_t kIpv6Bits = 128;
// The default prefixes apply only to replaced addresses written without a "/bits" part; a machine
// address without a netmask gets the full 32 or 128 bits.
constexpr uint8_t kDefaultIpv4Prefix = 24;
constexpr uint8_t kDefaultIpv6Prefix = 64;

// One address of either family. length is the size of the real sockaddr_in or sockaddr_in6 inside
// the larger storage, and only that many bytes are copied out.
struct AddressInfo {
  sockaddr_storage address{};
  socklen_t length = 0;
  uint8_t prefixLength = 0;
};

// One interface, gathered before anything is laid out, so that the measuring and the writing pass
// work from the same data.
struct AdapterInfo {
  DWORD ifIndex = 0;
  std::string name;
  std::vector<AddressInfo> addresses;
  std::vector<BYTE> physicalAddress;
  bool up = true;
  bool loopback = false;
  // These two say which families the interface has, even when the caller's family filter keeps the
  // addresses themselves out of the list.
  bool hasIpv4 = false;
  bool hasIpv6 = false;
};

bool FamilyWanted(ULONG family, int addressFamily) {
  return family == AF_UNSPEC || static_cast<int>(family) == addressFamily;
}

uint8_t CountPrefixBits(const BYTE* mask, size_t bytes) {
  uint8_t bits = 0;
  for (size_t i = 0; i < bytes; ++i)
    for (BYTE b = mask[i]; b & 0x80; b = static_cast<BYTE>(b << 1)) ++bits;
  return bits;
}

// Copies an IPv4 or IPv6 address and derives its prefix length from the netmask; a null netmask
// counts as a single host. False for any other family, with info untouched. address must not be
// null.
bool MakeAddress(const sockaddr* address, const sockaddr* netmask, AddressInfo& info) {
  if (address->sa_family == AF_INET) {
    info.length = sizeof(sockaddr_in);
    std::memcpy(&info.address, address, info.length);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(netmask);
    info.prefixLength = mask ? CountPrefixBits(reinterpret_cast<const BYTE*>(&mask->sin_addr), 4)
                             : kIpv4Bits;
    return true;
  }
  if (address->sa_family == AF_INET6) {
    info.length = sizeof(sockaddr_in6);
    std::memcpy(&info.address, address, info.length);
    const auto* mask = reinterpret_cast<const sockaddr_in6*>(netmask);
    info.prefixLength = mask ? CountPrefixBits(mask->sin6_addr.s6_addr, 16) : kIpv6Bits;
    return true;
  }
  return false;
}

// Finds the adapter of that name or appends it. The reference points into the vector, so it holds
// only until the next adapter is added.
AdapterInfo& AdapterNamed(std::vector<AdapterInfo>& adapters, const char* name) {
  for (AdapterInfo& adapter : adapters)
    if (adapter.name == name) return adapter;
  adapters.emplace_back();
  adapters.back().name = name;
  // if_nametoindex gives 0 when the interface has gone away since it was listed.
  adapters.back().ifIndex = if_nametoindex(name);
  return adapters.back();
}

// getifaddrs returns an entry per address, so one interface usually shows up several times; its
// entries are merged by name into one AdapterInfo.
void TakeInterfaceEntry(const ifaddrs& entry, ULONG family, std::vector<AdapterInfo>& adapters) {
  AdapterInfo& adapter = AdapterNamed(adapters, entry.ifa_name);
  adapter.up = (entry.ifa_flags & IFF_UP) != 0;
  adapter.loopback = (entry.ifa_flags & IFF_LOOPBACK) != 0;
  // An interface without an address still stays in the list, with its name and state.
  if (entry.ifa_addr == nullptr) return;
  const int addressFamily = entry.ifa_addr->sa_family;
  if (addressFamily == AF_PACKET) {
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
    // Cut to the 8 bytes of the record's PhysicalAddress array; FillAdapterFacts copies the whole
    // vector there and relies on this limit.
    size_t length = link->sll_halen < MAX_ADAPTER_ADDRESS_LENGTH ? link->sll_halen
                                                                 : MAX_ADAPTER_ADDRESS_LENGTH;
    adapter.physicalAddress.assign(link->sll_addr, link->sll_addr + length);
    return;
  }
  // Set before the family filter, so an AF_INET query still reports an interface's IPv6 in Flags
  // and Ipv6IfIndex.
  if (addressFamily == AF_INET) adapter.hasIpv4 = true;
  if (addressFamily == AF_INET6) adapter.hasIpv6 = true;
  if (!FamilyWanted(family, addressFamily)) return;
  AddressInfo info;
  if (MakeAddress(entry.ifa_addr, entry.ifa_netmask, info)) adapter.addresses.push_back(info);
}

// The machine's interfaces in getifaddrs order; 0 or the status to return.
ULONG MachineAdapters(ULONG family, std::vector<AdapterInfo>& adapters) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0)
    return errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_CAN_NOT_COMPLETE;
  // Owns the list from here on, so it is freed even if growing the vector throws.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, freeifaddrs);
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next)
    TakeInterfaceEntry(*entry, family, adapters);
  return NO_ERROR;
}

// Reads "address" or "address/bits", trying IPv4 first and then IPv6. False when the address part
// is neither.
bool ParseReplacedAddress(const std::string& text, AddressInfo& info) {
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  const bool hasPrefix = slash != std::string::npos;
  const int prefix = hasPrefix ? std::atoi(text.c_str() + slash + 1) : -1;
  auto prefixOr = [&](uint8_t bits, uint8_t fallback) {
    if (!hasPrefix) return fallback;
    return static_cast<uint8_t>(prefix < 0 ? 0 : (prefix > bits ? bits : prefix));
  };
  sockaddr_in v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    info.length = sizeof(v4);
    std::memcpy(&info.address, &v4, sizeof(v4));
    info.prefixLength = prefixOr(kIpv4Bits, kDefaultIpv4Prefix);
    return true;
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    info.length = sizeof(v6);
    std::memcpy(&info.address, &v6, sizeof(v6));
    info.prefixLength = prefixOr(kIpv6Bits, kDefaultIpv6Prefix);
    return true;
  }
  return false;
}

// Builds the same AdapterInfo list from the replaced answers. They carry no link details, so each
// adapter keeps the defaults: up, not loopback, no physical address.
std::vector<AdapterInfo> ReplacedAdapters(
    const std::vector<pal::iphlp::ReplacedAdapter>& replaced, ULONG family) {
  std::vector<AdapterInfo> adapters;
  for (const pal::iphlp::ReplacedAdapter& given : replaced) {
    AdapterInfo adapter;
    adapter.ifIndex = given.ifIndex;
    adapter.name = given.name;
    for (const std::string& text : given.addresses) {
      AddressInfo info;
      // Text that does not parse is skipped; the adapter and its other addresses remain.
      if (!ParseReplacedAddress(text, info)) continue;
      const int addressFamily = info.address.ss_family;
      adapter.hasIpv4 |= addressFamily == AF_INET;
      adapter.hasIpv6 |= addressFamily == AF_INET6;
      if (FamilyWanted(family, addressFamily)) adapter.addresses.push_back(info);
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

// Hands out aligned pieces of the caller's buffer; with no buffer it only
// counts, so the same walk measures and writes.
class BufferCarver {
 public:
  explicit BufferCarver(BYTE* buffer) : base(buffer) {}
  // Reserves the next piece and returns it zeroed, or null when only measuring. Both passes must
  // make the same calls with the same sizes in the same order, or the measured size will not fit
  // what is written.
  template <typename T>
  T* Take(size_t bytes) {
    // With 21 bytes used, the next piece starts at 24; if it takes 10, used becomes 34.
    size_t start = (used + kRecordAlignment - 1) & ~(kRecordAlignment - 1);
    used = start + bytes;
    if (base == nullptr) return nullptr;
    std::memset(base + start, 0, bytes);
    return reinterpret_cast<T*>(base + start);
  }
  size_t Used() const { return used; }
  bool Writing() const { return base != nullptr; }

 private:
  BYTE* base;
  size_t used = 0;
};

LPSOCKADDR CopySockaddr(BufferCarver& carver, const AddressInfo& info) {
  auto* copy = carver.Take<sockaddr>(info.length);
  if (copy != nullptr) std::memcpy(copy, &info.address, info.length);
  return copy;
}

// Widens byte by byte. The cast to unsigned char makes 0xE9 the unit 0x00E9 instead of a
// sign-extended value, and the terminator is the zero that Take left.
WCHAR* CopyWide(BufferCarver& carver, const std::string& text) {
  auto* copy = carver.Take<WCHAR>((text.size() + 1) * sizeof(WCHAR));
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < text.size(); ++i) copy[i] = static_cast<unsigned char>(text[i]);
  return copy;
}

PIP_ADAPTER_UNICAST_ADDRESS LayOutUnicast(BufferCarver& carver, const AddressInfo& info) {
  auto* unicast = carver.Take<IP_ADAPTER_UNICAST_ADDRESS>(sizeof(IP_ADAPTER_UNICAST_ADDRESS));
  // Taken before the null check, so that the measuring pass counts the address too. LayOutPrefix
  // and LayOutAdapter keep the same order.
  LPSOCKADDR address = CopySockaddr(carver, info);
  if (unicast == nullptr) return nullptr;
  unicast->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS);
  unicast->Address.lpSockaddr = address;
  unicast->Address.iSockaddrLength = static_cast<INT>(info.length);
  unicast->PrefixOrigin = IpPrefixOriginManual;
  unicast->SuffixOrigin = IpSuffixOriginManual;
  unicast->DadState = IpDadStatePreferred;
  unicast->ValidLifetime = kInfiniteLifetime;
  unicast->PreferredLifetime = kInfiniteLifetime;
  unicast->LeaseLifetime = kInfiniteLifetime;
  unicast->OnLinkPrefixLength = info.prefixLength;
  return unicast;
}

// Clears the host bits of an address. Only IPv4 and IPv6 get this far, so the else branch can take
// the address as IPv6.
AddressInfo OnLinkPrefixOf(const AddressInfo& info) {
  AddressInfo prefix = info;
  BYTE* bytes;
  size_t size;
  if (info.address.ss_family == AF_INET) {
    bytes = reinterpret_cast<BYTE*>(&reinterpret_cast<sockaddr_in*>(&prefix.address)->sin_addr);
    size = 4;
  } else {
    bytes = reinterpret_cast<sockaddr_in6*>(&prefix.address)->sin6_addr.s6_addr;
    size = 16;
  }
  for (size_t i = 0; i < size; ++i) {
    const int kept = static_cast<int>(info.prefixLength) - static_cast<int>(i * 8);
    if (kept >= 8) continue;
    bytes[i] = kept <= 0 ? 0 : static_cast<BYTE>(bytes[i] & (0xFF << (8 - kept)));
  }
  return prefix;
}

PIP_ADAPTER_PREFIX LayOutPrefix(BufferCarver& carver, const AddressInfo& info) {
  auto* prefix = carver.Take<IP_ADAPTER_PREFIX>(sizeof(IP_ADAPTER_PREFIX));
  const AddressInfo network = OnLinkPrefixOf(info);
  LPSOCKADDR address = CopySockaddr(carver, network);
  if (prefix == nullptr) return nullptr;
  prefix->Length = sizeof(IP_ADAPTER_PREFIX);
  prefix->Address.lpSockaddr = address;
  prefix->Address.iSockaddrLength = static_cast<INT>(network.length);
  prefix->PrefixLength = info.prefixLength;
  return prefix;
}

// Lays out one record per address through make and links them in order. Returns null when there
// are no addresses or when only measuring.
template <typename Record, typename Make>
Record* LayOutList(BufferCarver& carver, const std::vector<AddressInfo>& addresses, Make make) {
  Record* first = nullptr;
  Record* last = nullptr;
  for (const AddressInfo& info : addresses) {
    Record* record = make(carver, info);
    // Null means measuring: nothing to link, but the loop goes on so that the remaining records
    // are counted.
    if (record == nullptr) continue;
    if (last == nullptr) first = record; else last->Next = record;
    last = record;
  }
  return first;
}

// Sets only what is known; the members not set here or in LayOutAdapter stay zero from Take.
void FillAdapterFacts(const AdapterInfo& info, PIP_ADAPTER_ADDRESSES adapter) {
  adapter->Length = sizeof(IP_ADAPTER_ADDRESSES);
  adapter->IfIndex = info.ifIndex;
  adapter->Ipv6IfIndex = info.hasIpv6 ? info.ifIndex : 0;
  if (!info.physicalAddress.empty())
    std::memcpy(adapter->PhysicalAddress, info.physicalAddress.data(), info.physicalAddress.size());
  adapter->PhysicalAddressLength = static_cast<ULONG>(info.physicalAddress.size());
  adapter->Flags = (info.hasIpv4 ? IP_ADAPTER_IPV4_ENABLED : 0) |
                   (info.hasIpv6 ? IP_ADAPTER_IPV6_ENABLED : 0);
  adapter->IfType = info.loopback ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_ETHERNET_CSMACD;
  adapter->OperStatus = info.up ? IfOperStatusUp : IfOperStatusDown;
  adapter->ConnectionType = NET_IF_CONNECTION_DEDICATED;
  adapter->TunnelType = TUNNEL_TYPE_NONE;
}

// Lays out one adapter followed by everything it points to. The record is taken first, so the
// first adapter sits at the very start of the buffer, where the caller expects it.
PIP_ADAPTER_ADDRESSES LayOutAdapter(BufferCarver& carver, const AdapterInfo& info, ULONG flags) {
  auto* adapter = carver.Take<IP_ADAPTER_ADDRESSES>(sizeof(IP_ADAPTER_ADDRESSES));
  auto* name = carver.Take<char>(info.name.size() + 1);
  if (name != nullptr) std::memcpy(name, info.name.c_str(), info.name.size() + 1);
  PIP_ADAPTER_UNICAST_ADDRESS unicast = nullptr;
  if ((flags & GAA_FLAG_SKIP_UNICAST) == 0)
    unicast = LayOutList<IP_ADAPTER_UNICAST_ADDRESS>(carver, info.addresses, LayOutUnicast);
  PIP_ADAPTER_PREFIX prefixes = nullptr;
  if ((flags & GAA_FLAG_INCLUDE_PREFIX) != 0)
    prefixes = LayOutList<IP_ADAPTER_PREFIX>(carver, info.addresses, LayOutPrefix);
  WCHAR* dnsSuffix = CopyWide(carver, std::string());
  WCHAR* description = CopyWide(carver, info.name);
  const bool friendly = (flags & GAA_FLAG_SKIP_FRIENDLY_NAME) == 0;
  // A skipped friendly name still gets an empty string, so the pointer is not null in a written
  // record.
  WCHAR* friendlyName = CopyWide(carver, friendly ? info.name : std::string());
  // Every Take must come before this return, otherwise the measured size falls short.
  if (adapter == nullptr) return nullptr;
  FillAdapterFacts(info, adapter);
  adapter->AdapterName = name;
  adapter->FirstUnicastAddress = unicast;
  adapter->FirstPrefix = prefixes;
  adapter->DnsSuffix = dnsSuffix;
  adapter->Description = description;
  adapter->FriendlyName = friendlyName;
  return adapter;
}

// Walks the adapters once; with a buffer it also writes and links them.
size_t LayOutAdapters(BYTE* buffer, const std::vector<AdapterInfo>& adapters, ULONG flags) {
  BufferCarver carver(buffer);
  PIP_ADAPTER_ADDRESSES last = nullptr;
  for (const AdapterInfo& info : adapters) {
    PIP_ADAPTER_ADDRESSES adapter = LayOutAdapter(carver, info, flags);
    // The last adapter's Next stays null from the zero fill, which ends the list.
    if (last != nullptr) last->Next = adapter;
    last = adapter;
  }
  return carver.Used();
}

// Collects the adapters once, measures them, and writes only if the caller's buffer is large
// enough.
ULONG ListAdapters(ULONG Family, ULONG Flags, PIP_ADAPTER_ADDRESSES AdapterAddresses,
                   PULONG SizePointer) {
  std::vector<AdapterInfo> adapters;
  std::vector<pal::iphlp::ReplacedAdapter> replaced;
  if (pal::iphlp::TakeAdapterOverride(&replaced)) {
    adapters = ReplacedAdapters(replaced, Family);
  } else {
    ULONG status = MachineAdapters(Family, adapters);
    if (status != NO_ERROR) return status;
  }
  // Tests for adapters, not addresses: an interface with no address of the wanted family is still
  // reported, with an empty unicast list.
  if (adapters.empty()) return ERROR_NO_DATA;

  const size_t needed = LayOutAdapters(nullptr, adapters, Flags);
  if (AdapterAddresses == nullptr || *SizePointer < needed) {
    *SizePointer = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Same adapters and flags as the measuring pass, so exactly the needed bytes are used.
  // *SizePointer keeps the caller's value on success.
  LayOutAdapters(reinterpret_cast<BYTE*>(AdapterAddresses), adapters, Flags);
  return NO_ERROR;
}

}  // namespace

// Only GAA_FLAG_SKIP_UNICAST, GAA_FLAG_INCLUDE_PREFIX and GAA_FLAG_SKIP_FRIENDLY_NAME change the
// result; other flags are accepted without effect.
PAL_API ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID /*Reserved*/,
                                   PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer) {
  return pal::GuardedStatusCall("GetAdaptersAddresses", [&]() -> ULONG {
    if (SizePointer == nullptr) return ERROR_INVALID_PARAMETER;
    if (Family != AF_INET && Family != AF_INET6 && Family != AF_UNSPEC) {
      return ERROR_INVALID_PARAMETER;
    }
    return ListAdapters(Family, Flags, AdapterAddresses, SizePointer);
  });
}
