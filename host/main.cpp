#include "host/entry.hpp"

int main(int argc, char** argv) { return kx::runEntry(argc, argv); }
