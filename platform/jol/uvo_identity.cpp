// The agent's identity in the framework.
#include "platform/jol/uvo_identity.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/jol/jol_codes.h"
#include "platform/jol/jol_settings.h"

namespace {

// Fixed buffers, so that the texts handed out stay valid for the process.
struct IdentityStore {
  std::mutex mutex;
  char product[9] = "";
  char version[17] = "";
  char affinity[65] = "";
  char subsystem_id[65] = "";
  char node_type[17] = "";
  char hostname[256] = "";     // set with UVO_SetHostname
  char system_host[256] = "";  // what UVO_GetHostname returns
  char origin_node[33] = "";
  int currency_major = 0;
  int currency_minor = 0;
};

IdentityStore& Store() {
  static IdentityStore& store = *new IdentityStore;  // texts stay valid at exit
  return store;
}

// Copies text into the field of size n, cut to n - 1 characters. Writes only
// when the content changes, so a reader of an unchanged field is never raced.
template <size_t n>
void Put(char (&field)[n], const char* text) {
  char value[n];
  strncpy(value, text, n - 1);
  value[n - 1] = '\0';
  if (strcmp(field, value) != 0) memcpy(field, value, n);
}

template <size_t n>
int SetField(char (&field)[n], const char* text) {
  if (!text) return JOL_BAD_ARGUMENT;
  std::lock_guard<std::mutex> hold(Store().mutex);
  Put(field, text);
  return JOL_OK;
}

// The host name under the store's lock.
void RefreshSystemHost(IdentityStore& store) {
  std::string name = jol::HostnameSetting();
  if (name.empty()) {
    char buffer[256];
    if (gethostname(buffer, sizeof buffer) == 0) {
      buffer[sizeof buffer - 1] = '\0';
      name = buffer;
    }
  }
  Put(store.system_host, name.c_str());
}

}  // namespace

int UVO_SetProduct(const char* code, const char* version) {
  if (!code || !version) return JOL_BAD_ARGUMENT;
  IdentityStore& store = Store();
  std::lock_guard<std::mutex> hold(store.mutex);
  Put(store.product, code);
  Put(store.version, version);
  return JOL_OK;
}

int UVO_SetCurrency(int major, int minor) {
  IdentityStore& store = Store();
  std::lock_guard<std::mutex> hold(store.mutex);
  store.currency_major = major;
  store.currency_minor = minor;
  return JOL_OK;
}

int UVO_SetAffinity(const char* affinity) { return SetField(Store().affinity, affinity); }
int UVO_SetSubsystemId(const char* id) { return SetField(Store().subsystem_id, id); }
int UVO_SetNodeType(const char* type) { return SetField(Store().node_type, type); }
int UVO_SetHostname(const char* name) { return SetField(Store().hostname, name); }

const char* UVO_GetHostname() {
  IdentityStore& store = Store();
  std::lock_guard<std::mutex> hold(store.mutex);
  RefreshSystemHost(store);
  return store.system_host;
}

const char* UVO_GetOriginnode() {
  IdentityStore& store = Store();
  std::lock_guard<std::mutex> hold(store.mutex);
  RefreshSystemHost(store);
  std::string origin = *store.hostname ? store.hostname : store.system_host;
  origin += ':';
  origin += *store.node_type ? store.node_type : *store.product ? store.product : "UVO";
  Put(store.origin_node, origin.c_str());
  return store.origin_node;
}

namespace jol {

Identity CurrentIdentity() {
  IdentityStore& store = Store();
  std::lock_guard<std::mutex> hold(store.mutex);
  Identity identity;
  identity.product = store.product;
  identity.version = store.version;
  identity.affinity = store.affinity;
  identity.subsystem_id = store.subsystem_id;
  identity.node_type = store.node_type;
  identity.hostname = store.hostname;
  identity.currency_major = store.currency_major;
  identity.currency_minor = store.currency_minor;
  return identity;
}

}  // namespace jol
