// Support of the managed elements' tests in one process: the tables
// registered with the framework stand-in and sampled through the elements'
// sampling contexts, a fresh element list per test on a host name of the
// test's choice, a clock the test sets, ended processes made on an element
// directly, and requests opened, sampled and read through the framework.
#ifndef ZEB_TESTS_ELEMENTS_ELEMENT_SUPPORT_H_
#define ZEB_TESTS_ELEMENTS_ELEMENT_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/global_info.h"
#include "elements/anchor_ref.h"
#include "elements/element_clock.h"
#include "elements/element_sample.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "elements/stat_ref.h"
#include "foundation/base/zeb_log.h"
#include "platform/jol/jol.h"
#include "platform/jol/requests.h"
#include "tables/zeb_tables.h"

// The test clock: seconds since 1970, set by the test.
inline WYDTIMESTAMP testNow = {1000000, 0};
inline void TestClock(WYDTIMESTAMP* now) { *now = testNow; }

// The text of a blank-padded field without its trailing blanks.
inline std::string Text(const char* field, size_t size) {
  std::string text(field, size);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}
#define TEXT(field) Text(field, sizeof field)

// Requests a test opens through the framework, samples and reads; the test
// closes those still open at its end (CloseRequests).
class FrameworkRequests {
 protected:
  // Opens a request; closed at the end of the test.
  int Open(const jol::RequestSpec& spec) {
    int id = 0;
    jol::Status status = jol::OpenRequest(spec, &id);
    EXPECT_TRUE(status.ok()) << status.message();
    open_.push_back(id);
    return id;
  }

  void Close(int id) {
    EXPECT_TRUE(jol::CloseRequest(id).ok());
    std::erase(open_, id);
  }

  // One sample of request id; its rows.
  template <class Row>
  std::vector<Row> Sample(int id) {
    int count = 0;
    EXPECT_TRUE(jol::SampleRequest(id, &count).ok());
    jol::TableInfo table;
    jol::RowSet set;
    EXPECT_TRUE(jol::ReadRows(id, &table, &set).ok());
    std::vector<Row> rows(static_cast<size_t>(set.count));
    if (set.count > 0) {
      EXPECT_EQ(set.row_size, static_cast<int>(sizeof(Row)));
      memcpy(rows.data(), set.bytes.data(), rows.size() * sizeof(Row));
    }
    return rows;
  }

  template <class Row>
  std::vector<Row> SampleOnce(const jol::RequestSpec& spec) {
    int id = Open(spec);
    std::vector<Row> rows = Sample<Row>(id);
    Close(id);
    return rows;
  }

  void CloseRequests() {
    for (int id : open_) jol::CloseRequest(id);
    open_.clear();
  }

 private:
  std::vector<int> open_;
};

class ElementsTest : public ::testing::Test, protected FrameworkRequests {
 protected:
  static void SetUpTestSuite() {
    zebLogOk();
    zeb_SetSampleFactory(NewElementSample);
    static bool registered = false;
    if (!registered) {
      for (unsigned (*init)() : kZebTableInits) ASSERT_EQ(init(), 0u);
      registered = true;
    }
  }

  void SetUp() override {
    setenv("JOL_HOSTNAME", "sunbox", 1);
    unsetenv("WYDNODENAME");
    GInfo.setupUVO();
    testNow = {1000000, 0};
    SetElementClock(TestClock);
    elements_ = std::make_unique<StatBEList>();
  }

  void TearDown() override {
    CloseRequests();
    elements_.reset();
    SetElementClock(nullptr);
    unsetenv("JOL_HOSTNAME");
  }

  StatBEItem* Add(const std::string& name, uint32_t type = ZEB_BUSINESS_ELEMENT) {
    return elements_->AddSubnode(name.c_str(), type);
  }

  // A process of element that ended at end, kept for retain seconds, joined
  // to the samples bound to the element as a connecting process would be and
  // released by its anchor.
  AnchorRef* AddEndedProcess(StatBEItem* element, uint32_t retain, WYDTIMESTAMP end,
                             const char* queue = "") {
    auto* ref = new AnchorRef;
    ref->registration.ElementType = element->elementType;
    snprintf(ref->registration.NodeName, sizeof ref->registration.NodeName, "NODE1");
    snprintf(ref->registration.InitDtl.InputQueueName,
             sizeof ref->registration.InitDtl.InputQueueName, "%s", queue);
    ref->retaininterval = retain;
    ref->endTime = end;
    ref->released = true;  // its anchor has given it up
    ElementHold hold(element);
    ref->elementLink.AddToList(&element->anchorList, 0, ref);
    ref->JoinSamples();
    return ref;
  }

  // The number of samples (StatRefs) bound to element.
  static unsigned SamplesOn(StatBEItem* element) {
    ElementHold hold(element);
    return element->sampleList.NumItems();
  }

  std::unique_ptr<StatBEList> elements_;
};

#endif  // ZEB_TESTS_ELEMENTS_ELEMENT_SUPPORT_H_
