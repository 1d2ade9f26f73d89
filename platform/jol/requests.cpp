// The open requests and their own sampling threads.
#include "platform/jol/requests.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/jol/jol_settings.h"
#include "platform/jol/qnuvo.h"
#include "platform/jol/request_driver.h"
#include "platform/jol/table_manager.h"
#include "platform/jol/uvo_log.h"

namespace jol {
namespace {

// Keeps the open requests in a registry by number and carries each from opening through sampling
// and reading to deletion. Calls look a state up under the registry lock, release that lock and
// work on the shared state, which therefore outlives its removal from the registry. A state's
// mutex serializes use of the table object, while sampler_mutex guards the sampling thread's
// handle and last error. Rows reach readers through the publication, so reading does not wait for
// a running sample. Closing removes the state from the registry first and then lets Finish stop
// the thread and delete the object.
constexpr size_t kMostSubnodes = 64;
constexpr size_t kMostFilters = 64;

// Shared by the registry, the sampling thread and calls in progress. detail must outlive object,
// which reads its request from there; Finish deletes the object while the state still holds
// detail.
struct OpenRequestState {
  int id = 0;
  TableManager* manager = nullptr;
  TableInfo info;
  std::unique_ptr<RequestDetail> detail;
  std::shared_ptr<Publication> publication;

  std::mutex mutex;  // held while the object is sampled, printed or deleted
  qnuvo* object = nullptr;  // null once closed

