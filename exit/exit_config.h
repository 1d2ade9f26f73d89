// The exit's configuration: the settings of the process's element, bridge or
// client entry in the platform directory, read through the platform's
// directory callbacks.
#ifndef ZEB_EXIT_EXIT_CONFIG_H_
#define ZEB_EXIT_EXIT_CONFIG_H_

#include <cstdint>
#include <string>

#include "platform/wyd/wyd_ydtl.h"

struct ExitConfig {
  uint32_t DqSize = 20 * 1024;  // data-queue bytes ("transfersz" KiB)
  uint32_t blocking = 0;        // 1: the queue may make the process wait
  uint32_t etemessages = 10;
  uint32_t alertsmax = 10;
  uint32_t inflightmessages = 10;
  uint32_t retaininterval = 1800;  // seconds
};

// The DN of the directory entry of the named object, below the platform's
// root: "cn=<name>,dc=Client", ",dc=BusinessElement" or ",dc=Bridge" by
// element type. objName is the platform's 132-character name field; its
// trailing blanks are dropped and the name is escaped as an RDN value.
std::string ExitEntryDn(const char* objName, uint32_t elementType);

// Reads the configuration through the search, read and release slots of
// ctl's function table. Every setting that cannot be read takes its default.
// Reports go to zebError with reportObject.
ExitConfig ReadExitConfig(void* reportObject, const WYDYDTL* ctl, uint32_t elementType,
                          const char* objName);

#endif  // ZEB_EXIT_EXIT_CONFIG_H_
