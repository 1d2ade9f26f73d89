// ZebInit: the platform agent's client of the platform directory. The loader
// creates the one instance (GInfo.pZebInit); the "Directory" timer reconnects
// and runs the automatic start pass through it.
//
// A thin stand-in until the directory client arrives: it keeps the host name
// and the settings it was given, counts its connection attempts and never
// connects, so that the automatic start pass does nothing.
#ifndef ZEB_ELEMENTS_ZEB_INIT_H_
#define ZEB_ELEMENTS_ZEB_INIT_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/wyd/wyd_types.h"

class ZebInit {
 public:
  // Keeps the host name and the six settings' addresses, then LdapConnect.
  ZebInit(const char* host, uint32_t* checkTime, uint32_t* ctime, uint32_t* csize, int* persist,
          uint32_t* maxappl, uint32_t* transfersz);
  ZebInit(const ZebInit&) = delete;
  ZebInit& operator=(const ZebInit&) = delete;

  // Connects when not connected and reloads a changed directory.
  void LdapConnect();
  // 1 while a directory interface exists.
  uint32_t IsLdapConnect() const;
  // The automatic start pass over every element, when connected.
  void AutoStart(int force, int bySubsystem, const char* subsystem, const char* subsystemId);

  // The element's start record, re-read when the directory changed. 1 when
  // a record is held.
  uint32_t ReadStart(const char* name, uint32_t elementType, void*& record,
                     uint32_t& minInstances, uint32_t& maxInstances, uint32_t& autoStart,
                     const char*& fileInformation, const char*& parameters,
                     const char*& environmentStyle, char*& subsystem, char*& subsystemid,
                     uint32_t& modCount, WYDTIMESTAMP* reloadTime);
  // Frees the subsystem values read from the directory.
  static uint32_t ReadStartClean(char*& subsystem, char*& subsystemid);
  // Cost and availability, re-read when the directory changed. 1 when
  // current, 0 when the defaults were used.
  uint32_t ReadDynamic(const char* name, uint32_t elementType, uint32_t& cost,
                       uint32_t& available, uint32_t& modCount, WYDTIMESTAMP* readTime);
  void Print() const;

 private:
  std::string host;
  uint32_t* checkTime;
  uint32_t* ctime;
  uint32_t* csize;
  int* persist;
  uint32_t* maxappl;
  uint32_t* transfersz;
  std::atomic<uint32_t> connectAttempts{0};
};

#endif  // ZEB_ELEMENTS_ZEB_INIT_H_
