// The interface table of the programs that never serve the interface (most tests, most
// benchmarks): empty, so that a change of the interface relinks only the programs that embed it.
#include "platform/interface_files.h"

namespace pexa::app::embedded {
const EmbeddedFile* const kFiles = nullptr;
const std::size_t kFileCount = 0;
const char* const* const kScriptHashes = nullptr;
const std::size_t kScriptHashCount = 0;
}  // namespace pexa::app::embedded
