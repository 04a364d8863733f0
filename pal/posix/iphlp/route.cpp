// GetBestRoute over the kernel's own route lookup (netlink RTM_GETROUTE, the
// question `ip route get` asks): nothing is sent on the network.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "pal/posix/iphlp/iphlp.h"
#include "pal/posix/iphlp/replacedAnswers.h"
#include "pal/posix/base/exportGuard.h"

namespace {

constexpr size_t kReplyBufferSize = 8192;
// An IPv4 address has 32 bits, so this prefix length means one single host.
constexpr uint8_t kHostPrefixLength = 32;

// A netlink socket, closed on every path.
class NetlinkSocket {
 public:
  NetlinkSocket() : fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (fd >= 0) close(fd);
  }
  // A copy would own the same descriptor and close it a second time, perhaps after the number had
  // been reused.
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int Get() const { return fd; }
  bool IsOpen() const { return fd >= 0; }

 private:
  int fd;
};

// Sent as raw bytes, so the members must follow each other as netlink lays them out: 16 bytes of
// header, 12 of rtmsg, then room for two IPv4 attributes of 8 bytes each.
struct RouteRequest {
  nlmsghdr header;
  rtmsg message;
  char attributes[2 * RTA_SPACE(sizeof(uint32_t))];
};

struct RouteAnswer {
  uint32_t destination = 0;
  uint8_t prefixLength = kHostPrefixLength;
  uint32_t gateway = 0;
  bool hasGateway = false;
  uint32_t ifIndex = 0;
  bool hasIfIndex = false;
  uint32_t priority = 0;
};

DWORD StatusOfErrno(int error) {
  if (error == ENETUNREACH) return ERROR_NETWORK_UNREACHABLE;
  if (error == EHOSTUNREACH) return ERROR_HOST_UNREACHABLE;
  return ERROR_CAN_NOT_COMPLETE;
}

// Appends at the aligned end of the message and then moves nlmsg_len past the new attribute, so
// nlmsg_len must already cover header and rtmsg. It goes from 28 to 36 with the destination and to
// 44 with a source, which is all that RouteRequest has room for.
void AddAddressAttribute(RouteRequest& request, unsigned short type, uint32_t address) {
  auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                              NLMSG_ALIGN(request.header.nlmsg_len));
  attribute->rta_type = type;
  attribute->rta_len = RTA_LENGTH(sizeof(address));
  std::memcpy(RTA_DATA(attribute), &address, sizeof(address));
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_SPACE(sizeof(address));
}

bool SendRouteRequest(const NetlinkSocket& netlink, uint32_t sequence, DWORD destination,
                      DWORD source) {
  RouteRequest request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.message.rtm_family = AF_INET;
  request.message.rtm_dst_len = kHostPrefixLength;
  AddAddressAttribute(request, RTA_DST, destination);
  // A zero source means the caller has no preference; without the attribute the kernel chooses by
  // destination alone.
  if (source != 0) {
    request.message.rtm_src_len = kHostPrefixLength;
    AddAddressAttribute(request, RTA_SRC, source);
  }
  // The port id stays zero, which is the kernel's own netlink address.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(netlink.Get(), &request, request.header.nlmsg_len, 0,
                  reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(request.header.nlmsg_len);
}

// Copies the four bytes unchanged, so an IPv4 address stays in network byte order as the row needs
// it. The interface index and priority are read the same way, being 32-bit values in host order. A
// payload that is too short gives 0.
uint32_t AttributeAddress(const rtattr* attribute) {
  uint32_t value = 0;
  if (RTA_PAYLOAD(attribute) >= sizeof(value)) std::memcpy(&value, RTA_DATA(attribute), sizeof(value));
  return value;
}

void ReadRouteAttributes(const nlmsghdr* header, RouteAnswer& answer) {
  const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
  answer.prefixLength = message->rtm_dst_len;
  int length = static_cast<int>(RTM_PAYLOAD(header));
  // RTA_NEXT lowers length as it advances, and RTA_OK stops at an attribute that would run past
  // the message.
  for (const rtattr* attribute = RTM_RTA(message); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    switch (attribute->rta_type) {
      case RTA_DST: answer.destination = AttributeAddress(attribute); break;
      case RTA_GATEWAY:
        answer.gateway = AttributeAddress(attribute);
        answer.hasGateway = true;
        break;
      case RTA_OIF:
        answer.ifIndex = AttributeAddress(attribute);
        answer.hasIfIndex = true;
        break;
      case RTA_PRIORITY: answer.priority = AttributeAddress(attribute); break;
      default: break;
    }
  }
}

