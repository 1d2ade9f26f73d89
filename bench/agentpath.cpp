// The agent's record path against the cheapest way to move the same
// records between the same processes. N stand-in platform processes load
// an exit library and send request and response performance records (one
// event each, a fresh theme id for each pair, as the platform writes it:
// high byte first) at a total rate R, the records due sent every
// millisecond (platform_process perfload):
//   agent: the exit library zebspipe writes them into the processes' data
//          queues, and a running zebapipe (one reader for all the queues,
//          a cache thread per process) pairs and counts them;
//   floor: an exit that writes each record into one pipe that all the
//          processes share (bench/pipe_exit), drained by one reader thread
//          here that parses the frames.
// For N = 1, 10 and 50 processes and R = 1k, 10k and 100k records/s, with
// the CPUs as the scheduler places the processes and with everything
// (agent, processes, reader) on one CPU (as taskset would), in rounds that
// take the two sides in turn. Each round measures the CPU time per record
// of the receiving side: the agent's (every thread, from /proc, from the
// start of the load until the agent's TFCCNTS counts every record, less
// what those counts cost it), and the reader thread's (until the pipe's
// end); the ratio agent / floor is taken per round. Beside it: the rate reached, the senders' CPU per record with
// either exit, the agent's resident size and the records lost on each side
// (the agent's: sent but not counted in TFCCNTS).
//
// Prints one row per placement, process count and rate with the ratio's
// minimum, median and maximum over the rounds, and last "worst agent/floor:
// X", the largest median (smaller is better; 1 is the floor's cost).
//
// Usage: agentpath [milliseconds of load per round [rounds [processes rate]]]
// (with processes and rate, that row alone, the CPUs as the scheduler
// places the processes)
// Build it in a release build; the sanitizers distort the figures.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_io.h"
#include "bench/bench_options.h"
#include "bench/bench_zebapipe.h"
#include "foundation/dataqueue/zeb_dq_format.h"

namespace {

constexpr uint32_t kProcessCounts[] = {1, 10, 50};
constexpr uint32_t kRates[] = {1000, 10000, 100000};
constexpr uint32_t kRecordBytes = 728;  // one event

// What one round of one side measured.
struct Round {
  uint64_t sent = 0, received = 0;
  double seconds = 0;            // from the start of the load to the last record received
  double receiverCpuNs = 0;      // the agent's or the reader's
  double receiverSwitches = 0;   // their context switches
  double senderCpuNs = 0;        // the platform processes' during the load
  long rssKiB = 0;               // the agent's, after the round

  double ReceiverUsPerRecord() const { return received == 0 ? 0 : receiverCpuNs / 1e3 / received; }
  double SwitchesPerRecord() const { return received == 0 ? 0 : receiverSwitches / received; }
  double SenderUsPerRecord() const { return sent == 0 ? 0 : senderCpuNs / 1e3 / sent; }
};

// N platform processes of the element ORDERS with the exit at library,
// initialised; keepFd is inherited by each.
class Platforms {
 public:
  Platforms(uint32_t count, const std::string& library, const std::vector<std::string>& env,
            int keepFd = -1) {
    for (uint32_t i = 0; i < count; ++i) {
      processes_.push_back(std::make_unique<Program>(
          std::vector<std::string>{PLATFORM_PROCESS_PATH, library}, env, keepFd));
    }
    for (auto& process : processes_) {
      if (process->ReadLine().rfind("ready", 0) != 0) BenchFail("platform process");
      process->Call("element business ORDERS");
      process->Call("node EXAMPLENODE");
      process->Send("initialize");
    }
    for (auto& process : processes_)
      if (ReplyTo(*process, "initialize") != "initialize 1") BenchFail("initialize");
  }
  ~Platforms() {
    for (auto& process : processes_) process->Send("terminate");
    for (auto& process : processes_) {
      ReplyTo(*process, "terminate");
      process->Wait();
    }
  }

