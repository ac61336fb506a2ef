#pragma once
namespace pexa::app {
// Runs the application; returns the process exit status.
int run(int argc, char** argv);
}
