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
