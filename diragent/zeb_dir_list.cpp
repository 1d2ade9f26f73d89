// The list of monitored servers and server discovery: the URLs of WYDDIR,
// or of the LDAP client library's DNS server list, whose host is an address
// of one of this host's interfaces. Each server found is recorded under
// this host's own name, with its URL's port.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "diragent/zeb_dir_discovery.h"
#include "diragent/zeb_directory.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_trace.h"
#include "platform/dirc/dirc.h"
#include "platform/jol/uvo_identity.h"
#include "platform/nvo/nvo1.h"
#include "platform/settings/settings.h"

ZEB_TRACE_UNIT("ZEB.dir.list")

DirGlobalInfo* DirInfo = nullptr;

namespace {

// Interfaces of this host compared with a URL's address.
constexpr uint32_t kMaxInterfaces = 10;
// Room for an address of the endpoint library.
constexpr uint32_t kAddressRoom = 128;
// Calls of the DNS server list: the first, and at most a few with the size
// it asked for (it may grow between calls).
constexpr int kDnsListCalls = 4;
constexpr int kDnsListFirstSize = 255;

// This host's interfaces as the last enumeration gave them.
struct Interfaces {
  uint16_t ids[kMaxInterfaces];
  uint32_t count = kMaxInterfaces;
};

// The DNS server list, or empty when there is none.
std::string DnsServerList() {
  int size = kDnsListFirstSize;
  for (int call = 0; call < kDnsListCalls; ++call) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!buffer) return {};
    const int result = getDNSServerListEntry(buffer.get(), size);
    if (result == 0) return std::string(buffer.get(), strnlen(buffer.get(), static_cast<size_t>(size)));
    if (result < 0) return {};
    size = result;
  }
  ZEB_FLOW("The DNS server list kept growing; no list taken");
  return {};
}

// The URL list, lower-cased.
std::string UrlList() {
  std::string list = SettingText("WYDDIR", "");
  if (list.empty()) list = DnsServerList();
  for (char& c : list) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return list;
}

// True when host names an address of one of the interfaces.
bool IsLocal(const std::string& host, const Interfaces& interfaces) {
  unsigned char address[kAddressRoom];
  uint32_t length = sizeof address;
  if (NVO1_StringToAddress(NVO1_PROTSEQ_TCPIP, host.c_str(), static_cast<uint32_t>(host.size()), 0,
                           address, &length) != NVO1_OK) {
    ZEB_FLOW("No address for %s", host.c_str());
    return false;
  }
  for (uint32_t i = 0; i < interfaces.count; ++i) {
    NVO1_PROTSEQ_INFO description;
    if (NVO1_QueryProtseq(interfaces.ids[i], &description, sizeof description) != NVO1_OK) continue;
    uint16_t family;
    memcpy(&family, description.address, sizeof family);
    if ((family & NVO1_FAMILY_TCPIP_BIT) == 0) continue;
    if (NVO1_AddressCompare(address, length, description.address, description.addressLength, 2) !=
        NVO1_E_NO_MATCH)
      return true;
  }
  return false;
}

}  // namespace

DirGlobalInfo::DirGlobalInfo() {
  SetContainer(this, "LDAP list");
  zeb_dirconn();
}

DirGlobalInfo::~DirGlobalInfo() {
  while (auto* server = static_cast<zebDirectory*>(First())) {
    server->link.RemoveFromList();
    delete server;
  }
}

void DirGlobalInfo::zeb_dirconn() {
  ZEB_ENTRY("DirGlobalInfo::zeb_dirconn");
  std::string host(UVO_GetHostname(), 0, 255);
  for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));

  Interfaces interfaces;
  if (NVO1_EnumInterfaces(&interfaces.count, interfaces.ids) != NVO1_OK) {
    ZEB_FLOW("No interfaces of this host; no server is monitored");
    return;
  }
  const std::string list = UrlList();
  for (std::string_view token : DirectoryUrlTokens(list)) {
    DirectoryUrl url;
    switch (ReadDirectoryUrl(token, &url)) {
      case UrlReading::kOther:
        continue;
      case UrlReading::kBadPort: {
        const std::string text = "Directory URL " + std::string(token) +
                                 " rejected: its port is not a number from 1 to 65535";
        zebLog(1, text.c_str(), "zebadpra");
        continue;
      }
      case UrlReading::kLdap:
        break;
    }
    if (!IsLocal(url.host, interfaces)) continue;
    ZEB_FLOW("Monitoring the directory server of %.*s", static_cast<int>(token.size()), token.data());
    auto* server = new zebDirectory(url.port, host.c_str());
    server->link.AddToList(this, 1, server);
  }
}

void DirGlobalInfo::Print() {
  ZEB_FLOW("DirGlobalInfo = %p, list = %s, servers = %u", static_cast<void*>(this), Name(),
           NumItems());
  InitHandle.Print();
  for (auto* server = static_cast<zebDirectory*>(First()); server != nullptr;
       server = static_cast<zebDirectory*>(server->link.Next())) {
    server->Mutex().Lock();
    server->Print();
    server->Mutex().Unlock();
  }
}
