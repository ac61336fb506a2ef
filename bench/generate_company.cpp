// Writes a generated company repository for the benchmarks that drive the program from outside
// (the window benchmark): generate_company <documents> <folder>.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "company_repo.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_company <documents> <folder>\n");
    return 2;
  }
  try {
    pexa::bench::write_company_repo(argv[2], std::atoi(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_company: %s\n", e.what());
    return 1;
  }
  return 0;
}
