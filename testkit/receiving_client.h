// An element list with one client process, "Client1" started at 100.007,
// that takes up to ten in-flight messages: the destination of the documents
// that the receiving benchmark and fuzz target send to the agent's server.
// The list is never deleted: the server's threads deliver into it until the
// program ends.
#ifndef ZEB_TESTKIT_RECEIVING_CLIENT_H_
#define ZEB_TESTKIT_RECEIVING_CLIENT_H_

#include <cstring>

#include "elements/anchor_ref.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"

// Returns the client's process, whose lists take the documents' events.
inline AnchorRef* AddReceivingClient() {
  auto* elements = new StatBEList;
  StatBEItem* client = elements->AddSubnode("Client1", ZEB_CLIENT);
  auto* ref = new AnchorRef;
  ref->registration.ElementType = ZEB_CLIENT;
  memset(ref->registration.ObjName, ' ', sizeof ref->registration.ObjName);
  memcpy(ref->registration.ObjName, "Client1", 7);
  ref->registration.process.InitTime = {100, 7};
  ref->inflightmessages = 10;
  ElementHold hold(client);
  ref->elementLink.AddToList(&client->anchorList, 0, ref);
  return ref;
}

#endif  // ZEB_TESTKIT_RECEIVING_CLIENT_H_
