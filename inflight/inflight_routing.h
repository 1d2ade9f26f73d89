// Routing and receipt of in-flight events: the consumers of a registered
// process's in-flight, workflow and end-to-end records, the offer of one
// event to the lists of a process, the choice between local delivery and
// the XML document sent to the agent of the message's client, the receipt
// of such documents, and the search for the client's process.
//
// Diagnostic settings (ZEBAPUT): "force xml" sends every event of a
// non-client process through the XML document and HTTP; "http bypass"
// sends it through the XML document straight back to this agent's
// receiving side.
#ifndef ZEB_INFLIGHT_INFLIGHT_ROUTING_H_
#define ZEB_INFLIGHT_INFLIGHT_ROUTING_H_

#include <cstdint>

#include "inflight/inflight_tags.h"
#include "tables/zeb_sample.h"

class AnchorRef;
class CacheItem;
class ExtraInflight;
class StatBEList;
struct WYDETEDTL_5;

// Offers one event to the lists of ref: every intervalized data item of
// kind, then ref's own list of kind (in-flight for 10, end-to-end for 7).
// The caller holds ref's element lock. 1 when a list took it.
int OfferEvent(AnchorRef* ref, CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra, const MessageId* id,
               SampleValues kind, int last);

// The consumers of a process's records (1532-byte in-flight records, and
// in-flight records followed by their workflow block).
int UpdateInflightData(AnchorRef* ref, CacheItem* record);
int UpdateWorkflowData(AnchorRef* ref, CacheItem* record);

// Routes one event of a non-client process: locally to its client when the
// record's return address is this agent's, else as an XML document.
void InflightSend(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra);
void XMLInflightSend(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra);
// Reads one received document and delivers its event; the text stays the
// caller's.
void XMLInflightReceive(const char* text, unsigned long length);
// Delivers one event to its client's process: the named client's process
// whose start time is the record's, or the first client process that takes
// it. 1.
int InflightReceive(StatBEList* list, CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra);

// The consumer of a client's end-to-end records: each event becomes an
// in-flight event offered to the end-to-end lists (kinds 7, 6, 12). 1.
int UpdateEteData(AnchorRef* ref, CacheItem* record);
// Event index of ete, of which length bytes are present, as an in-flight
// record and its context.
void Ete2Inflight(const WYDETEDTL_5* ete, uint32_t index, const AnchorRef* ref, WYDINFLIGHT_4* rec,
                  ExtraInflight* extra);
// Every whole event of an end-to-end record of length bytes; the caller
// holds ref's element lock.
void Ete2Workflow(AnchorRef* ref, CacheItem* item);

// Installs the in-flight lists' maker and the consumers of the in-flight,
// workflow and end-to-end records; null arguments are not needed.
void InstallInflightTracking();
void RemoveInflightTracking();

#endif  // ZEB_INFLIGHT_INFLIGHT_ROUTING_H_
