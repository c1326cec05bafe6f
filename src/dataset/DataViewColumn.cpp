// The columns of data views: the flag set and its text form, and the value rules that turn one field of
// a record into the text a grid cell shows (enumerations, cents, date-times, file times, number
// pictures and locale formats).
#include "dataset/DataView.h"

#include "base/DateTime.h"
#include "base/GUID.h"
#include "dataset/LocaleFormat.h"

#include <cmath>

namespace {

// Indexed by TMemViewColumnFlag value, so the order here must follow the enum. The names drop the
// "cf" of the identifiers, and MemViewColumnFlagsFromString puts it back on both sides when
// matching.
const char* const FlagNames[MemViewColumnFlagCount] = {
    "Invisible",     "Hidden",         "Unsortable",   "DefaultDescending", "Lookup",         "HideZeroValues",
    "IsDateTime",    "IsDateTimeUTC",  "IsIdentifier", "Editable",          "Fixed",          "AlwaysOnTop",
    "DefaultSorted", "AutoSize",       "IsSystemTime", "IsSystemTimeUTC",   "ShowDataAsHint", "ValueInCents",
    "FormatFloat",   "AnsiStringIsUTF8", "SortOnValue", "NaturalCompare"};

// Only ASCII letters, digits and underscore count. Any other character that is not a separator
// makes MemViewColumnFlagsFromString raise.
bool IsWordChar(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_';
}

// FormatLocalePattern takes month and day names from these fixed tables, never from the format
// settings, so names are the same for every locale.
const char16_t* const ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const LongMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                            u"July",    u"August",   u"September", u"October", u"November", u"December"};
// Both day tables start at Sunday to match Dow, which is 0 for Sunday.
const char16_t* const ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const LongDayNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday"};

// Left-pads the decimal text with zeros to at least Width characters and never cuts it. Padded(7,
// 3) gives "007" and Padded(2024, 2) stays "2024".
UnicodeString Padded(int Value, size_t Width) {
  UnicodeString S = IntToStr(Value);
  if (S.size() < Width) S.insert(0, Width - S.size(), u'0');
  return S;
}

