// The HTTP address list, built from the endpoint library's interfaces.
#include "inflight/http_list.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/zeb_trace.h"
#include "platform/hxv/hxv1.h"
#include "platform/nvo/nvo1.h"

ZEB_TRACE_UNIT("ZEB.inflight.httplist")

namespace {

constexpr uint32_t kInterfaceRoom = 10;
constexpr char kScheme[] = "http://";
constexpr char kUnreachable[] = "http://1.2.3.4:5;6.7.8.9:10;";
// Room an address entry needs, with its separator and port suffix.
constexpr size_t kAddressRoom = 23;
// Room a name entry needs beyond its name text.
constexpr size_t kNameRoom = 7;

struct Interface {
  NVO1_PROTSEQ_INFO info;
  bool local;  // loopback or link-local
};

// ":" and the port of the HTTP server, or "" when it cannot be had.
std::string PortSuffix() {
  HXV1_implementation_t block;
  if (HXV1_QueryImplementation(sizeof block, &block) != HXV1_OK) return "";
  return ':' + std::to_string(block.port);
}

uint32_t AddressOf(const NVO1_PROTSEQ_INFO& info) {
  NVO1_ADDRESS address;
  memcpy(&address, info.address, sizeof address);
  return address.ipv4;
}

bool IsLocal(const NVO1_PROTSEQ_INFO& info) {
  uint32_t host = ntohl(AddressOf(info));
  return (host >> 24) == 127 || (host >> 16) == 0xA9FE;  // 127/8, 169.254/16
}

// The TCP/IP interfaces whose address the HTTP server listens on, each
// traced as the endpoint library gives it.
std::vector<Interface> TcpInterfaces() {
  const uint32_t listening = HttpServerAddress();
  std::vector<Interface> interfaces;
  uint16_t ids[kInterfaceRoom] = {};
  uint32_t count = kInterfaceRoom;
  int rc = NVO1_EnumInterfaces(&count, ids);
  if (rc != NVO1_OK) {
    ZEB_FLOW("NVO1_EnumInterfaces returned %d", rc);
    return interfaces;
  }
  ZEB_FLOW("Number of Interfaces = %d", static_cast<int>(count));
  for (uint32_t i = 0; i < count && i < kInterfaceRoom; ++i) {
    Interface entry{};
    rc = NVO1_QueryProtseq(ids[i], &entry.info, sizeof entry.info);
    if (rc != NVO1_OK) {
      ZEB_FLOW("NVO1_QueryProtseq returned %d", rc);
      continue;
    }
    uint16_t family;
    memcpy(&family, entry.info.address, sizeof family);
    if ((family & NVO1_FAMILY_TCPIP_BIT) == 0) {
      ZEB_FLOW("Family = %d", family);
      ZEB_FLOW("Interface is not TCP/IP");
      continue;
    }
    if (listening != INADDR_ANY && AddressOf(entry.info) != listening) {
      ZEB_FLOW("Interface left out: the HTTP server does not listen on its address");
      continue;
    }
    entry.local = IsLocal(entry.info);
    interfaces.push_back(entry);
  }
  return interfaces;
}

// The list as it grows; Add returns false once the building must stop.
class ListBuilder {
 public:
  ListBuilder(bool multipleInterfaces, std::string suffix)
      : start_(multipleInterfaces ? kUnreachable : kScheme), suffix_(std::move(suffix)) {}

  // Adds entry; room is what the rule for its kind requires beyond the
  // current length before a separator may be written.
  bool Add(const char* entry, size_t room) {
    std::string next = text_;
    if (next.empty()) {
      next = start_;
    } else {
      if (next.size() + room > ZEB_HTTP_LIST_LONGEST) return false;
      next += ";";
    }
    next += entry;
    next += suffix_;
    if (next.size() > ZEB_HTTP_LIST_LONGEST) return false;
    text_ = next;
    return true;
  }

  const std::string& text() const { return text_; }

 private:
  std::string text_;
  const char* start_;
  std::string suffix_;
};

// The text after the first occurrence of mark, or the whole text.
const char* After(const char* text, char mark) {
  const char* at = strchr(text, mark);
  return at != nullptr ? at + 1 : text;
}

}  // namespace

uint32_t HttpServerAddress() {
  HXV1_implementation_t block;
  if (HXV1_QueryImplementation(sizeof block, &block) != HXV1_OK) return INADDR_ANY;
  return block.address;
}

void BuildHttpList(char* list, bool multipleInterfaces) {
  ZEB_ENTRY("BuildHttpList");
  list[0] = '\0';
  ListBuilder builder(multipleInterfaces, PortSuffix());
  if (multipleInterfaces) ZEB_FLOW("http multiple interfaces");
  std::vector<Interface> interfaces = TcpInterfaces();
  bool remote = false;
  for (const Interface& entry : interfaces) remote = remote || !entry.local;

  for (const Interface& entry : interfaces) {
    const NVO1_PROTSEQ_INFO& info = entry.info;
    char text[256] = {};
    uint32_t size = 255;
    uint16_t endpoint = 0;
    if (remote && entry.local) {
      int rc = NVO1_AddressToString(info.address, info.addressLength, text, &size, &endpoint);
      ZEB_FLOW("Local address %s left out", rc == NVO1_OK ? text : "?");
      continue;
    }
    int rc = NVO1_AddressToString(info.address, info.addressLength, text, &size, &endpoint);
    if (rc != NVO1_OK) {
      ZEB_FLOW("NVO1_AddressToString returned %d", rc);
    } else {
      ZEB_FLOW("Addr = %s, Endpoint = %d", text, endpoint);
      if (!builder.Add(After(text, '#'), kAddressRoom)) break;
    }
    char name[256] = {};
    size = 254;
    rc = NVO1_AddressToName(info.address, info.addressLength, name, &size, &endpoint);
    if (rc != NVO1_OK) {
      ZEB_FLOW("NVO1_AddressToName returned %d", rc);
    } else {
      ZEB_FLOW("Name = %s, Endpoint = %d", name, endpoint);
      if (!builder.Add(After(name, ':'), strlen(name) + kNameRoom)) break;
    }
  }
  snprintf(list, ZEB_HTTP_LIST_LONGEST + 1, "%s", builder.text().c_str());
  ZEB_FLOW("Http List = %s", list);
}
