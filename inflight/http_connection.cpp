// One destination: its queues, its sender's loop and one exchange.
#include "inflight/http_connection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "agent/cache_item.h"
#include "agent/global_info.h"
#include "elements/element_clock.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/http_proxy_choice.h"
#include "platform/nvo/nvo1.h"

// Delivers the payloads of one destination, whose name is a list of address entries. Queue takes a
// reference and stores the payload, Drain takes payloads out and hands each to Put, and Put walks
// the entries and calls Exchange for each usable one. The cache's mutex guards queues, flags and
// counters; Drain gives it up just for Put, and Exchange takes it briefly to publish its handles
// so that Cancel can reach them. A failed exchange sets waiting_, after which new payloads join
// the retry queue until EndWait.
ZEB_TRACE_UNIT("ZEB.inflight.client")

namespace {

constexpr uint32_t kLongestWait = 600;  // seconds a queue of failed payloads is kept
// A connect that timed out is made again at once so many times, while the
// try's share of connect time lasts, before the destination waits for the
// tick: a peer's backlog that overflowed for a moment costs its payload a
// few seconds, not a minute.
constexpr int kConnectRetries = 2;
constexpr char kResource[] = "inflight";

// The dotted IPv4 address of host, as the endpoint library resolves it.
bool Resolve(const std::string& host, std::string* dotted) {
  unsigned char address[128] = {};
  uint32_t length = sizeof address;
  int rc = NVO1_StringToAddress(NVO1_PROTSEQ_TCPIP, host.data(), uint32_t(host.size()), 0, address,
                                &length);
  if (rc != NVO1_OK) {
    ZEB_FLOW("NVO1_StringToAddress returned %d", rc);
    return false;
  }
  char text[256] = {};
  // One byte less than the buffer is offered, so the zero at its end remains as terminator.
  uint32_t size = sizeof text - 1;
  uint16_t endpoint = 0;
  rc = NVO1_AddressToString(address, length, text, &size, &endpoint);
  if (rc != NVO1_OK) {
    ZEB_FLOW("NVO1_AddressToString returned %d", rc);
    return false;
  }
  // The address is the part behind '#'; a text without one is taken whole.
  const char* hash = strchr(text, '#');
  dotted->assign(hash != nullptr ? hash + 1 : text);
  ZEB_FLOW("Resolved Host = %s", dotted->c_str());
  return true;
}

// The URI of the proxy for address (network order), "" for none.
std::string ProxyUri(uint32_t ipv4, const HttpProxyTable* proxies) {
  // A missing table is passed as no slots and a count of 0. The address is turned into host order
  // for the choice.
  const HttpProxy* proxy = ChooseProxy(proxies != nullptr ? proxies->slots.get() : nullptr,
                                       proxies != nullptr ? proxies->count : 0, ntohl(ipv4));
  if (proxy == nullptr) return "";
  char uri[ZEB_PROXY_HOST_SIZE + 16];
  snprintf(uri, sizeof uri, "http://%s:%d", proxy->host, proxy->port);
  ZEB_FLOW("Proxy Uri = %s", uri);
  if (GInfo.IsUnitTest("http fake proxy")) {
    ZEB_FLOW("Unit Test: %s", "http fake proxy");
    return "";
  }
  return uri;
}

}  // namespace

HttpClientConnection::HttpClientConnection(HttpClientConnections& cache, const char* destination)
    : cache_(cache), destination_(destination) {}

HttpClientConnection::~HttpClientConnection() {
  for (auto* queue : {&retry_, &fresh_})
    for (CacheItem* payload : *queue) DecrementUsers(payload);
}

