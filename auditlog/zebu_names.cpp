// The name tables of audit-record values.
#include "auditlog/zebu_names.h"

namespace {

// Lookups go by position: the index is the value less the table's first, so a name added in the
// middle would rename the values after it.
constexpr const char* kCCSIDs[] = {"ASCII", "EBCDIC"};
constexpr const char* kAudActs[] = {"AUDIT", "REPLAY", "AUDIT/REPLAY"};
constexpr const char* kElTypes[] = {"SERVER", "BRIDGE", "CLIENT", "NATIVE SERVER", "NATIVE CLIENT"};
constexpr const char* kMsgTypes[] = {"DATAGRAM", "REQUEST", "REPLY", "REPLY/NOTIFY"};
constexpr const char* kPers[] = {"NOT PERSISTENT", "PERSISTENT"};
// The value less 1 works as bits: 1 for STRING, 2 for SIGN, 4 for ENC. Value 6 gives 5, hence
// "STRING ENC".
constexpr const char* kFmts[] = {"BINARY",     "STRING",     "BINARY SIGN",     "STRING SIGN",
                                 "BINARY ENC", "STRING ENC", "BINARY SIGN ENC", "STRING SIGN ENC"};
constexpr const char* kSyncTypes[] = {"NONE", "LOCAL", "GLOBAL"};
constexpr const char* kLogTypes[] = {"Primary", "Secondary", "EmQ"};
constexpr const char* kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDow[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

constinit const NameTable aszCCSIDs{0, kCCSIDs};
// Here value 2 reads names[1], "REPLAY", while 0 lies below first and gives null, so a caller must
// test the result before printing it.
constinit const NameTable aszAudActs{1, kAudActs};
constinit const NameTable aszElTypes{1, kElTypes};
constinit const NameTable aszMsgTypes{0, kMsgTypes};
constinit const NameTable aszPers{0, kPers};
constinit const NameTable aszFmts{1, kFmts};
constinit const NameTable aszSyncTypes{0, kSyncTypes};
constinit const NameTable aszLogTypes{0, kLogTypes};
constinit const NameTable aszMon{0, kMon};
constinit const NameTable aszDow{0, kDow};
