// The end-to-end and in-flight lists of a process (its own) and of the
// intervalized samples bound to it. The in-flight tracking supplies the
// lists: it installs the maker that builds them; the managed elements hold
// them, ask them for rows and delete them. Every operation runs under the
// item lock of the element the list belongs to.
#ifndef ZEB_ELEMENTS_INFLIGHT_DATA_LIST_H_
#define ZEB_ELEMENTS_INFLIGHT_DATA_LIST_H_

#include <functional>

#include "tables/zeb_sample.h"

class AnchorRef;
class StatRef;
struct InlineServiceInfo;

// Lets a list's walk for one sample let go of its element's item lock
// between messages, so that a sample of a long list holds up the element's
// records for a bounded time at once.
class SampleBreak {
 public:
  virtual ~SampleBreak() = default;
  // Lets go of the lock, runs outside without it and takes the lock again.
  // False when the list went meanwhile: the caller returns at once without
  // touching it.
  virtual bool Pause(const std::function<void()>& outside) = 0;
};

class InflightDataList {
 public:
  InflightDataList(SampleValues kind, AnchorRef* owner) : kind_(kind), owner_(owner) {}
  virtual ~InflightDataList() = default;
  InflightDataList(const InflightDataList&) = delete;
  InflightDataList& operator=(const InflightDataList&) = delete;

  // The ETECOMPS, ETECOMPD or INFLIGHT rows of the list for the sample of
  // ref, built and handed to the table in pauses of the element's lock;
  // non-zero when the list held a message. registration is read under the
  // lock only.
  virtual int GetInflightData(StatRef* ref, const InlineServiceInfo* registration, SampleBreak& pause) = 0;
  // 1 when the list holds no item.
  virtual int IsEmpty() const = 0;
  virtual void Print() const = 0;

  SampleValues Kind() const { return kind_; }
  AnchorRef* Owner() const { return owner_; }

 private:
  SampleValues kind_;
  AnchorRef* owner_;
};

// Builds an empty list of kind (6, 7, 10 or 12) for owner; null when it
// cannot be allocated.
using InflightListMaker = InflightDataList* (*)(SampleValues kind, AnchorRef* owner);

// Installs the maker; null removes it.
void SetInflightListMaker(InflightListMaker maker);

// A new list from the installed maker; null when none is installed (the
// process then keeps no end-to-end or in-flight data) or it cannot be made.
InflightDataList* NewInflightList(SampleValues kind, AnchorRef* owner);

#endif  // ZEB_ELEMENTS_INFLIGHT_DATA_LIST_H_