void HttpClientConnection::Queue(CacheItem* payload) {
  IncrementUsers(payload);
  cache_.clock_(&lastQueued_);
  // While waiting, a new payload must go behind the failed ones, which are older. PushRetry counts
  // its bytes itself, so only the other branch adds them here.
  if (waiting_) {
    PushRetry(payload, false);
  } else {
    fresh_.push_back(payload);
    bytes_ += payload->length;
  }
  const HttpClientLimits& limits = cache_.limits_;
  uint32_t dropped = 0;
  // The last payload stays even when it alone exceeds the byte limit, so the one just queued is
  // never dropped here. With a limit of 3 payloads, a fourth pushes out the oldest.
  while (Queued() > 1 && (Queued() > limits.payloads || bytes_ > limits.bytes)) {
    // Retry payloads are older than fresh ones, so the oldest is at the front of retry_ unless
    // that is empty.
    std::deque<CacheItem*>& oldest = retry_.empty() ? fresh_ : retry_;
    CacheItem* gone = oldest.front();
    oldest.pop_front();
    bytes_ -= gone->length;
    ++dropped;
    ZEB_FLOW("Queue of %s full: oldest payload of %u bytes dropped", destination_.c_str(), gone->length);
    // Must come last: the payload may be freed here, and its length is still needed above.
    DecrementUsers(gone);
  }
  dropped_ += dropped;
  cache_.losses_.Lost(HttpLoss::kQueueFull, destination_, dropped);
}

void HttpClientConnection::PushRetry(CacheItem* payload, bool atHead) {
  // The queue begins when a payload joins an empty one at its tail; one
  // put back at its head after a resend never left it.
  if (!atHead && retry_.empty()) cache_.clock_(&oldest_);
  if (atHead)
    retry_.push_front(payload);
  else
    retry_.push_back(payload);
  // For payloads that are outside both queues. One that moves from fresh_ to retry_ is already
  // counted and must not come through here.
  bytes_ += payload->length;
}

void HttpClientConnection::Cancel() const {
  // Unpublish clears client_ before the client is deleted, so under the mutex a handle that is not
  // null still exists.
  if (client_ != nullptr) HXV1_CancelClient(client_);
}

void HttpClientConnection::GiveUp() {
  // Set before the cancel, and needed besides it: when no client is published yet, there is
  // nothing to cancel, and Publish refuses the next one because of this flag.
  givenUp_ = true;
  Cancel();
}

bool HttpClientConnection::Overdue(const WYDTIMESTAMP& now) const {
  // sending is tested first because exchangeSince_ keeps the time of an earlier exchange after the
  // sender has ended.
  return sending && ElapsedSeconds(now, exchangeSince_) >= kAnswerGrace;
}

bool HttpClientConnection::FailsBySetting(bool firstTry) {
  const char* setting = GInfo.IsUnitTest("http resend fails")              ? "http resend fails"
                        : firstTry && GInfo.IsUnitTest("http send fails") ? "http send fails"
                                                                          : nullptr;
  if (setting == nullptr) return false;
  ZEB_FLOW("Unit Test: %s", setting);
  return true;
}

void HttpClientConnection::Age() {
  if (retry_.empty()) return;
  WYDTIMESTAMP now;
  cache_.clock_(&now);
  // One time stands for the whole queue, so payloads that joined later are dropped with the first.
  // At 600 seconds the queue is kept, at 601 it goes.
  if (ElapsedSeconds(now, oldest_) <= kLongestWait) return;
  ZEB_FLOW("%u payloads for %s older than %u seconds dropped", unsigned(retry_.size()),
           destination_.c_str(), kLongestWait);
  for (CacheItem* payload : retry_) {
    bytes_ -= payload->length;
    DecrementUsers(payload);
  }
  aged_ += retry_.size();
  cache_.losses_.Lost(HttpLoss::kAged, destination_, retry_.size());
  retry_.clear();
}