// A date or time pattern of the locale settings (d dd ddd dddd, M MM MMM MMMM, yyyy, h hh, H HH, m mm,
// s ss, zzz, AMPM, quoted literals) applied to D.
UnicodeString FormatLocalePattern(UnicodeStringView P, TDateTime D, const TFormatSettings& FS) {
  // The date and time parts are decoded once, before the scan, and each pattern run below picks
  // the part it needs.
  int Y, Mo, Dd, H, Mi, S, Ms;
  DecodeDate(D, Y, Mo, Dd);
  DecodeTime(D, H, Mi, S, Ms);
  // 1899-12-30 was a Saturday.
  const int Dow = static_cast<int>(((static_cast<int64_t>(std::floor(D)) % 7) + 7 + 6) % 7);
  // Dow is 0 for Sunday. D = 0 gives (0 + 7 + 6) % 7 = 6, a Saturday. D = -1 gives (-1 + 13) % 7 =
  // 5, a Friday. The added 7 keeps a negative remainder from C++ % out of the index.
  UnicodeString R;
  size_t I = 0;
  // Each pass consumes one of three things: a quoted literal, the AMPM token, or a run of one
  // repeated character.
  while (I < P.size()) {
    const char16_t C = P[I];
    // Quoted text is copied without its quotes. An unclosed quote copies the rest of the pattern,
    // and I = J + 1 then passes the end, which ends the loop.
    if (C == u'\'' || C == u'"') {
      size_t J = I + 1;
      while (J < P.size() && P[J] != C) R += P[J++];
      I = J + 1;
      continue;
    }
    // AMPM is tested before runs are counted, so its letters never reach the default branch. It
    // looks at the 24-hour H, so hour 12 gives PM.
    if (P.substr(I).starts_with(u"AMPM")) {
      R += H < 12 ? u"AM" : u"PM";
      I += 4;
      continue;
    }
    // N is the length of the run starting at I. For "dd/MM" at I = 0, N is 2.
    size_t N = 1;
    while (I + N < P.size() && P[I + N] == C) ++N;
    switch (C) {
    case u'd':
      // For d, one or two letters give the padded day of the month, three give the short day name,
      // and four or more give the long name.
      R += N >= 4 ? UnicodeString(LongDayNames[Dow]) : N == 3 ? UnicodeString(ShortDayNames[Dow]) : Padded(Dd, N);
      break;
    case u'M':
      R += N >= 4 ? UnicodeString(LongMonthNames[Mo - 1]) : N == 3 ? UnicodeString(ShortMonthNames[Mo - 1]) : Padded(Mo, N);
      break;
    // One or two y give the last two digits (2005 → "05"); a longer run gives four digits.
    case u'y': R += N <= 2 ? Padded(Y % 100, 2) : Padded(Y, 4); break;
    // The 12-hour clock shows both hour 0 and hour 12 as 12, and hour 13 as 1.
    case u'h': R += Padded(H % 12 == 0 ? 12 : H % 12, N); break;
    case u'H': R += Padded(H, N); break;
    case u'm': R += Padded(Mi, N); break;
    case u's': R += Padded(S, N); break;
    // Any run of z, even a single one, gives three-digit milliseconds.
    case u'z': R += Padded(Ms, 3); break;
    // "/" and ":" stand for the locale's separators, repeated once per character in the run. Any
    // other character is copied as it stands.
    case u'/': R += UnicodeString(N, FS.DateSeparator); break;
    case u':': R += UnicodeString(N, FS.TimeSeparator); break;
    default: R += UnicodeString(N, C); break;
    }
    // Skips the whole run, so "dd" is formatted once rather than twice.
    I += N;
  }
  return R;
}

} // namespace

// A value outside the table gives an empty name instead of reading past its end.
const char* MemViewColumnFlagName(TMemViewColumnFlag F) {
  return static_cast<int32_t>(F) < MemViewColumnFlagCount ? FlagNames[F] : "";
}

// Joins the names of the set flags in enum order with ", ". {Hidden, Lookup} gives "Hidden,
// Lookup", and an empty set gives empty text. MemViewColumnFlagsFromString reads the result back.
UnicodeString MemViewColumnFlagsToString(TMemViewColumnFlags Flags) {
  UnicodeString R;
  for (int32_t I = 0; I < MemViewColumnFlagCount; ++I) {
    if (!Flags.Contains(static_cast<TMemViewColumnFlag>(I))) continue;
    if (!R.empty()) R += u", ";
    R += U(FlagNames[I]);
  }
  return R;
}

// Names are separated by spaces, commas or semicolons and matched without regard to case. Empty
// text gives an empty set.
TMemViewColumnFlags MemViewColumnFlagsFromString(UnicodeStringView Text) {
  TMemViewColumnFlags Result;
  size_t I = 0;
  while (I < Text.size()) {
    const char16_t C = Text[I];
    if (C == u' ' || C == u',' || C == u';') {
      ++I;
      continue;
    }
    // A stray character such as "|" raises at once, before any word after it is read.
    if (!IsWordChar(C)) RaiseDatasetError("Unknown character in set string");
    size_t J = I;
    while (J < Text.size() && IsWordChar(Text[J])) ++J;
    // Because "cf" is put in front of both sides, a name written with its own "cf" becomes
    // "cfcf..." and is rejected. The error message shows the prefixed word.
    const UnicodeString Word = u"cf" + UnicodeString(Text.substr(I, J - I));
    int32_t Found = -1;
    for (int32_t F = 0; F < MemViewColumnFlagCount && Found < 0; ++F)
      if (SameText(Word, u"cf" + U(FlagNames[F]))) Found = F;
    if (Found < 0) throw EDatasetException(u"Unknown name in set [" + Word + u"]");
    // A repeated name just includes the same flag again, without error.
    Result.Include(static_cast<TMemViewColumnFlag>(Found));
    I = J;
  }
  return Result;
}

