// Build step: checks the compiled-in model of the standard and every knowledge node text with the
// program's own parser and the writing rules of core/data/knowledge/README.md. Prints the first
// defect and fails, so the program is never built with content that would stop it at run time.
#include <cstdio>

#include "knowledge/check.h"

int main() {
  if (std::optional<std::string> defect = pexa::knowledge::check_compiled_in()) {
    std::fprintf(stderr, "[pexa] %s\n", defect->c_str());
    return 1;
  }
  return 0;
}
