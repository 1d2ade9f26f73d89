// Directory entries of the platform's client toolkit: the free-form entry
// wydFreeForm, which any directory entry fits, and the typed entries with the
// accessors their users read.
//
// Texts returned by an entry point into the entry and stay valid until the
// entry changes (addAttr, setAttrValue, a new read) or is deleted. Text
// accessors give null when the attribute is absent. Number accessors give the
// first value read as a decimal number, or the default named beside them when
// the attribute is absent or its value is not a number.
//
// Attribute names compare without regard to case. Entry objects are made by
// their default constructors and deleted by their owners.
#ifndef ZEB_PLATFORM_WYD_WYD_ENTRIES_H_
#define ZEB_PLATFORM_WYD_WYD_ENTRIES_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/wyd/dir_record.h"

// Entry types, as passed to wydDirInterface::get, list, exists and remove.
enum wydEntryType : unsigned long {
  WYD_ENTRY_FREEFORM = 0,  // a wydFreeForm that takes any type
  WYD_ENTRY_BUSINESSELEMENT = 3,
  WYD_ENTRY_BRIDGE = 4,
  WYD_ENTRY_CLIENT = 6,
  WYD_ENTRY_STARTUP = 7,
  WYD_ENTRY_LOCATION = 8,
  WYD_ENTRY_AUDIT = 9,
  WYD_ENTRY_NODE = 20,
};

class wydFreeForm {
 public:
  wydFreeForm();
  wydFreeForm(const wydFreeForm& other);
  wydFreeForm& operator=(const wydFreeForm& other);
  virtual ~wydFreeForm();

  // The entry type this object is made for; WYD_ENTRY_FREEFORM here.
  virtual unsigned long entryType() const;

  // The entry's DN; empty until the entry is read or given one.
  const char* getDN() const;

  // Names the entry that wydDirInterface::add creates. Returns 0 for a
  // malformed DN. A typed entry without a DN is added under its type's
  // container by its name.
  int setDN(const char* dn);

  // The entry's name: the first value of "cn", or null.
  virtual const char* getName() const;

  // The values of attr as a null-terminated array owned by the entry, or
  // null when the entry has no such attribute.
  virtual char** getAttrValue(const char* attr) const;

  // Number of values of attr; 0 when absent.
  int getAttrCount(const char* attr) const;

  // Adds the values of the null-terminated array to attr, creating it when
  // absent. Returns 0, changing nothing, for a bad attribute name, an empty
  // array, or a value the attribute already holds.
  int addAttr(const char* attr, const char* const* values);

  // Replaces the values of attr with those of the null-terminated array; a
  // null or empty array removes the attribute. Returns 0 for a bad name.
  int setAttrValue(const char* attr, const char* const* values);

 protected:
  // First value of attr, or null.
  const char* firstValue(const char* attr) const;
  // First value of attr read as a decimal number, or fallback.
  long numberValue(const char* attr, long fallback) const;
  // As numberValue, with negative values also giving fallback.
  unsigned long countValue(const char* attr, unsigned long fallback) const;
  // Value i of attr, or null.
  const char* valueAt(const char* attr, unsigned long i) const;

 private:
  friend class wydDirInterface;

  struct Attribute {
    std::string name;
    std::vector<std::string> values;
    std::vector<char*> view;  // values as a null-terminated array
    void refreshView();
  };
  Attribute* findAttribute(const char* name) const;
  // The entry as a plain record, and the entry replaced by one (forgetting
  // unwritten changes).
  DirRecord toRecord() const;
  void assign(const DirRecord& record);

  std::string dn_;
  std::vector<std::unique_ptr<Attribute>> attributes_;
  std::vector<DirChange> changes_;  // not yet written by wydDirInterface::modify
};

// What business elements, bridges and clients share: their audit settings.
class wydApplication : public wydFreeForm {
 public:
  const char* primaryLogFile() const;   // "primaryLogFile"
  const char* primaryLogQueue() const;  // "primaryLogQueue"
  const char* audit() const;            // "audit": name of the audit definition
};

// The start data of business elements and bridges.
class wydServerElement : public wydApplication {
 public:
  const char* fileInformation() const;   // "fileInformation": the program
  const char* parameters() const;        // "parameters"
  const char* environmentStyle() const;  // "environmentStyle", e.g. "Unix"
  unsigned long minInstances() const;    // "minInstances", default 0
  unsigned long maxInstances() const;    // "maxInstances", default 0
  unsigned long autoStart() const;       // "autoStart", default 0
};

class wydBusinessElement : public wydServerElement {
 public:
  unsigned long entryType() const override;
};

class wydBridge : public wydServerElement {
 public:
  unsigned long entryType() const override;
};

class wydClient : public wydApplication {
 public:
  unsigned long entryType() const override;
  const char* inlineServices() const;  // "inlineServices", comma-separated
};

// Which business elements and bridges a machine runs.
class wydStartup : public wydFreeForm {
 public:
  unsigned long entryType() const override;
  const char* machine() const;         // "machine"
  unsigned long numBElements() const;  // values of "businessElement"
  const char* getBElementName(unsigned long i) const;
  unsigned long numBridges() const;  // values of "bridge"
  const char* getBridgeName(unsigned long i) const;
};

// A location record, named by its colon-joined path (EU:UK:London).
class wydLocation : public wydFreeForm {
 public:
  unsigned long entryType() const override;
  const char* locationData() const;  // "locationData"
  const char* nickname() const;      // "nickname"
};

// An audit definition.
class wydAudit : public wydFreeForm {
 public:
  unsigned long entryType() const override;
  unsigned long audit() const;    // "audit", default 0
  unsigned long replay() const;   // "replay", default 0
  unsigned long logGets() const;  // "logGets", default 0
  unsigned long logPuts() const;  // "logPuts", default 0
  long bytesToLog() const;        // "bytesToLog", default -1 (all)
};

// A node: one host of the platform.
class wydNode : public wydFreeForm {
 public:
  unsigned long entryType() const override;
  long logSize() const;  // "logSize", default 1048576
  long logNum() const;   // "logNum", default 3
};

#endif  // ZEB_PLATFORM_WYD_WYD_ENTRIES_H_