  std::mutex sampler_mutex;  // guards the members below
  std::jthread sampler;
  bool closed = false;
  std::string sampling_error;  // of the last own sample that failed
  std::mutex wait_mutex;       // for the sampler's wait
  std::condition_variable_any wait;
};

using State = std::shared_ptr<OpenRequestState>;

struct Registry {
  std::mutex mutex;
  std::map<int, State> open;
  // Numbers only go up, so the number of a closed request is not given to a later one.
  int next_id = 1;
  bool accepting = true;
};

Registry& TheRegistry() {
  static Registry& registry = *new Registry;  // outlives static managers
  return registry;
}

// Returns a shared reference, so the state stays valid even if another thread closes the request
// right after the lock is released; such callers then find object null or closed set.
State Find(int id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  auto it = registry.open.find(id);
  return it == registry.open.end() ? nullptr : it->second;
}

Status NoRequest(int id) {
  return Status::Error("no open request " + std::to_string(id));
}

Status Sample(OpenRequestState& state, int* rows) {
  std::lock_guard<std::mutex> hold(state.mutex);
  // The request may have been closed between the caller's Find and this lock.
  if (!state.object) return NoRequest(state.id);
  return RequestDriver::Sample(state.object, rows);
}

// Samples first and waits afterwards, so the period runs from the end of one sample to the start
// of the next: a 2 s sample with a 10 s period starts about every 12 s. state is held by value to
// keep it alive for the thread.
void SampleRepeatedly(std::stop_token stop, State state) {
  auto period = ScaledPeriod(state->detail->interval());
  while (!stop.stop_requested()) {
    int rows = 0;
    Status status = Sample(*state, &rows);
    {
      std::lock_guard<std::mutex> hold(state->sampler_mutex);
      // The message is empty on success, so a good sample clears the error of an earlier one.
      state->sampling_error = status.message();
    }
    if (!status.ok())
      QNUVO_insert_log("JOLSAMPL", state->info.table.c_str(), status.message().c_str());
    std::unique_lock<std::mutex> hold(state->wait_mutex);
    // The predicate is constantly false, so only the end of the period or a stop request ends the
    // wait; a stop request ends it at once.
    state->wait.wait_for(hold, stop, period, [] { return false; });
  }
}

// Stops the sampling, waits for a running sample and deletes the object.
void Finish(const State& state) {
  std::jthread sampler;
  {
    std::lock_guard<std::mutex> hold(state->sampler_mutex);
    // Set under the lock that StartSampling takes, so a call that found the state earlier cannot
    // start a new thread after this.
    state->closed = true;
    sampler = std::move(state->sampler);
  }
  // Joined without sampler_mutex, because the thread takes that lock to store its result; holding
  // it here would deadlock.
  sampler = std::jthread();  // asks it to stop and joins it
  RequestDriver::Unlink(state->manager, state->object);
  // Waits for a SampleRequest or PrintRequest that still uses the object; later ones see null.
  std::lock_guard<std::mutex> hold(state->mutex);
  delete state->object;
  state->object = nullptr;
}

Status CheckSpec(const RequestSpec& spec) {
  if (spec.subnodes.size() > kMostSubnodes)
    return Status::Error("too many subnodes (at most " + std::to_string(kMostSubnodes) + ")");
  for (const std::string& name : spec.subnodes)
    if (name.empty() || name.size() > static_cast<size_t>(kMostSubnodeName))
      return Status::Error("subnode name '" + name + "' is not 1 to " +
                           std::to_string(kMostSubnodeName) + " characters");
  if (spec.filters.size() > kMostFilters)
    return Status::Error("too many filters (at most " + std::to_string(kMostFilters) + ")");
  if (spec.situation.size() > static_cast<size_t>(kMostSituationName))
    return Status::Error("situation name longer than " +
                         std::to_string(kMostSituationName) + " characters");
  // Both ends are allowed: 0 means no interval, and 604800 seconds (7 days) is the longest.
  if (spec.interval < 0 || spec.interval > kMostInterval)
    return Status::Error("interval " + std::to_string(spec.interval) +
                         " is not 0 to " + std::to_string(kMostInterval) + " seconds");
  return Status::Ok();
}

}  // namespace

// Checks the request and builds its detail before making the table object, so a bad filter or
// limit costs no object. Only the last step puts the state in the registry; until then no other
// call can find it.
Status OpenRequest(const RequestSpec& spec, int* id) {
  if (!AcceptingRequests()) return Status::Error("the agent is shutting down");
  TableManager* manager = FindTable(spec.table);
  if (!manager) return Status::Error("unknown table " + spec.table);
  Status status = CheckSpec(spec);
  if (!status.ok()) return status;

  auto state = std::make_shared<OpenRequestState>();
  state->manager = manager;
  status = DescribeTable(manager, &state->info);
  if (!status.ok()) return status;
  state->detail = std::make_unique<RequestDetail>(state->info.application,
                                                  state->info.table);
  for (const std::string& name : spec.subnodes) state->detail->AddSubnode(name);
  for (const FilterText& filter : spec.filters) {
    status = AddFilter(state->info, filter.attribute, filter.oper, filter.value,
                       state->detail.get());
    if (!status.ok()) return status;
  }
  state->detail->SetSituation(spec.situation);
  state->detail->SetInterval(spec.interval);

  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    if (registry.open.size() >= static_cast<size_t>(kMostOpenRequests))
      return Status::Error("too many open requests (at most " +
                           std::to_string(kMostOpenRequests) + ")");
    // Taken before the object exists, so a failed creation leaves a gap: if request 7 fails, the
    // next one is 8.
    state->id = registry.next_id++;
  }
  // Runs the table's own code, without the registry lock; its exceptions become an error for the
  // caller.
  try {
    state->object = manager->CreateQnuvo(state->detail.get(), nullptr);
  } catch (const std::exception& error) {
    return Status::Error("table " + spec.table + " failed: " + error.what());
  } catch (...) {
    return Status::Error("table " + spec.table + " failed");
  }
  if (!state->object) return Status::Error("table " + spec.table + " made no object");
  RequestDriver::SetHandle(state->object, static_cast<unsigned long>(state->id));
  // Kept apart from the object so that ReadRows and ListRequests need not touch the object.
  state->publication = RequestDriver::PublicationOf(state->object);
  RequestDriver::Link(manager, state->object);
  {
    std::lock_guard<std::mutex> hold(registry.mutex);
    // Tested again because shutdown may have begun since the first test; test and insertion share
    // one lock, so no request slips in after accepting turns false.
    if (registry.accepting) {
      registry.open[state->id] = state;
      *id = state->id;
      return Status::Ok();
    }
  }
  Finish(state);
  return Status::Error("the agent is shutting down");
}

