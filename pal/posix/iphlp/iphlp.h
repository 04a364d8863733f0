// IP Helper (iphlpapi.h, iptypes.h, ipmib.h) and the Winsock address types
// the code touches, declared from the public documentation with the x64
// Windows layouts.
#pragma once

// inet_addr and inet_ntoa are the C library's own: same contract as
// Winsock's (dotted text <-> 32-bit address in network byte order,
// INADDR_NONE for bad text, the text in a per-thread buffer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "pal/posix/base/base.h"

typedef void* PVOID;
typedef ULONG* PULONG;
typedef uint16_t USHORT;
typedef uint8_t UINT8;
typedef uint64_t ULONG64;

// ---- Winsock address types ----
// The C library's sockaddr and sockaddr_in have Windows' layout (a 16-bit
// family first, then port and address; 16 bytes). AF_INET is 2 on both;
// AF_INET6 is 10 here where Windows has 23, and the sockaddr_in6 it tags is
// this system's.
typedef struct sockaddr SOCKADDR;
typedef struct sockaddr* PSOCKADDR;
typedef struct sockaddr* LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct in_addr IN_ADDR;
typedef USHORT ADDRESS_FAMILY;

typedef struct _SOCKET_ADDRESS {
  LPSOCKADDR lpSockaddr;
  INT iSockaddrLength;
} SOCKET_ADDRESS, *PSOCKET_ADDRESS, *LPSOCKET_ADDRESS;

// ---- Status codes of the IP Helper calls (winerror.h values) ----
#define ERROR_CAN_NOT_COMPLETE 1003L
#define ERROR_ADDRESS_NOT_ASSOCIATED 1228L
#define ERROR_NETWORK_UNREACHABLE 1231L
#define ERROR_HOST_UNREACHABLE 1232L

// ---- Routing table row ----
typedef ULONG IF_INDEX;
typedef ULONG NET_IFINDEX;

#define MIB_IPROUTE_TYPE_OTHER 1
#define MIB_IPROUTE_TYPE_INVALID 2
#define MIB_IPROUTE_TYPE_DIRECT 3
#define MIB_IPROUTE_TYPE_INDIRECT 4
#define MIB_IPPROTO_NETMGMT 3

typedef struct _MIB_IPFORWARDROW {
  DWORD dwForwardDest;
  DWORD dwForwardMask;
  DWORD dwForwardPolicy;
  DWORD dwForwardNextHop;
  IF_INDEX dwForwardIfIndex;
  DWORD dwForwardType;
  DWORD dwForwardProto;
  DWORD dwForwardAge;
  DWORD dwForwardNextHopAS;
  DWORD dwForwardMetric1;
  DWORD dwForwardMetric2;
  DWORD dwForwardMetric3;
  DWORD dwForwardMetric4;
  DWORD dwForwardMetric5;
} MIB_IPFORWARDROW, *PMIB_IPFORWARDROW;

// ---- Adapter addresses ----
#define GAA_FLAG_SKIP_UNICAST 0x0001
#define GAA_FLAG_SKIP_ANYCAST 0x0002
#define GAA_FLAG_SKIP_MULTICAST 0x0004
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008
#define GAA_FLAG_INCLUDE_PREFIX 0x0010
#define GAA_FLAG_SKIP_FRIENDLY_NAME 0x0020

#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MAX_DHCPV6_DUID_LENGTH 130

#define IP_ADAPTER_DHCP_ENABLED 0x00000004
#define IP_ADAPTER_IPV4_ENABLED 0x00000080
#define IP_ADAPTER_IPV6_ENABLED 0x00000100

#define IF_TYPE_OTHER 1
#define IF_TYPE_ETHERNET_CSMACD 6
#define IF_TYPE_SOFTWARE_LOOPBACK 24

typedef ULONG IFTYPE;
typedef uint32_t NET_IF_COMPARTMENT_ID;
typedef GUID NET_IF_NETWORK_GUID;

typedef union _NET_LUID_LH {
  ULONG64 Value;
  struct {
    ULONG64 Reserved : 24;
    ULONG64 NetLuidIndex : 24;
    ULONG64 IfType : 16;
  } Info;
} NET_LUID_LH, IF_LUID;

typedef enum {
  IpPrefixOriginOther = 0,
  IpPrefixOriginManual,
  IpPrefixOriginWellKnown,
  IpPrefixOriginDhcp,
  IpPrefixOriginRouterAdvertisement,
  IpPrefixOriginUnchanged = 16
} IP_PREFIX_ORIGIN;

