// The keys the program asks the translation table for. Captions and messages written literally in the
// code (a bracketed caption, Translate of a quoted key) appear here as well, and so do the keys that
// code builds from a number; the tests check that the shipped table has every one of them in every
// language, and that every literal key in the sources is listed here.
#pragma once

#include "base/Text.h"

#include <cstdint>
#include <vector>

// Region numbers of the shipped official lists: 1 euro area, 2 United Kingdom, 3 Switzerland,
// 4 United States. The region list of the Preferences page ends at the first missing Region_ key.
inline constexpr int32_t RegionCount = 4;
// Device codes of the scales whose minimum software version for a write is looked up.
inline constexpr int32_t ScaleDeviceCodes[] = {7363, 7377, 7391};

// "Region_" + n: the region's name.
UnicodeString RegionNameKey(int32_t Region);
// "RegionLink_" + n: where the region's official list is downloaded from.
UnicodeString RegionLinkKey(int32_t Region);
// "Load_Status_" + n, n = 1 when read from the scale + 2 when merged with the official list.
UnicodeString LoadStatusKey(int32_t Status);
// "MinWriteVersion_" + device code: the scale software version a write needs, with a period.
UnicodeString MinWriteVersionKey(int32_t DeviceCode);

// The keys with fixed text, then the numbered families above.
std::vector<UnicodeString> ProgramTranslationKeys();
