// Build step: checks the compiled-in starter templates (store/template/check.h) with the program's
// own parsers. Prints the first defect and fails, so the program is never built with a template that
// would stop it or leave a language out of step with English.
#include <cstdio>

#include "store/template/check.h"

int main() {
  if (std::optional<std::string> defect = pexa::templates::check_compiled_in()) {
    std::fprintf(stderr, "[pexa] %s\n", defect->c_str());
    return 1;
  }
  return 0;
}