void HttpClientConnection::Drain() {
  std::unique_lock<ZebMutex> hold(cache_.mutex_);
  // First the resend of the queue of failed payloads, as far as it goes,
  // then the first tries.
  bool resending = true;
  while (!cache_.stopping_ && !givenUp_) {
    // Once false it stays false for this run. A payload put back into retry_ by a unit test
    // setting is therefore not taken again at once, which would keep the loop from ending.
    resending = resending && !retry_.empty();
    std::deque<CacheItem*>& queue = resending ? retry_ : fresh_;
    if (queue.empty()) break;
    CacheItem* payload = queue.front();
    // Taken out before the mutex is released, so that Queue cannot drop it during the exchange.
    // Its reference now belongs to this loop, which either ends it or puts the payload back.
    queue.pop_front();
    bytes_ -= payload->length;
    current_ = payload;
    // Fixed once per payload: all tries of the loop below share this time.
    const Clock::time_point connectsEndBy = Clock::now() + ConnectShare();
    // Preset so that the loop is entered; with kConnectRetries at 2 it makes at most three tries.
    int result = HXV1_E_CONNECT_TIMEOUT;
    uint32_t status = 0;
    for (int tries = 0; result == HXV1_E_CONNECT_TIMEOUT && tries <= kConnectRetries; ++tries) {
      if (tries > 0) {
        // Leaves result at the timeout of the try before, so the payload is put back and the
        // destination waits.
        if (Clock::now() >= connectsEndBy) break;
        ZEB_FLOW("Connect to %s timed out: tried again", destination_.c_str());
      }
      // Own share of the table, which keeps it alive without the mutex even if the cache replaces
      // its table meanwhile.
      const std::shared_ptr<const HttpProxyTable> proxies = cache_.proxies_;
      cache_.clock_(&exchangeSince_);
      hold.unlock();
      result = Put(payload, proxies.get(), connectsEndBy, &status);
      hold.lock();
      ++attempts_;
      // Must precede the change of result_: Failing() still tells the previous outcome, so just
      // the first failure of a row sets the time.
      if (result != HXV1_OK && !Failing()) cache_.clock_(&failingSince_);
      result_ = result;
    }
    // HXV1_OK means only that an answer came; the status below decides whether it was a refusal. A
    // unit test setting can turn a real delivery into a failure while result stays HXV1_OK.
    const bool delivered = result == HXV1_OK && !FailsBySetting(!resending);
    current_ = nullptr;
    if (delivered && status >= 400) {
      // Never taken: sending it again would be refused again.
      ZEB_FLOW("Payload for %s refused with %u: dropped", destination_.c_str(), status);
      ++refused_;
      cache_.losses_.Lost(HttpLoss::kRefused, destination_, 1);
      DecrementUsers(payload);
      continue;
    }
    if (delivered) {
      ++delivered_;
      DecrementUsers(payload);
      continue;
    }
    // Not delivered: it keeps its place ahead of every younger payload.
    PushRetry(payload, resending);
    if (result != HXV1_OK) {
      // The destination waits for the next tick; what came meanwhile
      // queues behind the failed payload without a try.
      waiting_ = true;
      // The failed payload is already in retry_, so the younger ones follow in order: B failed
      // with C and D fresh gives B, C, D. bytes_ covers both queues and does not change.
      for (CacheItem* fresh : fresh_) retry_.push_back(fresh);
      fresh_.clear();
      ZEB_FLOW("Destination %s waits for the tick, %u payloads queued", destination_.c_str(), Queued());
      break;
    }
    resending = false;  // counted as failed by a setting
  }
  // The payloads left are counted as lost here, but their references are not dropped in this
  // branch.
  if (givenUp_) {
    cache_.gaveWay_ += Queued();
    cache_.losses_.Lost(HttpLoss::kGaveWay, destination_, Queued());
  } else if (!cache_.stopping_) {
    Age();
  }
  // Cleared last and still under the mutex, so whoever sees no sender also sees the final state of
  // the queues.
  sending = false;
}

std::chrono::milliseconds HttpClientConnection::ConnectShare() const {
  uint32_t connectTimeout = 0;
  // With 0 the configured time per entry wins the maximum below.
  if (HXV1_QueryConnectTimeout(&connectTimeout) != HXV1_OK) connectTimeout = 0;
  const HttpClientLimits& limits = cache_.limits_;
  const uint64_t perEntry = std::max(limits.connectMsPerEntry, connectTimeout);
  return std::chrono::milliseconds(
      std::min<uint64_t>(WellFormedEntries(destination_) * perEntry, limits.connectMsPerTry));
}