typedef enum {
  IpSuffixOriginOther = 0,
  IpSuffixOriginManual,
  IpSuffixOriginWellKnown,
  IpSuffixOriginDhcp,
  IpSuffixOriginLinkLayerAddress,
  IpSuffixOriginRandom,
  IpSuffixOriginUnchanged = 16
} IP_SUFFIX_ORIGIN;

typedef enum {
  IpDadStateInvalid = 0,
  IpDadStateTentative,
  IpDadStateDuplicate,
  IpDadStateDeprecated,
  IpDadStatePreferred
} IP_DAD_STATE;

typedef enum {
  IfOperStatusUp = 1,
  IfOperStatusDown,
  IfOperStatusTesting,
  IfOperStatusUnknown,
  IfOperStatusDormant,
  IfOperStatusNotPresent,
  IfOperStatusLowerLayerDown
} IF_OPER_STATUS;

typedef enum {
  NET_IF_CONNECTION_DEDICATED = 1,
  NET_IF_CONNECTION_PASSIVE = 2,
  NET_IF_CONNECTION_DEMAND = 3,
  NET_IF_CONNECTION_MAXIMUM = 4
} NET_IF_CONNECTION_TYPE;

typedef enum { TUNNEL_TYPE_NONE = 0, TUNNEL_TYPE_OTHER = 1 } TUNNEL_TYPE;

typedef struct _IP_ADAPTER_UNICAST_ADDRESS_LH {
  union {
    ULONGLONG Alignment;
    struct {
      ULONG Length;
      DWORD Flags;
    };
  };
  struct _IP_ADAPTER_UNICAST_ADDRESS_LH* Next;
  SOCKET_ADDRESS Address;
  IP_PREFIX_ORIGIN PrefixOrigin;
  IP_SUFFIX_ORIGIN SuffixOrigin;
  IP_DAD_STATE DadState;
  ULONG ValidLifetime;
  ULONG PreferredLifetime;
  ULONG LeaseLifetime;
  UINT8 OnLinkPrefixLength;
} IP_ADAPTER_UNICAST_ADDRESS_LH, IP_ADAPTER_UNICAST_ADDRESS, *PIP_ADAPTER_UNICAST_ADDRESS_LH,
    *PIP_ADAPTER_UNICAST_ADDRESS;

typedef struct _IP_ADAPTER_PREFIX_XP {
  union {
    ULONGLONG Alignment;
    struct {
      ULONG Length;
      DWORD Flags;
    };
  };
  struct _IP_ADAPTER_PREFIX_XP* Next;
  SOCKET_ADDRESS Address;
  ULONG PrefixLength;
} IP_ADAPTER_PREFIX_XP, IP_ADAPTER_PREFIX, *PIP_ADAPTER_PREFIX_XP, *PIP_ADAPTER_PREFIX;

// Lists this emulation leaves empty (their heads are always null).
struct _IP_ADAPTER_ANYCAST_ADDRESS_XP;
struct _IP_ADAPTER_MULTICAST_ADDRESS_XP;
struct _IP_ADAPTER_DNS_SERVER_ADDRESS_XP;
struct _IP_ADAPTER_WINS_SERVER_ADDRESS_LH;
struct _IP_ADAPTER_GATEWAY_ADDRESS_LH;
struct _IP_ADAPTER_DNS_SUFFIX;

