// What the portable files of the platform layer need from the file of one operating system. Only
// src/platform includes this header.
#pragma once

#include "base/Text.h"

// Gives the calling thread's name to the system, shortened to what the system can hold.
void SetOSThreadName(UnicodeStringView Name);
