// The platform's service-monitoring control record of a process: where the
// platform sends in-flight data and which monitoring it asks for.
#ifndef ZEB_PLATFORM_WYD_WYD_SMCTRL_H_
#define ZEB_PLATFORM_WYD_WYD_SMCTRL_H_

#include <cstddef>
#include <cstdint>

struct WYDSMCTRL_3 {
  uint32_t Version;
  char Catcher[132];  // return address of in-flight records
  char Tag[132];
  uint32_t EteStyle;  // end-to-end style: low bits 1 summary, 2 component
  uint32_t InFlight;  // in-flight setting, bit 16
  uint32_t PerfType;
  uint32_t PerfInterval;
  uint32_t ExpireTime;
  unsigned char ThemeId[24];
};
static_assert(sizeof(WYDSMCTRL_3) == 312);
static_assert(offsetof(WYDSMCTRL_3, Version) == 0);
static_assert(offsetof(WYDSMCTRL_3, Catcher) == 4);
static_assert(offsetof(WYDSMCTRL_3, Tag) == 136);
static_assert(offsetof(WYDSMCTRL_3, EteStyle) == 268);
static_assert(offsetof(WYDSMCTRL_3, InFlight) == 272);
static_assert(offsetof(WYDSMCTRL_3, PerfType) == 276);
static_assert(offsetof(WYDSMCTRL_3, PerfInterval) == 280);
static_assert(offsetof(WYDSMCTRL_3, ExpireTime) == 284);
static_assert(offsetof(WYDSMCTRL_3, ThemeId) == 288);

#endif  // ZEB_PLATFORM_WYD_WYD_SMCTRL_H_