typedef struct _IP_ADAPTER_ADDRESSES_LH {
  union {
    ULONGLONG Alignment;
    struct {
      ULONG Length;
      IF_INDEX IfIndex;
    };
  };
  struct _IP_ADAPTER_ADDRESSES_LH* Next;
  PCHAR AdapterName;
  PIP_ADAPTER_UNICAST_ADDRESS_LH FirstUnicastAddress;
  struct _IP_ADAPTER_ANYCAST_ADDRESS_XP* FirstAnycastAddress;
  struct _IP_ADAPTER_MULTICAST_ADDRESS_XP* FirstMulticastAddress;
  struct _IP_ADAPTER_DNS_SERVER_ADDRESS_XP* FirstDnsServerAddress;
  WCHAR* DnsSuffix;
  WCHAR* Description;
  WCHAR* FriendlyName;
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  ULONG PhysicalAddressLength;
  ULONG Flags;
  ULONG Mtu;
  IFTYPE IfType;
  IF_OPER_STATUS OperStatus;
  IF_INDEX Ipv6IfIndex;
  ULONG ZoneIndices[16];
  PIP_ADAPTER_PREFIX_XP FirstPrefix;
  ULONG64 TransmitLinkSpeed;
  ULONG64 ReceiveLinkSpeed;
  struct _IP_ADAPTER_WINS_SERVER_ADDRESS_LH* FirstWinsServerAddress;
  struct _IP_ADAPTER_GATEWAY_ADDRESS_LH* FirstGatewayAddress;
  ULONG Ipv4Metric;
  ULONG Ipv6Metric;
  IF_LUID Luid;
  SOCKET_ADDRESS Dhcpv4Server;
  NET_IF_COMPARTMENT_ID CompartmentId;
  NET_IF_NETWORK_GUID NetworkGuid;
  NET_IF_CONNECTION_TYPE ConnectionType;
  TUNNEL_TYPE TunnelType;
  SOCKET_ADDRESS Dhcpv6Server;
  BYTE Dhcpv6ClientDuid[MAX_DHCPV6_DUID_LENGTH];
  ULONG Dhcpv6ClientDuidLength;
  ULONG Dhcpv6Iaid;
  struct _IP_ADAPTER_DNS_SUFFIX* FirstDnsSuffix;
} IP_ADAPTER_ADDRESSES_LH, IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES_LH,
    *PIP_ADAPTER_ADDRESSES;

// The members the code reads sit where Windows puts them.
static_assert(sizeof(MIB_IPFORWARDROW) == 56, "MIB_IPFORWARDROW layout");
static_assert(offsetof(MIB_IPFORWARDROW, dwForwardIfIndex) == 16, "MIB_IPFORWARDROW layout");
static_assert(sizeof(SOCKET_ADDRESS) == 16, "SOCKET_ADDRESS layout");
static_assert(sizeof(SOCKADDR_IN) == 16, "sockaddr_in layout");
static_assert(offsetof(IP_ADAPTER_UNICAST_ADDRESS, Address) == 16, "unicast layout");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, IfIndex) == 4, "adapter layout");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, Next) == 8, "adapter layout");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, FirstUnicastAddress) == 24, "adapter layout");
static_assert(offsetof(IP_ADAPTER_ADDRESSES, FirstPrefix) == 176, "adapter layout");
static_assert(sizeof(IP_ADAPTER_ADDRESSES) == 448, "adapter layout");

// GetBestRoute: the route the system would use toward dwDestAddr (network
// byte order); dwSourceAddr, when not 0, picks among equal routes the one
// leaving by that local address. Here the kernel's own lookup (netlink
// RTM_GETROUTE; no packet is sent). Returns NO_ERROR and fills *pBestRoute
// (dwForwardIfIndex, Dest, Mask, NextHop, Type, Proto, Metric1), or
// ERROR_INVALID_PARAMETER (pBestRoute NULL), ERROR_NETWORK_UNREACHABLE /
// ERROR_HOST_UNREACHABLE (no route), ERROR_CAN_NOT_COMPLETE (any other
// failure); *pBestRoute is left alone on failure. The last error is not set.
PAL_API DWORD GetBestRoute(DWORD dwDestAddr, DWORD dwSourceAddr, PMIB_IPFORWARDROW pBestRoute);

// GetAdaptersAddresses: the machine's interfaces (getifaddrs order, indexes
// from if_nametoindex) for Family AF_INET, AF_INET6 or AF_UNSPEC, each an
// IP_ADAPTER_ADDRESSES record linked by Next, with its unicast addresses of
// that family in the system's order, all laid out in the caller's buffer.
// Filled: Length, IfIndex, Next, AdapterName, FirstUnicastAddress (Length,
// Flags 0, Address, OnLinkPrefixLength, lifetimes infinite, DadState
// preferred), FirstPrefix (with GAA_FLAG_INCLUDE_PREFIX: one on-link prefix
// per address), DnsSuffix (empty), Description and FriendlyName (the
// interface name; FriendlyName empty with GAA_FLAG_SKIP_FRIENDLY_NAME),
// PhysicalAddress, Flags, IfType, OperStatus, Ipv6IfIndex; the rest zero.
// Returns the status (the last error is not set): NO_ERROR;
// ERROR_BUFFER_OVERFLOW with *SizePointer set to the size needed when
// AdapterAddresses is NULL or *SizePointer is too small (the buffer is
// not touched); ERROR_INVALID_PARAMETER for a NULL SizePointer or another
// family; ERROR_NO_DATA when there is no interface; ERROR_NOT_ENOUGH_MEMORY.
PAL_API ULONG GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                                   PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer);
