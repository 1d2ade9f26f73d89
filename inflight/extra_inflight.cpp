// The in-flight event context and its reference count.
#include "inflight/extra_inflight.h"

#include <cstdio>
#include <cstring>

#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

// Implements the shared context of an in-flight event. The free functions keep its reference count
// and delete it with the last reference, while the receive time has its own mutex because it can
// change after the context is shared.
ZEB_TRACE_UNIT("ZEB.inflight.extra")

namespace {

// Copies the text of a field of width bytes, terminated or not.
void CopyField(char (&to)[WYD_TEXT_SIZE], const char* from, size_t width) {
  // Reads at most width bytes and keeps one byte of the target for the terminator, so a longer
  // text is cut.
  size_t length = strnlen(from, width < WYD_TEXT_SIZE ? width : WYD_TEXT_SIZE - 1);
  memcpy(to, from, length);
  to[length] = '\0';
}

}  // namespace

// No lock is needed: nobody else can know the object yet.
ExtraInflight::ExtraInflight() { GetTime(&received); }

ExtraInflight::ExtraInflight(const InlineServiceInfo* info, WYDTIMESTAMP time) : received(time) {
  env = info->InitDtl.Environment;
  CopyField(node, info->NodeName, sizeof info->NodeName);
  CopyField(element, info->ObjName, sizeof info->ObjName);
}

WYDTIMESTAMP ExtraInflight::Received() const {
  std::lock_guard<std::mutex> hold(receivedLock);
  return received;
}

void ExtraInflight::SetReceived(const WYDTIMESTAMP& time) {
  std::lock_guard<std::mutex> hold(receivedLock);
  received = time;
}

void ExtraInflight::PullReceivedBack(const WYDTIMESTAMP& limit) {
  std::lock_guard<std::mutex> hold(receivedLock);
  // Comparing and setting under one lock lets the earliest limit win: limits of 10 and 8 seconds
  // leave 8 in either order.
  if (TimeCompare(&received, &limit) > 0) received = limit;
}

void ExtraInflight::Print() const {
  ZEB_FLOW("ExtraInflight = %p, users = %u, node = %.132s, element = %.132s", static_cast<const void*>(this),
           Users(), node, element);
  WYDTIMESTAMP time = Received();
  TimePrint("received = %s", &time);
}

void BeginAddUsers(ExtraInflight*& extra) { extra->users.Begin(); }

void IncrementUsers(ExtraInflight*& extra) { extra->users.Add(); }

void EndAddUsers(ExtraInflight*& extra) { DecrementUsers(extra); }

void DecrementUsers(ExtraInflight*& extra) {
  if (extra->users.Drop("DecrementUsers")) {
    delete extra;
    // Clears only the pointer the caller passed; other copies of it are not touched.
    extra = nullptr;
  }
}
