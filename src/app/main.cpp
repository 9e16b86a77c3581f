/*
 * Forwards the process arguments to runEntryPoint and returns its exit code.
 */
#include "app/entry_point.h"

int main(int argc, char** argv) { return quenra::app::runEntryPoint(argc, argv); }
