// The editor program's entry.
#include "app/assembly/entry.hpp"

int main(int argc, char** argv) { return mirelpad::app::run(argc, argv); }
