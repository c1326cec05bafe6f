// The termios form of a port's line settings, apart from the speed: raw mode, data bits, parity
// (mark and space through CMSPAR), stop bits and flow control. Separate so that it can be checked
// without a device (a pseudo-terminal keeps only some of these flags).
#pragma once

#include "platform/SerialPort.h"

#include <termios.h>

void BuildTermios(termios& T, const TTtySettings& S);