// ---- TMemViewColumn -----------------------------------------------------------------------------------

TMemViewColumn::TMemViewColumn() : FLocaleObj(Locales ? Locales->GetCurrentLocale() : nullptr) {}

// Sets only the members passed in; FieldName, HintFieldIndex, the enum data set and the events
// keep their values. Returns this so calls can be chained.
TMemViewColumn* TMemViewColumn::Initialize(UnicodeStringView ADisplayName, int32_t AFieldIndex,
                                           int32_t AColumnWidth, TMemViewColumnFlags AFlags,
                                           TAlignment AAlignment, int32_t AImageFieldIndex,
                                           int32_t AImageIndexOffset, int32_t AImageIndexDefault,
                                           UnicodeStringView AFormatString) {
  DisplayName = UnicodeString(ADisplayName);
  // Writes only the first entry of FFieldIndexes. Any fallback entries after it stay as they were.
  SetFieldIndex(AFieldIndex);
  ColumnWidth = AColumnWidth;
  Flags = AFlags;
  Alignment = AAlignment;
  ImageFieldIndex = AImageFieldIndex;
  ImageIndexOffset = AImageIndexOffset;
  ImageIndexDefault = AImageIndexDefault;
  FormatString = UnicodeString(AFormatString);
  return this;
}

TMemViewColumn* TMemViewColumn::Initialize(UnicodeStringView ADisplayName, int32_t AFieldIndex,
                                           int32_t AColumnWidth, UnicodeStringView AFlagsAsString,
                                           TAlignment AAlignment, int32_t AImageFieldIndex,
                                           int32_t AImageIndexOffset, int32_t AImageIndexDefault,
                                           UnicodeStringView AFormatString) {
  // The flag text is parsed first, so a bad name raises before any member has been assigned.
  return Initialize(ADisplayName, AFieldIndex, AColumnWidth, MemViewColumnFlagsFromString(AFlagsAsString),
                    AAlignment, AImageFieldIndex, AImageIndexOffset, AImageIndexDefault, AFormatString);
}

// FormatValue later looks up a field's value through index ValuesIndex of Values and shows field
// ValuesDisplayField of the record it finds.
TMemViewColumn* TMemViewColumn::SetEnumDataset(const IMemDataSet& Values, int32_t ValuesDisplayField,
                                               int32_t ValuesIndex) {
  FEnumValues = Values;
  FEnumDisplayField = ValuesDisplayField;
  FEnumIDIndex = ValuesIndex;
  return this;
}

void TMemViewColumn::SetFieldIndex(int32_t Value) {
  // DisplayString tries the entries of FFieldIndexes in order. This sets the first entry, which is
  // also the field used for sorting, hints and the default image.
  FFieldIndexes.front() = Value;
}

// An empty code goes back to the current locale and clears FLocale. With no Locales registry,
// FLocaleObj becomes null and Settings falls back to UserFormatSettings. A non-empty code without
// a registry raises.
void TMemViewColumn::SetLocale(AnsiStringView Code) {
  if (Code.empty()) {
    FLocale.clear();
    FLocaleObj = Locales ? Locales->GetCurrentLocale() : nullptr;
    return;
  }
  if (!Locales) throw ELocaleException(u"Unknown locale: " + AnsiToUnicode(Code));
  FLocaleObj = Locales->GetLocaleByNameInt(Code);
  FLocale = AnsiString(Code);
}

bool TMemViewColumn::IsEqual(const TMemViewColumn* Other) const {
  // ImageIndexDefault, the enum data set and the events are not part of the comparison. A null
  // Other gives false.
  return Other && DisplayName == Other->DisplayName && FieldName == Other->FieldName &&
         FLocale == Other->FLocale && FormatString == Other->FormatString &&
         GetFieldIndex() == Other->GetFieldIndex() && HintFieldIndex == Other->HintFieldIndex &&
         ImageFieldIndex == Other->ImageFieldIndex && ColumnWidth == Other->ColumnWidth &&
         Flags == Other->Flags && Alignment == Other->Alignment && ImageIndexOffset == Other->ImageIndexOffset;
}