Status SampleRequest(int id, int* rows) {
  State state = Find(id);
  if (!state) return NoRequest(id);
  // A failure goes to this caller alone; sampling_error records only the request's own sampling.
  return Sample(*state, rows);
}

Status StartSampling(int id) {
  State state = Find(id);
  if (!state) return NoRequest(id);
  if (state->detail->interval() == 0)
    return Status::Error("request " + std::to_string(id) + " has no interval");
  std::lock_guard<std::mutex> hold(state->sampler_mutex);
  if (state->closed) return NoRequest(id);
  // A joinable handle means the request already samples itself, and a second thread is not
  // started.
  if (!state->sampler.joinable())
    state->sampler = std::jthread(SampleRepeatedly, state);
  return Status::Ok();
}

Status StopSampling(int id) {
  State state = Find(id);
  if (!state) return NoRequest(id);
  std::jthread sampler;
  {
    std::lock_guard<std::mutex> hold(state->sampler_mutex);
    // Moving the handle out leaves the member empty, so a later StartSampling can begin anew.
    sampler = std::move(state->sampler);
  }
  return Status::Ok();  // sampler stops and is joined here
}

// Fills table and rows even when it returns an error for truncation or failed sampling, so the
// caller can still show what was published.
Status ReadRows(int id, TableInfo* table, RowSet* rows) {
  State state = Find(id);
  if (!state) return NoRequest(id);
  *table = state->info;
  *rows = state->publication->Rows();
  if (rows->truncated)
    return Status::Error("too many rows: the sample stopped at the limit of " +
                         std::to_string(rows->count) + " rows");
  std::lock_guard<std::mutex> hold(state->sampler_mutex);
  if (!state->sampling_error.empty()) return Status::Error(state->sampling_error);
  return Status::Ok();
}

Status PrintRequest(int id) {
  State state = Find(id);
  if (!state) return NoRequest(id);
  std::lock_guard<std::mutex> hold(state->mutex);
  if (!state->object) return NoRequest(id);
  RequestDriver::Print(state->object);
  return Status::Ok();
}

Status CloseRequest(int id) {
  State state;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    auto it = registry.open.find(id);
    if (it == registry.open.end()) return NoRequest(id);
    state = it->second;
    // Whoever erases the entry runs Finish, so of two simultaneous closes the second gets an error
    // and the object is deleted once.
    registry.open.erase(it);
  }
  Finish(state);
  return Status::Ok();
}

std::vector<RequestSummary> ListRequests() {
  std::vector<State> states;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    // Copies the references first, so sampler_mutex is taken without the registry lock; the map's
    // order lists requests by number.
    for (const auto& entry : registry.open) states.push_back(entry.second);
  }
  std::vector<RequestSummary> list;
  for (const State& state : states) {
    RequestSummary summary;
    summary.id = state->id;
    summary.table = state->info.table;
    summary.interval = state->detail->interval();
    summary.samples = state->publication->Sequence();
    std::lock_guard<std::mutex> hold(state->sampler_mutex);
    summary.sampling = state->sampler.joinable();
    list.push_back(summary);
  }
  return list;
}

void CloseRequestsOf(TableManager* manager) {
  std::vector<State> states;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    for (auto it = registry.open.begin(); it != registry.open.end();) {
      if (it->second->manager == manager) {
        states.push_back(it->second);
        // erase returns the next entry, since the erased iterator is no longer valid.
        it = registry.open.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Done after the registry lock is released, as each Finish may wait for a long sample.
  for (const State& state : states) Finish(state);
}

// Leaves open requests as they are. Once a call with false returns, OpenRequest can add none.
void SetAcceptingRequests(bool accepting) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  registry.accepting = accepting;
}

bool AcceptingRequests() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  return registry.accepting;
}

}  // namespace jol
