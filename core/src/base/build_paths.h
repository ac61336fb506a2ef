#pragma once

// Folders of the clone the program was built from. They are written into one small generated
// source (build_paths.cpp.in) rather than given to the compiles that use them, so that every other
// compile is the same in any clone and comes from the compiler cache.
namespace pexa::build_paths {

// The source tree: where the export engine's script is found when none lies beside the program.
const char* source_dir();

#ifdef PEXA_TEST_BUILD
// The build folder, where a test build also looks for its modules; the release build knows only
// the folder of the program.
const char* module_dir();
#endif

}  // namespace pexa::build_paths
