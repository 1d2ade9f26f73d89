// The display item of one hop: the opening-event table (base kind, label,
// the move of a lone send), the closing event's side, the route rows
// (reached through an unmonitored hop, pending, back to the client, left),
// transit and the running elapsed time.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "inflight/inflight_cache.h"
#include "inflight/inflight_detail.h"
#include "testkit/inflight_events.h"

namespace {

// A ZEBINFLIGHT over a test event, as a display list holds it.
struct Held {
  // Declared before held because members are built in declaration order, and held is constructed
  // from the event's workflow, inflight and extra.
  TestEvent event;
  ZEBINFLIGHT held;
  explicit Held(const EventSpec& spec, const std::vector<char>* flow = nullptr)
      : event(spec, flow), held(event.workflow, event.inflight, event.extra) {}
};

// Later than every event here, so a running elapsed time gives 5000 - 1000 = 4000 seconds.
const WYDTIMESTAMP kNow = {5000, 0};

// Each case opens a hop with one event, optionally closes it with a second, and checks the row
// that FormatData derives from the pair and the sample kind. No route is given, so the rows come
// from events alone.
TEST(InflightDetail, OpeningEventsGiveKindLabelAndSides) {
  struct Case {
    const char* what;
    uint32_t firstType;
    const char* component;
    std::optional<uint32_t> secondType;  // of the same component, at 1002.500
    SampleValues kind;
    uint32_t rowType, label, responseType;
    uint32_t bytesReceived, bytesSent;
    int32_t applMs;  // -1: zero
  };
  // The closing type and the sample kind matter as much as the opening type. Type 5 left open is
  // labelled 6 in-flight but 4 end-to-end; closed by 3 it becomes 5 with response type 0, closed
  // by 14 it stays 5 with response type 1. The unknown type 30 shares label 23 with a lone reply.
  const Case cases[] = {
      {"client's request", 2, "$$Client", {}, SampleInflight, 1, 0, 0, 0, 100, -1},
      {"client's datagram", 1, "$$Client", {}, SampleInflight, 1, 1, 0, 0, 100, -1},
      {"element's request", 2, "Comp", {}, SampleInflight, 2, 21, 0, 0, 100, -1},
      {"open request, in-flight", 5, "Comp", {}, SampleInflight, 2, 6, 2, 100, 0, -1},
      {"open request, end-to-end", 5, "Comp", {}, SampleEteCompD, 2, 4, 2, 100, 0, -1},
      {"request closed by the theme", 5, "Comp", 23, SampleInflight, 2, 4, 3, 100, 100, 2500},
      {"request and reply", 5, "Comp", 3, SampleInflight, 2, 5, 0, 100, 100, 2500},
      {"request and notification", 5, "Comp", 14, SampleInflight, 2, 5, 1, 100, 100, 2500},
      {"lone reply", 3, "Comp", {}, SampleInflight, 2, 23, 0, 0, 100, -1},
      {"reply received", 6, "$$Client", {}, SampleInflight, 3, 2, 0, 100, 0, -1},
      {"notification received", 13, "$$Client", {}, SampleInflight, 3, 2, 1, 100, 0, -1},
      {"peeked reply", 20, "$$Client", {}, SampleInflight, 3, 3, 2, 100, 0, -1},
      {"bridge receipt open, in-flight", 11, "Br", {}, SampleInflight, 2, 25, 2, 100, 0, -1},
      {"bridge receipt open, end-to-end", 11, "Br", {}, SampleEteCompS, 2, 27, 2, 100, 0, -1},
      {"bridge receipt and send", 11, "Br", 8, SampleInflight, 2, 26, 0, 100, 100, 2500},
      {"bridge reply received", 12, "Br", {}, SampleEteCompD, 2, 27, 0, 100, 0, -1},
      {"interpret open", 17, "Comp", {}, SampleInflight, 2, 18, 2, 100, 0, -1},
      {"peeked datagram and put", 22, "Comp", 1, SampleInflight, 2, 14, 0, 100, 100, 2500},
      {"exception", 18, "Comp", {}, SampleInflight, 2, 20, 0, 0, 100, -1},
      {"close theme alone", 23, "Comp", {}, SampleInflight, 2, 19, 3, 0, 100, -1},
      {"unknown type", 30, "Comp", {}, SampleInflight, 2, 23, 0, 0, 100, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Held client({.tag = "1.0", .type = 2, .seconds = 1000, .component = "$$Client"});
    Held first({.tag = "1.1", .type = c.firstType, .seconds = 1000, .component = c.component});
    // Stays empty for a hop with a single event, and FormatData then gets null as the closing
    // event.
    std::unique_ptr<Held> second;
    if (c.secondType)
      second = std::make_unique<Held>(
          EventSpec{.tag = "1.1", .type = *c.secondType, .seconds = 1002, .milliseconds = 500,
                    .component = c.component, .queue = "low@high@sub@mqseries"});
    InflightDetailItem d;
    // The 3 is the depth checked below; the 0 before kNow keeps the row types in their plain form,
    // such as 2 where the next test gets 12.
    d.FormatData(&client.held, WorkflowRoute{}, &first.held, second ? &second->held : nullptr, nullptr, nullptr, 0,
                 &kNow, 3, c.kind);
    EXPECT_EQ(d.rowType, c.rowType);
    EXPECT_EQ(d.commentary, c.label);
    EXPECT_EQ(d.responseType, c.responseType);
    EXPECT_EQ(d.bytesReceived, c.bytesReceived);
    EXPECT_EQ(d.bytesSent, c.bytesSent);
    // Opening at 1000.000 and closing at 1002.500 gives 2 * 1000 + 500 = 2500; a hop with only one
    // side has no application time.
    EXPECT_EQ(d.applTime.seconds * 1000 + d.applTime.milliseconds, c.applMs < 0 ? 0u : uint32_t(c.applMs));
    // The client's own send is the root of the path, so it shows depth 0 whatever depth is passed.
    EXPECT_EQ(d.depth, c.rowType == 1 ? 0u : 3u);
    if (c.bytesReceived == 0 && c.rowType != 1) {
      // A lone send moved into the closing place: received when sent.
      EXPECT_EQ(d.receivedTime.seconds, d.sentTime.seconds);
    }
    // The client's send starts the clock: nothing was received before it and no time has elapsed.
    if (c.rowType == 1) {
      EXPECT_EQ(d.elapsed.seconds, 0u);
      EXPECT_EQ(d.receivedTime.seconds, 0u);
      EXPECT_EQ(d.sentTime.seconds, 1000u);
    }
    // Only the closing event is given this queue, so the name must come from it. Elapsed runs from
    // the client's send at 1000.000 to 1002.500, hence 2 whole seconds.
    if (second) {
      EXPECT_STREQ(d.queue, "low@high@sub@mqseries");
      EXPECT_EQ(d.elapsed.seconds, 2u);
    }
  }
}

TEST(InflightDetail, AnOpenReceiptRunsOnUntilItIsSampledAgain) {
  Held client({.tag = "1.0", .type = 2, .seconds = 1000, .component = "$$Client"});
  Held open({.tag = "1.1", .type = 5, .seconds = 1001});
  InflightDetailItem d;
  // Same kind of open receipt as in the table, but with 1 before kNow, which raises the row type
  // from 2 to 12.
  d.FormatData(&client.held, WorkflowRoute{}, &open.held, nullptr, nullptr, nullptr, 1, &kNow, 0, SampleInflight);
  EXPECT_EQ(d.rowType, 12u);
  EXPECT_EQ(d.elapsedRunning, 1u);
  // Counted from the client's send at 1000, not from the receipt at 1001, which would give 3999.
  EXPECT_EQ(d.elapsed.seconds, 4000u);
  WYDTIMESTAMP later = {6000, 0};
  // Moves the elapsed time on in the same item without formatting it again: 6000 - 1000 = 5000.
  d.RecalcElapsedTime(&later);
  EXPECT_EQ(d.elapsed.seconds, 5000u);
  // The transit is the smaller of the two ways to it: here the receipt's.
  EXPECT_EQ(d.transit.seconds, 1u);
  // A branch that ends in CLOSETHEME does not run on.
  InflightDetailItem closed;
  // The branch must be in the item before FormatData runs, since that call decides whether the
  // time keeps running. The event itself still has the tag 1.1.
  snprintf(closed.branch, sizeof closed.branch, "1.CLOSETHEME");
  closed.FormatData(&client.held, WorkflowRoute{}, &open.held, nullptr, nullptr, nullptr, 1, &kNow, 0,
                    SampleInflight);
  EXPECT_EQ(closed.elapsedRunning, 0u);
  EXPECT_EQ(closed.elapsed.seconds, 0u);
}

// With no opening or closing event for the hop, the row is built from a workflow route and from
// the next event seen, if there is one.
TEST(InflightDetail, RouteRows) {
  // Route indexes used below: 0 is Server, 1 is Other, 2 is the way back to the client.
  std::vector<char> flow = Workflow({"Server", "Other", "$$Client"});
  Held client({.tag = "1.0", .type = 2, .seconds = 1000, .component = "$$Client"}, &flow);
  Held atOther({.tag = "1.3", .type = 5, .seconds = 1003, .component = "Other"});
  Held elsewhere({.tag = "1.3", .type = 5, .seconds = 1003, .component = "Stranger"});
  Held notified({.tag = "1.3", .type = 13, .seconds = 1003, .component = "Other"});
  struct Case {
    const char* what;
    uint32_t route;
    // Null when no later event has been seen, which leaves the route pending with its time
    // running.
    const Held* next;
    uint32_t rowType, label;
    const char* node;
    uint32_t sent, elapsed, running;
  };
  // Route 0 counts as passed only if the next event is a receipt at the component of route 1.
  // Other with type 5 qualifies, while Stranger, or type 13 at Other, gives 102 with no times.
  const Case cases[] = {
      {"passed through the world", 0, &atOther, 2, 29, "WORLD", 1003, 3, 0},
      {"left for another component", 0, &elsewhere, 102, 29, "", 0, 0, 0},
      {"next is a notification", 0, &notified, 102, 29, "", 0, 0, 0},
      {"not reached", 1, nullptr, 102, 29, "", 0, 4000, 1},
      {"back to the client, pending", 2, nullptr, 103, 28, "", 0, 4000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InflightDetailItem d;
    // The 3 is the number of routes in the workflow and must match the names given to Workflow
    // above.
    d.FormatData(&client.held, WorkflowRoute{client.held.Workflow(), 3, c.route}, nullptr, nullptr,
                 c.next != nullptr ? &c.next->held : nullptr, nullptr, 0, &kNow, 2, SampleInflight);
    EXPECT_EQ(d.rowType, c.rowType);
    EXPECT_EQ(d.commentary, c.label);
    EXPECT_STREQ(d.node, c.node);
    // A passed hop takes its send time from the next event, 1003, so its elapsed time is fixed at
    // 1003 - 1000 = 3.
    EXPECT_EQ(d.sentTime.seconds, c.sent);
    EXPECT_EQ(d.elapsed.seconds, c.elapsed);
    EXPECT_EQ(d.elapsedRunning, c.running);
    EXPECT_EQ(d.responseType, 2u);
    EXPECT_EQ(d.env, 0u);
    EXPECT_STREQ(d.businessService, "Flow");
    // The way back to the client leaves the queue empty; the other route rows say Unknown.
    EXPECT_STREQ(d.queue, c.label == 28 ? "" : "Unknown");
  }
  // Only the way from the hop's send exists: the transit is it.
  InflightDetailItem world;
  world.FormatData(&client.held, WorkflowRoute{client.held.Workflow(), 3, 0}, nullptr, nullptr, &atOther.held,
                   nullptr, 0, &kNow, 0, SampleInflight);
  // From the client's send at 1000 to the receipt at Other at 1003.
  EXPECT_EQ(world.transit.seconds, 3u);
  // Nothing around the route: no transit.
  InflightDetailItem alone;
  alone.FormatData(&client.held, WorkflowRoute{client.held.Workflow(), 3, 1}, nullptr, nullptr, nullptr, nullptr, 0,
                   &kNow, 0, SampleInflight);
  // The elapsed time of such a pending route still runs, as the table shows, but transit needs an
  // event at the far end.
  EXPECT_EQ(alone.transit.seconds, 0u);
  EXPECT_EQ(alone.transit.milliseconds, 0u);
}

}  // namespace
