// The exit library as the platform finds it: one exported entry function
// that hands back the exit definition and its nine entry points, and
// nothing else to clash with the host's other libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "exit/exit_platform.h"

namespace {

// The library stays loaded, as in a platform process.
class ExitLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(ZEBSPIPE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void* library_ = nullptr;
};

TEST_F(ExitLibrary, EntryHandsBackTheDefinition) {
  auto entry = reinterpret_cast<WYDEXITENTRY>(dlsym(library_, "wydExitEntry"));
  ASSERT_NE(entry, nullptr);
  void* found = nullptr;
  ASSERT_EQ(entry(&found), 1);
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(found);
  EXPECT_EQ(memcmp(bytes, "YDXT", 4), 0);
  uint32_t words[7];
  memcpy(words, bytes + 4, sizeof words);
  const uint32_t expected[7] = {1, 4, 5, 1, 1, 0, 9};
  EXPECT_EQ(memcmp(words, expected, sizeof words), 0);

  const auto* functions =
      static_cast<const WYDEXITFUNCS*>(static_cast<const WYDEXITDEF*>(found)->Functions);
  ASSERT_NE(functions, nullptr);
  void (*const* slots)() = reinterpret_cast<void (*const*)()>(functions);
  for (uint32_t i = 0; i < words[6]; ++i) EXPECT_NE(slots[i], nullptr) << i;
}

TEST_F(ExitLibrary, ExportsNothingElse) {
  const char* hidden[] = {
      "zebSysInitialize",
      "zebError",
      "_Z8zebErrorPvmmmmmmPKcS1_S1_S1_",
      "_Z9AllocItemv",
      "wydDirGetValueEx",
      "_ZN6ExitInfoC1Ev",
      "_Z18PlatformInitializePKci",
  };
  for (const char* name : hidden) EXPECT_EQ(dlsym(library_, name), nullptr) << name;
}

}  // namespace
