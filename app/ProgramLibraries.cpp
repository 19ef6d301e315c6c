// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramLibraries.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// RTLD_NOW binds functions at opening, so a missing symbol fails here and not at a later call.
constexpr int OpenFlags = RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE;

struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};

}  // namespace

void* OpenProgramLibrary(const char* file) {
  if (void* library = dlopen(file, OpenFlags)) return library;
  void* program = dlopen(nullptr, RTLD_NOW);
  if (program == nullptr) return nullptr;
  // The size of the search list first, then the list.
  Dl_serinfo size{};
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size == 0) return nullptr;
  std::unique_ptr<void, FreeMemory> memory(std::malloc(size.dls_size));
  if (!memory) return nullptr;
  auto* list = static_cast<Dl_serinfo*>(memory.get());
  // The new block needs its own dls_size and dls_cnt before RTLD_DI_SERINFO may fill it, hence the
  // size request again, this time into the list.
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, list) != 0 || dlinfo(program, RTLD_DI_SERINFO, list) != 0)
    return nullptr;
  for (unsigned int i = 0; i < list->dls_cnt; ++i) {
    const std::string path = std::string(list->dls_serpath[i].dls_name) + '/' + file;
    // The slash makes dlopen take the path as it stands, without a search; a directory that fails
    // is passed over.
    if (void* library = dlopen(path.c_str(), OpenFlags)) return library;
  }
  return nullptr;
}
