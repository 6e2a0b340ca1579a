// Program entry; the start-up sequence lives in terminal/startup.cpp.
#include "terminal/startup.h"

int main(int argc, char** argv) { return quillon::runQuillon(argc, argv); }