int HttpClientConnection::Put(CacheItem* payload, const HttpProxyTable* proxies,
                              Clock::time_point connectsEndBy, uint32_t* status) {
  ZEB_FLOW("Attempting connection to %s", destination_.c_str());
  const std::vector<std::string_view> entries = DestinationEntries(destination_);
  const size_t begin = firstEntry_ < entries.size() ? firstEntry_ : 0;
  // Remains the result when the list is empty or every entry is skipped, so such a destination
  // waits for the tick too.
  int result = HXV1_E_CONNECT;
  int exchangeFailed = HXV1_OK;  // the failure of the last entry that connected
  bool timedOut = false;
  for (size_t step = 0; step < entries.size(); ++step) {
    // Goes once round the list: beginning at 2 of 3 entries, the order is 2, 0, 1.
    const size_t at = (begin + step) % entries.size();
    const std::string_view text = entries[at];
    if (Clock::now() >= connectsEndBy) {
      // What the bound leaves untried, the next try begins with.
      firstEntry_ = at;
      ZEB_FLOW("The connect time of %s is spent: its entries from %.*s on are not tried; the next try "
               "begins with it",
               destination_.c_str(), int(text.size()), text.data());
      // A failed exchange outranks the timeout, because HXV1_E_CONNECT_TIMEOUT is the one result
      // that makes Drain try again at once.
      return exchangeFailed != HXV1_OK ? exchangeFailed : HXV1_E_CONNECT_TIMEOUT;
    }
    const std::string entryText(text);
    ZEB_FLOW("Current Host = %s", entryText.c_str());
    HttpEntry entry;
    const char* why = nullptr;
    std::string address;
    if (!ParseHttpEntry(text, &entry, &why)) {
      ZEB_FLOW("Entry %s skipped: %s", entryText.c_str(), why);
      continue;
    }
    if (!Resolve(entry.host, &address)) continue;
    in_addr ipv4{};
    inet_pton(AF_INET, address.c_str(), &ipv4);
    const char* kind = SpecialAddressKind(ipv4.s_addr);
    // The test is on the resolved address, and the URI below is built from that same address, so
    // the name is not resolved a second time for the connect.
    if (kind != nullptr && !cache_.peers_.Lists(ipv4.s_addr)) {
      ZEB_FLOW("Entry %s skipped: %s address %s not in the peer networks", entryText.c_str(), kind,
               address.c_str());
      continue;
    }
    const std::string uri = "http://" + address + ":" + std::to_string(entry.port) + "/" + kResource;
    bool connected = false;
    result = Exchange(ProxyUri(ipv4.s_addr, proxies), uri, payload, connectsEndBy, &connected, status);
    if (result == HXV1_OK) firstEntry_ = at;
    // A cancel ends the walk as success does; going on would start new exchanges after the
    // destination was told to stop.
    if (result == HXV1_OK || result == HXV1_E_CANCELLED) return result;
    if (connected) {
      // It connected and then failed: it gives its place as an entry that
      // does not connect does, and the try goes on with the next entry.
      ZEB_FLOW("Entry %s failed its exchange (%d): the next entry is tried", entryText.c_str(), result);
      // The remainder wraps the place: after a failure of entry 2 of 3, the next try begins at 0.
      firstEntry_ = (at + 1) % entries.size();
      exchangeFailed = result;
      continue;
    }
    timedOut = timedOut || result == HXV1_E_CONNECT_TIMEOUT;
  }
  if (exchangeFailed != HXV1_OK) return exchangeFailed;
  // timedOut remembers an earlier timeout that a later entry has overwritten in result: if the
  // first entry times out and the second fails to connect otherwise, Drain still tries again.
  return timedOut ? HXV1_E_CONNECT_TIMEOUT : result;
}