  // Runs the load: rate records/s in all for milliseconds; adds the records
  // sent and the processes' CPU time to round. Each process takes theme ids
  // of its own (its number in the id's high byte).
  void Load(uint32_t rate, uint32_t milliseconds, Round& round) {
    const uint32_t count = static_cast<uint32_t>(processes_.size());
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t share = rate / count + (i < rate % count ? 1 : 0);
      processes_[i]->Send("perfload " + std::to_string(share) + " " + std::to_string(milliseconds) +
                          " " + std::to_string((i + 1) << 24));
    }
    for (auto& process : processes_) {
      const std::string reply = ReplyTo(*process, "perfload");
      unsigned long long sent = 0, cpuUs = 0;
      unsigned rc = 0;
      if (sscanf(reply.c_str(), "perfload %u sent=%llu cpu=%llu", &rc, &sent, &cpuUs) != 3 || rc != 1)
        BenchFail(("perfload: " + reply).c_str());
      round.sent += sent;
      round.senderCpuNs += static_cast<double>(cpuUs) * 1e3;
    }
  }

  // Each process checks its controls, as an idle process does every 200 ms:
  // records its queue had no room for go out of its local cache then.
  void CheckControls() {
    for (auto& process : processes_) process->Send("checkterm");
    for (auto& process : processes_) ReplyTo(*process, "checkterm");
  }

 private:
  // The reply of command, past the lines of reports the exit made before.
  static std::string ReplyTo(Program& process, const std::string& command) {
    for (;;) {
      std::string line = process.ReadLine();
      if (line.empty() || line.rfind(command, 0) == 0) return line;
      fprintf(stderr, "platform process: %s\n", line.c_str());
    }
  }

  std::vector<std::unique_ptr<Program>> processes_;
};

// The agent's CPU time (ns) of one TFCCNTS count, which the rounds take off
// their own: the median of a few on the idle agent.
double CountCpuNs(const Agent& agent) {
  std::vector<double> costs;
  for (int i = 0; i < 5; ++i) {
    const int64_t before = ThreadsCpuNs(agent.Pid());
    agent.PerformanceRecords("ORDERS");
    costs.push_back(static_cast<double>(ThreadsCpuNs(agent.Pid()) - before));
  }
  std::sort(costs.begin(), costs.end());
  return costs[costs.size() / 2];
}

