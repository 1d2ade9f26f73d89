// zebDirectory: one monitored directory server of this host, with its
// connection, its "Performance" timer and its pair of samples; and
// DirGlobalInfo, the list of the monitored servers, built once at start-up
// by discovery and deleted at shutdown.
//
// Every operation on a server that is on the list runs with the server's
// mutex held (Mutex()): reconnection, sampling, reading its connection
// state, its timer. No code holds two server mutexes.
#ifndef ZEB_DIRAGENT_ZEB_DIRECTORY_H_
#define ZEB_DIRAGENT_ZEB_DIRECTORY_H_

#include <cstdint>
#include <memory>

#include "diragent/zeb_dir_sample.h"
#include "foundation/base/zeb_list.h"
#include "foundation/base/zeb_mutex.h"
#include "foundation/base/zeb_thread_pool.h"
#include "platform/jol/qnra_timer.h"

namespace wytds {
class Attribute;
class DConnection;
class DEntry;
}  // namespace wytds

// Period of a server's "Performance" timer, in seconds.
inline constexpr unsigned long ZEB_DIR_PERFORMANCE_SECONDS = 300;
// The LDAP port of a URL that names none.
inline constexpr int ZEB_DIR_DEFAULT_PORT = 389;

class zebDirectory {
 public:
  // A server of host (this host's own name) on port; it connects at once
  // (EstablishConnection). The caller appends it to the list.
  explicit zebDirectory(const char* host);
  zebDirectory(int port, const char* host);
  // Disconnects (zeb_dirdisc).
  ~zebDirectory();
  zebDirectory(const zebDirectory&) = delete;
  zebDirectory& operator=(const zebDirectory&) = delete;

  // Connects when the server is down: on success the "Performance" timer is
  // armed and the pair takes a baseline of two samples. A server that
  // cannot be reached stays down.
  void EstablishConnection();
  // Disconnects, forgets the remembered start time and cancels the timer;
  // nothing when the server is down.
  void zeb_dirdisc();
  // Cancels the timer (at shutdown): the server is sampled on demand only.
  void CancelTimer();

  // Reads the monitor entry into sample: 0 when it was filled, -1 when the
  // server is down or has no monitor entry, otherwise the result code of
  // the failed search. A failed search (609, also a broken connection)
  // takes the server down.
  int get_performance_record(DirPerfSample* sample);
  // Completes the pair's current sample, just filled: its interval start
  // and its counters as deltas against the previous sample (against zero
  // when the server has started since, or there is no previous sample);
  // then the current sample becomes the previous one.
  void process_record(DirPerfPair* pair);

  // The monitor entry's conversions: every attribute of the entry's layout
  // into its column (convert_results); the leading decimal value of an
  // attribute's first value, 0 when it is absent or has no value
  // (convert_attrib); the first value into a field of length characters,
  // NUL-padded, empty when absent (convert_cattrib).
  static void convert_results(wytds::DEntry* entry, DirPerfSample* sample);
  static int64_t convert_attrib(wytds::Attribute* attribute);
  static void convert_cattrib(wytds::Attribute* attribute, char* field, int length);

  // Traces the server (object, remembered start time, connection, port).
  void Print();

  ZebMutex& Mutex() { return mutex_; }
  bool Connected() const { return connection_ != nullptr; }
  const char* Url() const { return url_; }
  int Port() const { return port_; }
  DirPerfPair& Pair() { return pair_; }
  // The server start time of the sample that last opened an interval at the
  // server's start, 16 characters; empty while the server is down.
  const char* StartTime() const { return startTime_; }

  GenericItem link;  // on DirGlobalInfo

 private:
  // The sample of an OpenLDAP server whose monitor entry carries none of the
  // layout's attributes: the sub-entries of its monitor subtree. 0, or the
  // search's result code.
  int read_monitor_subtree(wytds::DEntry* monitor, DirPerfSample* sample);
  // A failed search's result code; 609 takes the server down.
  int search_failed(int code);

  wytds::DConnection* connection_ = nullptr;
  char startTime_[kDirPerfTimeWidth];
  char host_[255];
  char url_[133];
  int32_t port_;
  QNRA_Timerspec* timer_ = nullptr;
  DirPerfPair pair_;
  ZebMutex mutex_;
};

// The monitored servers, in discovery order; it owns them.
class DirGlobalInfo : public GenericList {
 public:
  // Discovers this host's servers (zeb_dirconn): when it returns, every
  // server found is on the list, connected or down.
  DirGlobalInfo();
  // Deletes every server.
  ~DirGlobalInfo();

  // Discovery: the URLs of WYDDIR (or of the LDAP client library's DNS list
  // when WYDDIR is unset or empty) whose host is an address of this host.
  void zeb_dirconn();

  // Traces the list, its Initialization thread and every server.
  void Print();

  zebThreadHandle InitHandle;
};

// The one list, made by the loader and deleted at shutdown.
extern DirGlobalInfo* DirInfo;

#endif  // ZEB_DIRAGENT_ZEB_DIRECTORY_H_
