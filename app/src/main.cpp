/*
 * Passes the command line to pexa::app::run, whose result becomes the process's exit status.
 */
#include "startup.h"

int main(int argc, char** argv) { return pexa::app::run(argc, argv); }