// Reads replies until the one answering `sequence`; returns its status.
DWORD ReceiveRouteAnswer(const NetlinkSocket& netlink, uint32_t sequence, RouteAnswer& answer) {
  // The bytes are read through nlmsghdr pointers, hence the alignment.
  alignas(nlmsghdr) char buffer[kReplyBufferSize];
  for (;;) {
    ssize_t received = recv(netlink.Get(), buffer, sizeof(buffer), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return ERROR_CAN_NOT_COMPLETE;
    int length = static_cast<int>(received);
    for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_seq != sequence) continue;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // Netlink reports failures as negative errno values, so -ENETUNREACH is negated before the
        // lookup. Zero is a bare acknowledgement, which carries no route and so counts as a
        // failure here.
        return error->error == 0 ? ERROR_CAN_NOT_COMPLETE : StatusOfErrno(-error->error);
      }
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      ReadRouteAttributes(header, answer);
      // A route without an outgoing interface cannot fill dwForwardIfIndex, so it is not passed
      // off as an answer.
      return answer.hasIfIndex ? static_cast<DWORD>(NO_ERROR) : ERROR_CAN_NOT_COMPLETE;
    }
  }
}

// Gives the mask in network byte order: 24 shifts by 8 to 0xFFFFFF00, stored as the bytes FF FF FF
// 00. Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined.
DWORD MaskOfPrefix(uint8_t prefixLength) {
  if (prefixLength == 0) return 0;
  if (prefixLength >= kHostPrefixLength) return 0xFFFFFFFFu;
  return htonl(0xFFFFFFFFu << (kHostPrefixLength - prefixLength));
}

void FillRow(const RouteAnswer& answer, DWORD destination, MIB_IPFORWARDROW& row) {
  row = MIB_IPFORWARDROW{};
  // When the reply names no destination, the row shows the address that was asked for.
  row.dwForwardDest = answer.destination != 0 ? answer.destination : destination;
  row.dwForwardMask = MaskOfPrefix(answer.prefixLength);
  // A route without a gateway is on-link: the next hop is the destination itself and the type is
  // direct.
  row.dwForwardNextHop = answer.hasGateway ? answer.gateway : row.dwForwardDest;
  row.dwForwardIfIndex = answer.ifIndex;
  row.dwForwardType = answer.hasGateway ? MIB_IPROUTE_TYPE_INDIRECT : MIB_IPROUTE_TYPE_DIRECT;
  row.dwForwardProto = MIB_IPPROTO_NETMGMT;
  row.dwForwardMetric1 = answer.priority;
}

// Opens a socket for each call, so concurrent callers do not read each other's replies, and the
// sequence number ties the reply to this request. The row is written only after a complete answer;
// on failure it keeps what the caller had in it.
DWORD AskKernel(DWORD destination, DWORD source, MIB_IPFORWARDROW& row) {
  static std::atomic<uint32_t> nextSequence{1};
  NetlinkSocket netlink;
  if (!netlink.IsOpen()) return ERROR_CAN_NOT_COMPLETE;
  const uint32_t sequence = nextSequence.fetch_add(1);
  if (!SendRouteRequest(netlink, sequence, destination, source)) return ERROR_CAN_NOT_COMPLETE;
  RouteAnswer answer;
  DWORD status = ReceiveRouteAnswer(netlink, sequence, answer);
  if (status != NO_ERROR) return status;
  FillRow(answer, destination, row);
  return NO_ERROR;
}

DWORD AnswerFromOverride(const pal::iphlp::RouteOverride& route, DWORD destination,
                         MIB_IPFORWARDROW& row) {
  if (!route.found) return route.status;
  row = MIB_IPFORWARDROW{};
  row.dwForwardDest = destination;
  row.dwForwardMask = 0xFFFFFFFFu;
  row.dwForwardIfIndex = route.ifIndex;
  row.dwForwardType = MIB_IPROUTE_TYPE_INDIRECT;
  row.dwForwardProto = MIB_IPPROTO_NETMGMT;
  return NO_ERROR;
}

}  // namespace

PAL_API DWORD GetBestRoute(DWORD dwDestAddr, DWORD dwSourceAddr, PMIB_IPFORWARDROW pBestRoute) {
  return pal::GuardedStatusCall("GetBestRoute", [&]() -> DWORD {
    if (pBestRoute == nullptr) return ERROR_INVALID_PARAMETER;
    // A copy taken under the override's lock, so the active flag and the answer belong together
    // even if a test replaces the route meanwhile.
    const pal::iphlp::RouteOverride route = pal::iphlp::CurrentRouteOverride();
    if (route.active) return AnswerFromOverride(route, dwDestAddr, *pBestRoute);
    return AskKernel(dwDestAddr, dwSourceAddr, *pBestRoute);
  });
}
