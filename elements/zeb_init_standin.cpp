// The stand-in directory client.
#include "elements/zeb_init.h"

#include "foundation/zeb_trace.h"

// Provides a directory client that never connects, so its callers run on defaults. Connecting only
// counts and traces the attempt, IsLdapConnect gives 0, and ReadStart and ReadDynamic return 0.
// The constructor keeps pointers to the caller's settings, which must therefore outlive the
// object.
ZEB_TRACE_UNIT("ZEB.elements.directory")

ZebInit::ZebInit(const char* hostName, uint32_t* checkTimeSetting, uint32_t* ctimeSetting,
                 uint32_t* csizeSetting, int* persistSetting, uint32_t* maxapplSetting,
                 uint32_t* transferszSetting)
    : host(hostName != nullptr ? hostName : ""),
      checkTime(checkTimeSetting),
      ctime(ctimeSetting),
      csize(csizeSetting),
      persist(persistSetting),
      maxappl(maxapplSetting),
      transfersz(transferszSetting) {
  LdapConnect();
}

void ZebInit::LdapConnect() {
  // Taking the result of the increment itself gives each attempt its own number in the trace.
  const uint32_t attempt = ++connectAttempts;
  ZEB_FLOW("Directory client not available, connection attempt %u", attempt);
}

uint32_t ZebInit::IsLdapConnect() const { return 0; }

void ZebInit::AutoStart(int force, int bySubsystem, const char* subsystem,
                        const char* subsystemId) {
  ZEB_ARGS("force = %d, bySubsystem = %d, subsystem = %s, subsystemId = %s", force, bySubsystem,
           subsystem, subsystemId);
  // Never connected: nothing is started.
}

// Never connected: no start record and the default start settings.
uint32_t ZebInit::ReadStart(const char*, uint32_t, void*& record, uint32_t& minInstances,
                            uint32_t& maxInstances, uint32_t& autoStart,
                            const char*& fileInformation, const char*& parameters,
                            const char*& environmentStyle, char*&, char*&, uint32_t&,
                            WYDTIMESTAMP*) {
  // The named outputs are set although the result is 0, so a caller may read them without
  // checking. The three texts are literals and must not be freed or changed. The unnamed
  // parameters are left untouched.
  record = nullptr;
  minInstances = 0;
  maxInstances = 0;
  autoStart = 0;
  fileInformation = "";
  parameters = "";
  environmentStyle = "";
  return 0;
}

// Reports 1 without touching either pointer, as ReadStart hands out nothing through its own char*
// parameters.
uint32_t ZebInit::ReadStartClean(char*&, char*&) { return 1; }

// Never connected: the element keeps its cost and availability.
uint32_t ZebInit::ReadDynamic(const char*, uint32_t, uint32_t&, uint32_t&, uint32_t&,
                              WYDTIMESTAMP*) {
  return 0;
}

void ZebInit::Print() const {
  ZEB_FLOW("host = %s, connection attempts = %u", host.c_str(), connectAttempts.load());
  // Reads through the stored pointers, so the trace shows the settings as they are now, not as
  // they were at construction.
  ZEB_FLOW("checkTime = %u, ctime = %u, csize = %u, persist = %d, max = %u, dq_size = %u",
           *checkTime, *ctime, *csize, *persist, *maxappl, *transfersz);
}
