// The official denomination list of a sales region and its date, taken from the members of the
// downloaded archive. The archive itself is opened by the caller (the shell has the ZIP reader); this
// side only needs a way to fetch a member's bytes.
#pragma once

#include "base/DateTime.h"
#include "base/Text.h"
#include "dataset/MemDataSet.h"
#include "platform/Streams.h"

#include <functional>
#include <vector>

// Members of the official archive.
inline constexpr const char* OfficialListMember = "denoms.mds";
inline constexpr const char* OfficialVersionMember = "denoms.txt";

// The bytes of the archive member Name; raises when the member cannot be had.
using TArchiveMemberReader = std::function<TBytes(AnsiStringView Name)>;

struct TOfficialList {
  IMemDataSet Denoms;  // none when the list could not be read
  TDateTime Date = 0;  // 0 when unknown
  AnsiString VersionText; // the version member as stored, empty when it could not be read
};

// Reads the list from "denoms.mds" and then the version text from "denoms.txt". A failure ends the
// reading silently where it happened: a list that loaded stays, a missing version text leaves the date
// unknown. A member that is no denomination table counts as a failure.
TOfficialList ReadOfficialList(const TArchiveMemberReader& ReadMember);

// The lists of several regions as one, for shops that take their neighbours' currencies: the first
// list's name and version text, the latest date, and the denominations of every list in order (one the
// list before already has is not taken twice). Lists that could not be read are left out; no list
// comes out when none could be read.
TOfficialList CombineOfficialLists(const std::vector<TOfficialList>& Lists);

// The list's date from its version text: the first word without "\", "/" and "-" must be 8 digits
// forming a date after 2013-12-31 and before 2040; anything else gives 0.
TDateTime OfficialDateOfText(AnsiStringView Text);
