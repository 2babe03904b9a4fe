#include "app/run.h"

int main(int argc, char** argv) { return ostrune::run(argc, argv); }
