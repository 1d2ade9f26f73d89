// Loading of a library through its exported entry function.
#include "tools/exit_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

const WYDEXITDEF* LoadExitDefinition(const char* program, const char* path) {
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
  // this library's symbols from resolving those of libraries loaded after it.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    fprintf(stderr, "%s: cannot load %s: %s\n", program, path, dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<WYDEXITENTRY>(dlsym(library, WYD_EXIT_ENTRY_NAME));
  if (entry == nullptr) {
    fprintf(stderr, "%s: %s has no %s\n", program, path, WYD_EXIT_ENTRY_NAME);
    return nullptr;
  }
  void* found = nullptr;
  // Any return other than 1 counts as no definition, even if the entry function set found.
  const auto* definition = entry(&found) == 1 ? static_cast<const WYDEXITDEF*>(found) : nullptr;
  // The null test must come first, since the other two read through the pointer; exactly four
  // bytes are compared, so no terminator is needed.
  if (definition == nullptr || memcmp(definition->EyeCatcher, "YDXT", 4) != 0 ||
      definition->Functions == nullptr) {
    fprintf(stderr, "%s: %s has no valid exit definition\n", program, path);
    return nullptr;
  }
  return definition;
}
