// The descriptor budget of a process that serves and sends over HTTP.
#include "platform/hxv/hxv_descriptor_budget.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>

namespace {

// What an unlimited soft limit counts as: far more than any budget asks.
constexpr uint64_t kUnlimited = uint64_t{1} << 20;

// The server's own descriptors and those of places places.
uint64_t PlacesCost(uint32_t places) {
  return kHxvServerDescriptors + (uint64_t{places} + places / 2) * kHxvPlaceDescriptors;
}

// The descriptors open in this process: the entries of /proc/self/fd but
// the one that reads them, or, without /proc, those below the limit (the
// first 65,536) that are open.
uint32_t OpenDescriptors(uint64_t limit) {
  if (DIR* folder = opendir("/proc/self/fd")) {
    uint32_t open = 0;
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') ++open;
    closedir(folder);
    return open > 0 ? open - 1 : 0;
  }
  uint32_t open = 0;
  for (int fd = 0; uint64_t(fd) < std::min<uint64_t>(limit, 1 << 16); ++fd)
    if (fcntl(fd, F_GETFD) >= 0) ++open;
  return open;
}

}  // namespace

uint64_t HxvDescriptorBudget::server() const { return PlacesCost(places) + waiting; }

uint64_t HxvDescriptorBudget::wholeLimit(uint32_t exchangesAsked, uint32_t placesAsked) const {
  const uint64_t client = uint64_t{exchangesAsked} * kHxvExchangeDescriptors;
  const uint64_t places = PlacesCost(std::max(placesAsked, 1u));
  return open + kept + std::max({client + places + kHxvMostWaiting, 3 * client, 3 * places});
}

HxvDescriptorBudget HxvBudgetDescriptors(rlim_t softLimit, uint32_t open, uint32_t kept, uint32_t exchangesAsked,
                                         uint32_t placesAsked) {
  HxvDescriptorBudget budget;
  budget.limit = softLimit == RLIM_INFINITY ? kUnlimited : std::min<uint64_t>(softLimit, kUnlimited);
  budget.open = open;
  budget.kept = kept;
  const uint64_t before = uint64_t{open} + kept;
  const uint64_t left = budget.limit > before ? budget.limit - before : 0;
  const uint64_t third = left / 3;
  if (exchangesAsked != 0)
    budget.exchanges = uint32_t(std::clamp<uint64_t>(third / kHxvExchangeDescriptors, 1, exchangesAsked));
  // The most places, up to those asked, whose descriptors fit in a third.
  uint32_t places = std::max(placesAsked, 1u);
  const uint64_t room = third > kHxvServerDescriptors ? third - kHxvServerDescriptors : 0;
  places = uint32_t(std::min<uint64_t>(places, 2 * room / (3 * kHxvPlaceDescriptors) + 1));
  while (places > 1 && PlacesCost(places) > third) --places;
  budget.places = places;
  const uint64_t taken = budget.client() + PlacesCost(places);
  budget.waiting = uint32_t(std::clamp<uint64_t>(left > taken ? left - taken : 0, 1, kHxvMostWaiting));
  return budget;
}

HxvDescriptorBudget HxvBudgetThisProcess(uint32_t kept, uint32_t exchangesAsked, uint32_t placesAsked) {
  rlimit limit{};
  const rlim_t soft = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  const uint64_t counted = soft == RLIM_INFINITY ? kUnlimited : soft;
  return HxvBudgetDescriptors(soft, OpenDescriptors(counted), kept, exchangesAsked, placesAsked);
}