bool TMemViewColumn::GetEnumerationStrings(TMemEnumerationStrings* S) const {
  // Returns false without touching S when S is null or no enum data set is set. Otherwise it
  // replaces the contents of S with one text and record pair per kept record, in data set order.
  if (!S || !FEnumValues) return false;
  S->clear();
  for (TMemRecord* R = FEnumValues->First(); R; R = R->Next()) {
    // Continue starts true, so a filter that leaves it alone keeps the record.
    bool Continue = true;
    if (OnEnumFilter) OnEnumFilter(R, Continue);
    if (!Continue) continue;
    S->push_back({R->GetUnicodeStringFieldC(FEnumDisplayField), R});
  }
  return true;
}

UnicodeString TMemViewColumn::DisplayString(TMemRecord* Rec) {
  // The display event overrides field formatting entirely, whatever text it leaves in S.
  if (OnGetDisplayString) {
    UnicodeString S;
    OnGetDisplayString(this, Rec, S);
    return S;
  }
  // The first non-null field wins. A negative entry ends the list. With indexes {3, 5, -1}, where
  // field 3 is null and field 5 is set, field 5 is shown; if every field is null, the text is
  // empty.
  for (int32_t Field : FFieldIndexes) {
    if (Field < 0) break;
    if (!Rec->GetNull(Field)) return FormatValue(Rec, Field);
  }
  return {};
}

UnicodeString TMemViewColumn::HintString(TMemRecord* Rec) {
  // Checked in this priority: the hint event, then HintFieldIndex, then the column's own field
  // when cfShowDataAsHint is set. Only the event is reached with a null Rec.
  if (OnFixedHint) {
    UnicodeString S;
    OnFixedHint(this, Rec, S);
    return S;
  }
  if (!Rec) return {};
  if (HintFieldIndex >= 0) return FormatValue(Rec, HintFieldIndex);
  if (Flags.Contains(cfShowDataAsHint) && GetFieldIndex() >= 0) return FormatValue(Rec, GetFieldIndex());
  return {};
}

int32_t TMemViewColumn::ImageIndex(TMemRecord* Rec) {
  if (OnGetImageIndex) {
    int32_t I = -1;
    OnGetImageIndex(this, Rec, I);
    return I;
  }
  if (ImageFieldIndex >= 0) {
    const int32_t V = Rec->GetIntFieldC(ImageFieldIndex);
    // Negative image values pass through unshifted; others get the offset. 2 with offset 10 gives
    // 12, while -1 stays -1.
    return V < 0 ? V : V + ImageIndexOffset;
  }
  // Without an image field, ImageIndexDefault is shown only for records whose main field is
  // non-null.
  if (ImageIndexDefault >= 0 && GetFieldIndex() >= 0 && !Rec->GetNull(GetFieldIndex())) return ImageIndexDefault;
  return -1;
}

const TFormatSettings& TMemViewColumn::Settings() const {
  // Uses the column's locale settings, or the user settings when no locale object was found.
  return FLocaleObj ? FLocaleObj->FormatSettings : UserFormatSettings();
}

UnicodeString TMemViewColumn::ApplyFormat(const TVarRec& Value) const {
  // FormatString is used as a Format pattern, with Value as its single argument and the column's
  // locale settings.
  return ::Format(FormatString, {Value}, Settings());
}

