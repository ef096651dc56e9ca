#include "control/first.h"

int main(int argc, char** argv) { return vt::first(argc, argv); }
