#pragma once

// Folders of this clone that tests read from. They are written into one small generated source
// (test_paths.cpp.in) rather than given to the test compiles, so that those are the same in any
// clone and come from the compiler cache.
namespace pexa::test {

// core/tests/fixtures
const char* fixtures_dir();
// core/tests/support, with the helper scripts
const char* test_support_dir();
// The build folder, with the programs and modules the tests start or copy.
const char* build_dir();

}  // namespace pexa::test
