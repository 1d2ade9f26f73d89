// The exit-definition record through which the platform finds a library it
// loads (an exit or an inline-service plug-in): the library's exported entry
// function hands back its address.
#ifndef ZEB_PLATFORM_WYD_WYD_EXIT_H_
#define ZEB_PLATFORM_WYD_WYD_EXIT_H_

#include <cstddef>
#include <cstdint>

// "YDXT", seven words fixed by the platform's exit interface (the seventh
// the number of entry points), the entry table.
struct WYDEXITDEF {
  char EyeCatcher[4];
  uint32_t Words[7];
  const void* Functions;
};
static_assert(offsetof(WYDEXITDEF, Words) == 4);
static_assert(offsetof(WYDEXITDEF, Functions) == 32);

// The exported function through which the platform finds a library: stores
// the address of the exit-definition record in *definition, returns 1.
using WYDEXITENTRY = int (*)(void** definition);
inline constexpr const char WYD_EXIT_ENTRY_NAME[] = "wydExitEntry";

#endif  // ZEB_PLATFORM_WYD_WYD_EXIT_H_
