#include "shell/startup.h"
namespace pexa::app {
int run(int, char**) { return 0; }
}
