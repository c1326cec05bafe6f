// tabletender: the desktop program.
#include "DesktopProgram.h"

int main(int argc, char** argv) { return RunDesktopProgram(argc, argv); }