// The idle agent's CPU time in ms a second, over one second.
double IdleCpuMsPerSecond(const Agent& agent) {
  const int64_t before = ThreadsCpuNs(agent.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return (ThreadsCpuNs(agent.Pid()) - before) / 1e6;
}

Round AgentRound(const Agent& agent, double countCpuNs, uint32_t processes, uint32_t rate,
                 uint32_t milliseconds) {
  Round round;
  Platforms platforms(processes, ZEBSPIPE_PATH, agent.Env());
  const uint64_t before = agent.PerformanceRecords("ORDERS");
  const int64_t cpuStart = ThreadsCpuNs(agent.Pid());
  const long switchesStart = ThreadsContextSwitches(agent.Pid());
  const int64_t start = Nanoseconds(CLOCK_MONOTONIC);
  platforms.Load(rate, milliseconds, round);
  int counts = 0;
  round.received = agent.WaitForPerformanceRecords("ORDERS", before, round.sent, &counts,
                                                  [&platforms] { platforms.CheckControls(); });
  round.seconds = (Nanoseconds(CLOCK_MONOTONIC) - start) / 1e9;
  round.receiverCpuNs =
      std::max(0.0, static_cast<double>(ThreadsCpuNs(agent.Pid()) - cpuStart) - counts * countCpuNs);
  round.receiverSwitches = static_cast<double>(ThreadsContextSwitches(agent.Pid()) - switchesStart);
  round.rssKiB = StatusKiB(agent.Pid(), "VmRSS");
  return round;
}

// The floor's reader: parses the frames of the pipe until its end.
struct PipeReader {
  int fd;
  uint64_t records = 0;
  int64_t cpuNs = 0;
  long switches = 0;
  int64_t lastRecord = 0;

  void Run() {
    std::vector<char> buffer(1 << 16);
    size_t have = 0;
    for (ssize_t n; (n = read(fd, buffer.data() + have, buffer.size() - have)) > 0;) {
      have += static_cast<size_t>(n);
      size_t at = 0;
      while (have - at >= sizeof(DataQueueRecord)) {
        DataQueueRecord frame;
        memcpy(&frame, buffer.data() + at, sizeof frame);
        if (frame.length > buffer.size() - sizeof frame) BenchFail("pipe frame");
        if (have - at < sizeof frame + frame.length) break;
        if (frame.type == DataPerf && frame.length == kRecordBytes) ++records;
        at += sizeof frame + frame.length;
      }
      memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
      lastRecord = Nanoseconds(CLOCK_MONOTONIC);
    }
    cpuNs = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    switches = ContextSwitches("/proc/self/task/" + std::to_string(gettid()) + "/status");
  }
};

Round FloorRound(const std::vector<std::string>& env, uint32_t processes, uint32_t rate,
                 uint32_t milliseconds) {
  Round round;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) BenchFail("pipe");
  std::vector<std::string> pipeEnv = env;
  pipeEnv.push_back("BENCH_PIPE_FD=" + std::to_string(fds[1]));
  PipeReader reader{fds[0]};
  std::thread readerThread;
  int64_t start = 0;
  {
    Platforms platforms(processes, PIPE_EXIT_PATH, pipeEnv, fds[1]);
    close(fds[1]);
    readerThread = std::thread([&reader] { reader.Run(); });
    start = Nanoseconds(CLOCK_MONOTONIC);
    platforms.Load(rate, milliseconds, round);
  }  // the processes end, and with them the pipe
  readerThread.join();
  close(fds[0]);
  round.received = reader.records;
  round.seconds = (reader.lastRecord - start) / 1e9;
  round.receiverCpuNs = static_cast<double>(reader.cpuNs);
  round.receiverSwitches = static_cast<double>(reader.switches);
  return round;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double LoadAverage() {
  double load = 0;
  if (FILE* file = fopen("/proc/loadavg", "r")) {
    if (fscanf(file, "%lf", &load) != 1) load = 0;
    fclose(file);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv,
                           "[milliseconds of load per round, at least 100 [rounds [processes rate]]]",
                           "The agent's record path (exit library, data queues, zebapipe) against "
                           "one shared pipe.");
  const auto milliseconds = static_cast<uint32_t>(
      arguments.Number("milliseconds of load per round", 2000, 100, 3600000));
  const int rounds = static_cast<int>(arguments.Number("rounds", 3, 1, 1000));
  const bool oneRow = arguments.More();
  const std::vector<uint32_t> processCounts =
      oneRow ? std::vector<uint32_t>{static_cast<uint32_t>(arguments.Needed("processes", 1, 1000))}
             : std::vector<uint32_t>(std::begin(kProcessCounts), std::end(kProcessCounts));
  const std::vector<uint32_t> rates =
      oneRow ? std::vector<uint32_t>{static_cast<uint32_t>(arguments.Needed("rate", 1, 10000000))}
             : std::vector<uint32_t>(std::begin(kRates), std::end(kRates));
  arguments.End();
  signal(SIGPIPE, SIG_IGN);
  printf("%u ms of load a round, %d rounds a row, the sides in turn; %d CPUs, load average %.1f at the "
         "start\n",
         milliseconds, rounds, CPU_COUNT(&StartingCpus()), LoadAverage());
  printf("CPU us and context switches per record received: agent (all its threads) and floor (the pipe's "
         "reader); ratio agent/floor of the CPU, min/med/max; senders' CPU us per record with zebspipe and with "
         "the pipe exit\n");
  printf("%-9s %5s %7s | %9s %9s | %8s %8s | %5s %5s | %5s %5s %5s | %7s %7s | %6s | %s\n", "CPUs", "procs",
         "rate/s", "agent r/s", "floor r/s", "agent us", "floor us", "a cs", "f cs", "min", "med", "max",
         "exit us", "pipe us", "RSS MB", "lost agent/floor");
  double worst = 0;
  std::string worstRow;
  std::pair<double, double> worstSwitches;
  for (bool oneCpu : {false, true}) {
    if (oneCpu && oneRow) break;
    RunOnOneCpu(oneCpu);
    Agent agent;
    const double countCpuNs = CountCpuNs(agent);
    printf("%s: the idle agent uses %.2f ms of CPU a second; a TFCCNTS count costs it %.0f us, taken off\n",
           oneCpu ? "one CPU" : "scheduler", IdleCpuMsPerSecond(agent), countCpuNs / 1e3);
    for (uint32_t processes : processCounts) {
      for (uint32_t rate : rates) {
        std::vector<Round> agentRounds, floorRounds;
        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) {
          agentRounds.push_back(AgentRound(agent, countCpuNs, processes, rate, milliseconds));
          floorRounds.push_back(FloorRound(agent.Env(), processes, rate, milliseconds));
          const double floorUs = floorRounds.back().ReceiverUsPerRecord();
          ratios.push_back(floorUs > 0 ? agentRounds.back().ReceiverUsPerRecord() / floorUs : 0);
        }
        auto median = [](const std::vector<Round>& rs, double (*of)(const Round&)) {
          std::vector<double> values;
          for (const Round& r : rs) values.push_back(of(r));
          return Median(values);
        };
        auto rateOf = [](const Round& r) { return r.seconds > 0 ? r.received / r.seconds : 0.0; };
        auto receiverOf = [](const Round& r) { return r.ReceiverUsPerRecord(); };
        auto senderOf = [](const Round& r) { return r.SenderUsPerRecord(); };
        auto switchesOf = [](const Round& r) { return r.SwitchesPerRecord(); };
        auto rssOf = [](const Round& r) { return static_cast<double>(r.rssKiB); };
        uint64_t lostAgent = 0, lostFloor = 0;
        for (const Round& r : agentRounds) lostAgent += r.sent > r.received ? r.sent - r.received : 0;
        for (const Round& r : floorRounds) lostFloor += r.sent > r.received ? r.sent - r.received : 0;
        const double med = Median(ratios);
        char row[256];
        snprintf(row, sizeof row,
                 "%-9s %5u %7u | %9.0f %9.0f | %8.2f %8.2f | %5.2f %5.2f | %5.2f %5.2f %5.2f | %7.2f %7.2f | "
                 "%6.1f | %llu/%llu",
                 oneCpu ? "one" : "scheduler", processes, rate, median(agentRounds, rateOf),
                 median(floorRounds, rateOf), median(agentRounds, receiverOf), median(floorRounds, receiverOf),
                 median(agentRounds, switchesOf), median(floorRounds, switchesOf), *std::min_element(ratios.begin(), ratios.end()), med,
                 *std::max_element(ratios.begin(), ratios.end()), median(agentRounds, senderOf),
                 median(floorRounds, senderOf), median(agentRounds, rssOf) / 1024,
                 static_cast<unsigned long long>(lostAgent), static_cast<unsigned long long>(lostFloor));
        printf("%s\n", row);
        fflush(stdout);
        if (med > worst) {
          worst = med;
          worstRow = row;
          worstSwitches = {median(agentRounds, switchesOf), median(floorRounds, switchesOf)};
        }
      }
    }
  }
  RunOnOneCpu(false);
  printf("load average %.1f at the end\n", LoadAverage());
  printf("worst row: %s\n", worstRow.c_str());
  // A reader that seldom sleeps is held up by its work per record, not by
  // its wake-ups.
  const bool wakeUpsLimit = worstSwitches.first >= 0.1;
  printf("what limits it: in the worst row the agent switched context %.2f times a record, the floor's "
         "one reader %.2f times; %s, where the floor's reader only parses the frames; the load "
         "average says how much other work shared the CPUs\n",
         worstSwitches.first, worstSwitches.second,
         wakeUpsLimit
             ? "the agent's one reader, woken as the floor's is for what all the processes wrote "
               "meanwhile, reads only the queues whose processes raised it (one load of each other "
               "queue's header tells it which), hands their records to each process's cache thread "
               "(a second wake-up when that thread sleeps) and pairs each response with its request"
             : "the agent's one reader seldom sleeps, so its work per record holds it up: it copies "
               "each record out of the ring into an item of its own and pairs each response with "
               "its request");
  printf("worst agent/floor: %.2f\n", worst);
  return 0;
}
