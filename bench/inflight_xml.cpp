// Reading and writing the in-flight XML document against a bare expat parse
// of the same bytes. For a typical event with 1 and with 10 workflow routes
// it times XML2Inflight (translation check, parse, element tree, fields),
// expat alone (a parser with no handlers: what any reader pays at least)
// and Inflight2XML. The three take turns, run after run, so that each run
// of the three sees the same load of a shared machine; each figure is the
// median over the runs, and the ratio the median of the runs' own ratios.
// The last line is the time ratio XML2Inflight / bare expat for the
// 10-route document.
//
// Usage: inflight_xml [documents per run]
// Build it in a release build; the sanitizers distort the figures.
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "inflight/extra_inflight.h"
#include "inflight/inflight_xml.h"

// The foundation's report hook.
void zebError(void*, unsigned long retCode, unsigned long, unsigned long reason, unsigned long,
              unsigned long, unsigned long line, const char* function, const char*, const char*,
              const char* detail) {
  fprintf(stderr, "report %lu (%s) reason %lu in %s line %lu\n", retCode, detail, reason,
          function, line);
}

namespace {

constexpr int kRuns = 15;

void Set(char* field, const char* text) { snprintf(field, WYD_TEXT_SIZE, "%s", text); }

// An event as a server process of a typical flow reports it.
struct Event {
  WYDINFLIGHT_4 record{};
  ExtraInflight context;
  std::vector<char> workflow;

  explicit Event(uint32_t routes)
      : workflow(sizeof(WYDWFLOW_5) + routes * sizeof(WYDWROUTE_4), 0) {
    record.V = 4;
    for (size_t i = 0; i < WYD_THEME_ID_SIZE; ++i) record.TI[i] = static_cast<unsigned char>(i * 11);
    record.ET = 5;
    record.I = 1;
    record.TS = 1700000000;
    record.TM = 250;
    record.ML = 2048;
    record.MF = 1;
    Set(record.S, "QuoteService");
    Set(record.C, "QuoteServer");
    Set(record.Q, "QUOTES.IN@QMGR1@SUBNET1@MQSeries");
    Set(record.Tag, "17.2");
    Set(record.FN, "QuoteRequest");
    Set(record.CN, "OrderClient");
    record.IS = 1699999000;
    record.IM = 12;
    Set(record.MN, "GetQuote");
    Set(record.CBS, "Quotes");
    Set(record.CBF, "Ordering");
    Set(record.CON, "Lookup");
    Set(context.node, "EXAMPLENODE");
    Set(context.element, "QUOTES");
    context.env = 0x2010000;
    WYDWFLOW_5* header = reinterpret_cast<WYDWFLOW_5*>(workflow.data());
    header->SCV = 2;
    header->SCN = routes;
    for (uint32_t i = 0; i < routes; ++i) {
      WYDWROUTE_4* route =
          reinterpret_cast<WYDWROUTE_4*>(workflow.data() + sizeof(WYDWFLOW_5) + i * sizeof(WYDWROUTE_4));
      route->SCRRT = 1;
      Set(route->SCRTQ, "PRICES.IN@QMGR2@SUBNET1@MQSeries");
      Set(route->SCRTE, "PRICES");
      Set(route->SCRTC, "PriceServer");
      route->SCRRF = 2;
      route->SCRNV = 3;
      Set(route->SCRTP, "819");
      Set(route->SCRBS, "Prices");
      Set(route->SCRBF, "Ordering");
      Set(route->SCRON, "Fetch");
    }
  }

  WYDWFLOW_5* Flow() { return reinterpret_cast<WYDWFLOW_5*>(workflow.data()); }
};

double Seconds(int count, const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "inflight_xml: %s\n", what);
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[documents per run, default 5000]",
                           "Reading and writing the in-flight XML document against a bare expat "
                           "parse.");
  const int count = static_cast<int>(arguments.Number("documents per run", 5000, 1, 100000000));
  arguments.End();
  printf("%d documents a run, median of %d runs\n", count, kRuns);
  printf("%6s  %7s  %14s  %14s  %14s  %8s\n", "routes", "bytes", "expat us/doc",
         "decode us/doc", "encode us/doc", "decode/expat");
  double ratio = 0;
  for (uint32_t routes : {1u, 10u}) {
    Event event(routes);
    char* text = nullptr;
    int length = 0;
    if (Inflight2XML(&event.record, &event.context, event.Flow(), &text, &length) != 1)
      Fail("the document cannot be written");
    const std::string document(text, static_cast<size_t>(length));
    delete[] text;

    auto expatOnce = [&] {
      XML_Parser parser = XML_ParserCreate(nullptr);
      if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) != XML_STATUS_OK)
        Fail("expat refused the document");
      XML_ParserFree(parser);
    };
    auto decodeOnce = [&] {
      WYDINFLIGHT_4 record;
      ExtraInflight context;
      WYDWFLOW_5* workflow = nullptr;
      if (XML2Inflight(document.data(), static_cast<int>(document.size()), &record, &context,
                       workflow) != 1)
        Fail("the document cannot be read");
      FreeWorkflow(workflow);
    };
    auto encodeOnce = [&] {
      char* out = nullptr;
      int n = 0;
      if (Inflight2XML(&event.record, &event.context, event.Flow(), &out, &n) != 1)
        Fail("the document cannot be written");
      delete[] out;
    };
    std::vector<double> expats, decodes, encodes, ratios;
    for (int run = 0; run < kRuns; ++run) {
      expats.push_back(Seconds(count, expatOnce));
      decodes.push_back(Seconds(count, decodeOnce));
      encodes.push_back(Seconds(count, encodeOnce));
      ratios.push_back(decodes.back() / expats.back());
    }
    double expat = Median(expats), decode = Median(decodes), encode = Median(encodes);
    ratio = Median(ratios);
    printf("%6u  %7zu  %14.2f  %14.2f  %14.2f  %8.2f\n", routes, document.size(),
           expat * 1e6 / count, decode * 1e6 / count, encode * 1e6 / count, ratio);
  }
  printf("XML2Inflight / bare expat for the 10-route document: %.2f\n", ratio);
  return 0;
}
