/*
 * Lists the candidate paths of a module, then tries dlopen and dlsym on each in order until one
 * yields the entry point; the handle is dropped on success, so the module stays loaded and the
 * address valid.
 */
#include "base/module_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/build_paths.h"

namespace pexa {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> module_locations(const char* file) {
  std::vector<fs::path> out;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back(self.parent_path() / file);
#ifdef PEXA_TEST_BUILD
  // Lets a test see how the program fares when a module is not where it should be.
  if (const char* dir = std::getenv("PEXA_TEST_MODULE_DIR"); dir && *dir) {
    out = {fs::path(dir) / file};
    return out;
  }
  out.push_back(fs::path(build_paths::module_dir()) / file);
#endif
  return out;
}

}  // namespace

void* open_module_entry(const char* file, const char* entry, std::string& why) {
  why.clear();
  for (const fs::path& at : module_locations(file)) {
    // Skips a relative path, such as one from a relative PEXA_TEST_MODULE_DIR, which dlopen would
    // resolve against the working directory.
    if (!at.is_absolute()) continue;
    void* module = ::dlopen(at.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      // The first location's reason is kept over later dlopen failures; a missing entry point
      // replaces it.
      if (const char* e = ::dlerror(); e && why.empty()) why = e;
      continue;
    }
    if (void* symbol = ::dlsym(module, entry)) return symbol;
    why = at.native() + ": no " + entry;
    ::dlclose(module);
  }
  if (why.empty()) why = std::string(file) + " not found";
  return nullptr;
}

}  // namespace pexa
