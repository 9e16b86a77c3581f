// echo_arguments with a manifest that asks for administrator rights (see the .rc file), so that a
// limited caller cannot create it directly.
#include "echo_arguments.cpp"