UnicodeString TMemViewColumn::FormatDateTimeValue(TDateTime Value) const {
  // A FormatString goes to FormatDateTime without the column's settings. Otherwise the result is
  // the short date, plus the long time only when the value has a fractional day, so midnight shows
  // the date alone.
  if (!FormatString.empty()) return ::FormatDateTime(FormatString, Value);
  const TFormatSettings& FS = Settings();
  UnicodeString S = FormatLocalePattern(FS.ShortDateFormat, Value, FS);
  if (Value != std::floor(Value)) S += u" " + FormatLocalePattern(FS.LongTimeFormat, Value, FS);
  return S;
}

UnicodeString TMemViewColumn::FormatIntegral(int64_t Value) const {
  // cfValueInCents takes precedence over cfFormatFloat. 12345 becomes 123.45 and is shown as money
  // with two decimals, or through FormatString as a double.
  if (Flags.Contains(cfValueInCents)) {
    const double Amount = static_cast<double>(Value) / 100.0;
    return FormatString.empty() ? ::Format(u"%.2m", {Amount}, Settings()) : ApplyFormat(Amount);
  }
  if (FormatString.empty()) return IntToStr(Value);
  // With cfFormatFloat, FormatString is a number picture for FormatFloat instead of a Format
  // pattern.
  if (Flags.Contains(cfFormatFloat)) return ::FormatFloat(FormatString, static_cast<double>(Value));
  return ApplyFormat(Value);
}

UnicodeString TMemViewColumn::FormatFloating(double Value, int Digits) const {
  // Digits matters only without FormatString: FormatValue passes 7 for Single fields and 15 for
  // Double fields as the general-format precision.
  if (!FormatString.empty()) {
    if (Flags.Contains(cfFormatFloat)) return ::FormatFloat(FormatString, Value);
    return ApplyFormat(Value);
  }
  return FloatToStrGeneral(Value, Digits, Settings());
}

const TMemRecord* TMemViewColumn::FindEnumRecord(const TMemRecord* Rec, int32_t Field, TMemFieldType Type) const {
  // Requires FEnumValues to be set, which FormatValue checks first. Integer, Word and AnsiString
  // values are looked up in their own kind.
  TMemDataSet& E = *FEnumValues;
  switch (Type) {
  case mftInteger: return E.ByInteger(FEnumIDIndex, Rec->GetIntField(Field));
  case mftWord: return E.ByWord(FEnumIDIndex, Rec->GetWordField(Field));
  case mftAnsiString: return E.ByAnsiString(FEnumIDIndex, Rec->GetAnsiStringField(Field));
  case mftByte: {
    const uint8_t V = Rec->GetByteField(Field);
    // A Byte value is matched against whatever integer kind the enum index holds. Any other index
    // kind asserts and falls out to nullptr.
    switch (E.GetIndexFieldType(FEnumIDIndex)) {
    case mftInteger: return E.ByInteger(FEnumIDIndex, V);
    case mftWord: return E.ByWord(FEnumIDIndex, V);
    case mftByte: return E.ByByte(FEnumIDIndex, V);
    default: TT_ASSERT_MSG(false, "INVALID FORMAT");
    }
    return nullptr;
  }
  default: return nullptr;
  }
}

