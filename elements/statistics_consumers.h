// The element registry as the consumer of the performance and alert records
// of registered processes (agent/process_consumers.h). The element list
// installs them while it exists.
#ifndef ZEB_ELEMENTS_STATISTICS_CONSUMERS_H_
#define ZEB_ELEMENTS_STATISTICS_CONSUMERS_H_

void InstallStatisticsConsumers();
void RemoveStatisticsConsumers();

#endif  // ZEB_ELEMENTS_STATISTICS_CONSUMERS_H_
