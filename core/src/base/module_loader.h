// Opening the program's own modules: shared objects built with the program that hold a large
// library (images, HTTP, PDF) behind one versioned C entry point, opened with dlopen on first use so
// the program starts without loading them. Only absolute locations are tried, never the loader's
// search path.
#pragma once

#include <mutex>
#include <string>

namespace pexa {

// The entry point `entry` of the module file `file`, looked for beside the program (and, in test
// builds, in the build folder, where test programs elsewhere in it find it). Null when no location
// holds a module with that entry point; `why` then says what failed. A module once opened stays
// open for the life of the process.
void* open_module_entry(const char* file, const char* entry, std::string& why);

// One module's entry point of type `Entry`, opened on the first get() and kept for the life of the
// process: null when it cannot be had, why() then says what failed.
template <typename Entry>
class ModuleEntry {
 public:
  ModuleEntry(const char* file, const char* name) : file_(file), name_(name) {}
  Entry get() {
    std::call_once(once_,
                   [this] { entry_ = reinterpret_cast<Entry>(open_module_entry(file_, name_, why_)); });
    return entry_;
  }
  const std::string& why() const { return why_; }

 private:
  const char* file_;
  const char* name_;
  std::once_flag once_;
  Entry entry_ = nullptr;
  std::string why_;
};

}  // namespace pexa