int HttpClientConnection::Exchange(const std::string& proxyUri, const std::string& uri,
                                   CacheItem* payload, Clock::time_point connectsEndBy,
                                   bool* connected, uint32_t* status) {
  *status = 0;
  HXV1_client_t client = nullptr;
  int rc = HXV1_NewClient(&client, 2, proxyUri.data(), uint32_t(proxyUri.size()));
  if (rc != HXV1_OK) {
    ZEB_FLOW("HXV1_NewClient returned %d", rc);
    // No client exists yet, so there is nothing to unpublish or delete.
    return rc;
  }
  // Rounded up, so that a fraction of a millisecond left counts as 1 and not 0. A time already
  // past is negative and is clamped to 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(connectsEndBy - Clock::now()).count();
  HXV1_LimitConnects(client, uint32_t(std::clamp<int64_t>(left, 0, UINT32_MAX)));
  HXV1_activity_t activity = nullptr;
  if (!Publish(client)) {
    // Reported as cancelled so that Put tries no further entry; the client is still deleted below.
    rc = HXV1_E_CANCELLED;
  } else {
    ZEB_FLOW("Uri = %s", uri.c_str());
    rc = HXV1_NewActivity(client, &activity, uri.data(), uint32_t(uri.size()), 2, 0, 0);
    if (rc != HXV1_OK) ZEB_FLOW("HXV1_NewActivity returned %d", rc);
  }
  if (rc == HXV1_OK) {
    *connected = true;
    PublishActivity(activity);
    rc = HXV1_CreateEntity(activity, 1, 0);
    if (rc != HXV1_OK) {
      ZEB_FLOW("HXV1_CreateEntity returned %d", rc);
    } else if ((rc = HXV1_Put(activity, payload->data, payload->length)) != HXV1_OK) {
      ZEB_FLOW("HXV1_Put returned %d", rc);
    } else {
      ZEB_FLOW("Calling HXV1_RequestActivity");
      rc = HXV1_RequestActivity(activity, status);
      if (rc != HXV1_OK) ZEB_FLOW("HXV1_RequestActivity returned %d", rc);
    }
    // Runs whether or not the steps above succeeded. A failure to delete is only traced, so rc
    // still tells how the exchange ended.
    const int deleted = HXV1_DeleteActivity(activity);
    if (deleted != HXV1_OK) ZEB_FLOW("HXV1_DeleteActivity returned %d", deleted);
  }
  // Must come before the client is deleted, or Cancel in another thread could use a dead handle.
  Unpublish();
  const int deleted = HXV1_DeleteClient(client);
  if (deleted != HXV1_OK) ZEB_FLOW("HXV1_DeleteClient returned %d", deleted);
  return rc;
}

bool HttpClientConnection::Publish(HXV1_client_t client) {
  std::lock_guard<ZebMutex> hold(cache_.mutex_);
  // Tested under the same lock that sets client_: GiveUp either finds the client and cancels it,
  // or has set its flag before and no exchange starts.
  if (cache_.stopping_ || givenUp_) return false;
  client_ = client;
  return true;
}

void HttpClientConnection::PublishActivity(HXV1_activity_t activity) {
  std::lock_guard<ZebMutex> hold(cache_.mutex_);
  activity_ = activity;
  connected_ = 1;
}

void HttpClientConnection::Unpublish() {
  std::lock_guard<ZebMutex> hold(cache_.mutex_);
  client_ = nullptr;
  activity_ = nullptr;
  connected_ = 0;
}

HttpDestinationState HttpClientConnection::State() const {
  HttpDestinationState state;
  state.destination = destination_;
  state.result = result_;
  // Does not include the payload being sent, which Drain has taken out of its queue; the same
  // holds for the bytes.
  state.queued = Queued();
  state.bytes = bytes_;
  state.sending = sending;
  state.connected = connected_ != 0;
  state.waiting = waiting_;
  state.oldest = oldest_;
  state.attempts = attempts_;
  state.delivered = delivered_;
  state.dropped = dropped_;
  state.aged = aged_;
  state.refused = refused_;
  return state;
}

void HttpClientConnection::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("HttpList = %s", destination_.c_str());
  ZEB_FLOW("Result = %d", result_);
  ZEB_FLOW("ClientHandle = %p", static_cast<void*>(client_));
  ZEB_FLOW("ActivityHandle = %p", static_cast<void*>(activity_));
  ZEB_FLOW("Connected = %d", connected_);
  // Zeroed, because SecondsToString writes no terminator.
  char oldest[17] = {};
  SecondsToString(oldest, &oldest_);
  ZEB_FLOW("Oldest data: %s", oldest);
  ZEB_FLOW("List = %s", "Http Connection Cache List");
  ZEB_FLOW("NumItems = %d", int(Queued()));
  ZEB_FLOW("Sending = %d, Waiting = %d, Attempts = %llu, Delivered = %llu, Dropped = %llu, Aged = %llu, "
           "Refused = %llu",
           int(sending), int(waiting_), static_cast<unsigned long long>(attempts_),
           static_cast<unsigned long long>(delivered_), static_cast<unsigned long long>(dropped_),
           static_cast<unsigned long long>(aged_), static_cast<unsigned long long>(refused_));
  // The payload being sent is in neither queue and has to be printed separately.
  if (current_ != nullptr) current_->Print();
  for (auto* queue : {&retry_, &fresh_})
    for (const CacheItem* payload : *queue) payload->Print();
}
