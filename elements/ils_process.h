// ILSProcess: a process of an element that this agent started, or found
// running, and that has not connected yet. The element owns it on its
// process list, and counts it once in its started count.
#ifndef ZEB_ELEMENTS_ILS_PROCESS_H_
#define ZEB_ELEMENTS_ILS_PROCESS_H_

#include "foundation/zeb_list.h"
#include "foundation/zeb_proc.h"

class ILSProcess {
 public:
  // A record of the process that identity names (a copy).
  explicit ILSProcess(const ProcInfo* identity) : process(identity) {}
  ILSProcess(const ILSProcess&) = delete;
  ILSProcess& operator=(const ILSProcess&) = delete;

  void Print() const { process.Print(); }

  ProcInfo process;
  GenericItem link;  // on the element's "StatBEItem Process List"
};

#endif  // ZEB_ELEMENTS_ILS_PROCESS_H_
