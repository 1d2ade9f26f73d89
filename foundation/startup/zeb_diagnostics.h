// The diagnostics of an agent: the dynamic trace, which a TRACE command
// switches on and off and which writes to the DT file while it is on, and
// the snapshot, which a SNAPSHOT command writes to the SS file through the
// program's Print hook. Both run on threads of their own, serialised by the
// Trace mutex.
#ifndef ZEB_FOUNDATION_STARTUP_ZEB_DIAGNOSTICS_H_
#define ZEB_FOUNDATION_STARTUP_ZEB_DIAGNOSTICS_H_

// Ids of the trace stores.
inline constexpr char DTStoreID[] = "ZEB_DYNT";   // dynamic trace
inline constexpr char SSStoreID[] = "ZEB_SNAP";   // snapshot
inline constexpr char FepStoreID[] = "FEP_TRC1";  // the framework's default trace
// Component prefix of the units that the dynamic trace switches on.
inline constexpr char FilterID[] = "ZEB";

// 1 while the dynamic trace is on; changed under the Trace mutex.
extern int Trace;

// Called once by the program, after its framework identity is set and
// before it releases the Trace mutex: each opens its file (standard output
// when it cannot be opened) and registers its store, switched off.
void DynamicTraceInit();
void SnapshotInit();

// Switches the dynamic-trace filter on or off; creates it on first use.
void DynamicTrace(int on);
// Flips the dynamic trace and moves the trace from the default store to the
// DT store and back. The caller holds the Trace mutex.
void DynamicTraceToggle();
// Writes a snapshot (Print) to the SS store only; takes the Trace mutex.
void Snapshot();

void TraceLock();
// Releases the Trace mutex; the program calls it once it has registered its
// trace stores, on the thread that runs zeb_main.
void TraceUnlock();

// Start-up's hold of the Trace mutex, taken before the program runs, and its
// release at shutdown when the program never released it, so that waiting
// requests can end.
void HoldTraceForStartUp();
void ReleaseStartUpTraceHold();

// Requests from the command line: each request is acted on once, however
// quickly they follow each other.
void RequestTrace();
void RequestSnapshot();

// Thread routines: serve the requests until TerminateFlag is set.
void* DynamicTraceHandler(void*);
void* SnapshotHandler(void*);

#endif  // ZEB_FOUNDATION_STARTUP_ZEB_DIAGNOSTICS_H_
