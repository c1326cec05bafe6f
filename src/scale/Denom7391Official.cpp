// Reading the official list and its date from the members of the official archive.
#include "scale/Denom7391Official.h"

#include "scale/Denom7391.h"

#include "dataset/DataSetIO.h"

#include <algorithm>

#include <exception>

TOfficialList ReadOfficialList(const TArchiveMemberReader& ReadMember) {
  TOfficialList Result;
  try {
    IMemDataSet DS = TDenom7391::LoadFromBytes(ReadMember(OfficialListMember));
    // The merge walks the list as denominations; some other data set in that member is no list.
    if (!TDenom7391::CheckDataset(DS)) return Result;
    Result.Denoms = DS;
    const TBytes Text = ReadMember(OfficialVersionMember);
    Result.VersionText.assign(Text.begin(), Text.end());
  } catch (const std::exception&) {
    // An unreadable archive means no official list: tables are then shown unmerged.
  }
  Result.Date = OfficialDateOfText(Result.VersionText);
  return Result;
}

TOfficialList CombineOfficialLists(const std::vector<TOfficialList>& Lists) {
  constexpr int32_t ActiveKeyBit = 0x00800000;
  TOfficialList Result;
  for (const TOfficialList& L : Lists) {
    if (!L.Denoms) continue;
    if (!Result.Denoms) {
      // A copy of its own: the caller's list stays as it was.
      Result.Denoms = TDenom7391::LoadFromBytes(DataSetToBytes(L.Denoms));
      Result.VersionText = L.VersionText;
      Result.Date = L.Date;
      continue;
    }
    Result.Date = std::max(Result.Date, L.Date);
    // Through the same reader, so that both data sets have the same fields whatever made them.
    const IMemDataSet Same = TDenom7391::LoadFromBytes(DataSetToBytes(L.Denoms));
    for (TMemRecord* R : Same->All()) {
      const auto& O = *static_cast<const TDenom7391*>(R);
      if (TDenom7391::FindKey(*Result.Denoms, O.Key()) || TDenom7391::FindKey(*Result.Denoms, O.Key() ^ ActiveKeyBit))
        continue;
      auto* Copy = static_cast<TDenom7391*>(Result.Denoms->CopyRecord(R));
      Copy->SetSelectedActive(O.SelectedActive());
    }
  }
  return Result;
}

TDateTime OfficialDateOfText(AnsiStringView Text) {
  if (Text.empty()) return 0;
  const AnsiStringView Word = Text.substr(0, Text.find(' '));
  AnsiString Digits;
  for (const char C : Word)
    if (C != '\\' && C != '/' && C != '-') Digits += C;
  if (Digits.size() != 8) return 0;
  int32_t N = 0;
  for (const char C : Digits) {
    if (C < '0' || C > '9') return 0;
    N = N * 10 + (C - '0');
  }
  if (!(N > 20139999 && N < 20400000)) return 0;
  TDateTime Date;
  if (!TryEncodeDate(N / 10000, (N % 10000) / 100, N % 100, Date)) return 0;
  return Date;
}