UnicodeString TMemViewColumn::FormatValue(const TMemRecord* Rec, int32_t Field, bool UseEnum) const {
  // A null field is always empty, before enum lookup, HideZero or any format is applied.
  if (Rec->GetNull(Field)) return {};
  const TMemFieldType Type = Rec->Dataset()->GetFieldType(Field);
  const bool HideZero = Flags.Contains(cfHideZeroValues);
  if (UseEnum && FEnumValues &&
      (Type == mftInteger || Type == mftWord || Type == mftByte || Type == mftAnsiString)) {
    const TMemRecord* E = FindEnumRecord(Rec, Field, Type);
    // The recursive call passes false, so the enum record's display field is formatted plainly and
    // not looked up again. A value without a matching enum record shows as empty.
    return E ? FormatValue(E, FEnumDisplayField, false) : UnicodeString();
  }
  switch (Type) {
  case mftInteger:
  case mftWord:
  case mftByte: {
    // Word and Byte fields follow the Integer rules: they are small integers of the same kind.
    const int32_t V = Rec->GetIntFieldC(Field);
    // HideZero is checked before the date conversion, so a zero stays blank even in a date column.
    if (V == 0 && HideZero) return {};
    // A cfIsDateTime integer is scaled and offset into a TDateTime by the constants shown, then
    // formatted as a date. cfIsDateTimeUTC is not consulted for integers.
    if (Flags.Contains(cfIsDateTime)) return FormatDateTimeValue(static_cast<double>(V) / 86400.0 + 25569.0);
    return FormatIntegral(V);
  }
  case mftInt64: {
    const int64_t V = Rec->GetInt64Field(Field);
    if (V == 0 && HideZero) return {};
    // Either system-time flag treats the Int64 as ticks, converted to days by FileTimeTicksPerDay
    // and shifted into TDateTime. Only the UTC flag also converts the result to local time.
    if (Flags.Contains(cfIsSystemTime) || Flags.Contains(cfIsSystemTimeUTC)) {
      TDateTime D = static_cast<double>(V) / static_cast<double>(FileTimeTicksPerDay) - 109205.0;
      if (Flags.Contains(cfIsSystemTimeUTC)) D = UTCToLocal(D);
      return FormatDateTimeValue(D);
    }
    return FormatIntegral(V);
  }
  case mftAnsiString: {
    const AnsiString S = Rec->GetAnsiStringField(Field);
    // With a FormatString, the text is converted by AnsiToUnicode whether or not
    // cfAnsiStringIsUTF8 is set.
    if (!FormatString.empty()) return ApplyFormat(AnsiToUnicode(S));
    return Flags.Contains(cfAnsiStringIsUTF8) ? UTF8ToUnicode(S) : AnsiToUnicode(S);
  }
  case mftUnicodeString: {
    UnicodeString S = Rec->GetUnicodeStringField(Field);
    return FormatString.empty() ? S : ApplyFormat(S);
  }
  case mftSingle: {
    const float V = Rec->GetSingleField(Field);
    if (V == 0 && HideZero) return {};
    return FormatFloating(V, 7);
  }
  case mftDouble: {
    double V = Rec->GetDoubleField(Field);
    if (V == 0 && HideZero) return {};
    if (Flags.Contains(cfIsDateTime) || Flags.Contains(cfIsDateTimeUTC)) {
      if (Flags.Contains(cfIsDateTimeUTC)) {
        // A UTC double is turned into a whole tick count, rounded half to even, and back again
        // before UTCToLocal, so the time is snapped to whole ticks first.
        const int64_t FileTime = RoundHalfEven((V + 109205.0) * static_cast<double>(FileTimeTicksPerDay));
        V = UTCToLocal(static_cast<double>(FileTime) / static_cast<double>(FileTimeTicksPerDay) - 109205.0);
      }
      return FormatDateTimeValue(V);
    }
    return FormatFloating(V, 15);
  }
  case mftCurrency: {
    const Currency V = Rec->GetCurrencyField(Field);
    // The zero test is on the scaled integer, so only an exact zero is hidden. Without a format,
    // the value is shown as money with two decimals through a double.
    if (V.Scaled == 0 && HideZero) return {};
    if (!FormatString.empty()) return ApplyFormat(V);
    return ::Format(u"%.2m", {V.ToDouble()}, Settings());
  }
  case mftBoolean: {
    const bool V = Rec->GetBoolField(Field);
    if (!FormatString.empty()) return ApplyFormat(V);
    // A Boolean without a FormatString shows "1" or "0".
    return V ? u"1" : u"0";
  }
  // A GUID ignores both FormatString and HideZero.
  case mftGUID: return GUIDToString(Rec->GetGUIDField(Field));
  default: TT_ASSERT_MSG(false, "NOT IMPLEMENTED YET");
  }
  // Reached only for field types the switch does not handle, after the assert.
  return {};
}
