// REPLAY: audited outbound messages put once more through the platform's
// client toolkit, each registered as the application that sent it first.
// CReplayApp is one such registration, with the destinations it replayed
// to and their counts.
#ifndef ZEB_UTILITY_ZEBU_REPLAY_H_
#define ZEB_UTILITY_ZEBU_REPLAY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "auditfile/audit_record.h"
#include "platform/wyd/wyd_toolkit.h"
#include "utility/zebu_command.h"

class CReplayCommand;

class CReplayApp {
 public:
  // Registers with the toolkit as the application of appDef: a client for
  // element type 3, a server otherwise (message 1004, or 2015).
  CReplayApp(const WYDAPPDEF_2& appDef, uint32_t elementType);
  ~CReplayApp();
  CReplayApp(const CReplayApp&) = delete;
  CReplayApp& operator=(const CReplayApp&) = delete;

  // Puts the message of one PUT record; detail receives a copy of the
  // record's detail. True to go on (also after a skipped record or a failure
  // that rules out one destination), false when the replay must end.
  bool Send(CReplayCommand* command, const unsigned char* record, LOGPUTDTL* detail);
  // Reports the destinations' counts (when any record was sent) and ends
  // the registration.
  void Close(CReplayCommand* command, const LOGPUTDTL* detail);

  // For a live source: the request the endpoint's first record came from.
  void setLiveRequest(const WYDMSG_3& descriptor, const WYDMSGINFO_2& information);

  uint32_t getCountSelected() const;
  bool registered() const { return m_ulState == 1; }
  bool isApplication(const char* name) const;

 private:
  struct Destination {
    unsigned char key[WYD_NAME_SIZE] = {};
    uint32_t keyLength = 0;  // 132 for a service name, 4 for a theme
    uint32_t selected = 0;
    uint32_t replayed = 0;
    bool enabled = true;
  };

  const char* name() const { return m_oAppDef.name; }
  const char* elementName() const;
  bool theme(CReplayCommand* command, const unsigned char* record, const LOGPUTDTL& detail, bool* skip);
  bool liveTheme(CReplayCommand* command);
  bool copyData(const unsigned char* record, const LOGHDR& hdr, bool* skip);
  // Ends the registration after a failure; the messages name module text
  // (2015) and who is named.
  void terminate(const char* functionText, const char* who);
  void reportCount(const char* who, uint32_t count) const;

  WYDAPPDEF_2 m_oAppDef;
  WYDMSG_3 m_oLiveDescriptor{};
  WYDMSGINFO_2 m_oLiveInformation{};
  bool m_bLive = false;
  uint32_t m_ulElementType;
  std::vector<Destination> m_destinations;
  uint32_t m_hHandle = 0;
  uint32_t m_ulTheme = 0;
  unsigned char m_themeId[WYD_THEME_ID_SIZE] = {};  // the id m_ulTheme was built from
  std::vector<unsigned char> m_data;
  std::vector<unsigned char> m_tag;
  uint32_t m_ulAttempted = 0;
  uint32_t m_ulSelected = 0;
  uint32_t m_ulReplayed = 0;
  uint32_t m_ulState = 0;
};

class CReplayCommand : public CSingleCommand {
 public:
  CReplayCommand();
  ~CReplayCommand() override;

  unsigned long perform() override;
  unsigned long checkDone() const { return m_ulFinished; }

  void setServiceName(const char* name);
  const char* serviceName() const { return m_szServiceName; }

 private:
  friend class CReplayApp;

  // Closes the source log and every endpoint, last first; returns result.
  unsigned long finish(unsigned long result);
  // Refuses a file source that users other than its owner's kind may write.
  bool sourceIsTrusted() const;
  const LOGPUTDTL* sentDetail() const { return m_bDetailUsed ? &m_oDetail : nullptr; }

  uint32_t m_ulFinished = 0;
  int32_t m_lAppCount = -1;
  std::vector<std::unique_ptr<CReplayApp>> m_apps;
  char m_szServiceName[WYD_NAME_SIZE + 1] = "";
  LOGPUTDTL m_oDetail{};
  bool m_bDetailUsed = false;
};

#endif  // ZEB_UTILITY_ZEBU_REPLAY_H_
