// The locale list built from ICU: LCIDs through ICU's LCID mapping, codes and names from ICU's locale
// data, format settings from LocaleSettings; and the locale-bound formatting and parsing of TLocale.
#include "dataset/Locales.h"

#include "dataset/LocaleFormat.h"
#include "dataset/LocaleSettings.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <string>

#include <unicode/uloc.h>

TLocales* Locales = nullptr;

namespace {

constexpr int32_t LCIDEnUs = 1033;
constexpr int32_t LCIDNlNl = 1043;
constexpr int32_t NameCapacity = 256;

std::string LocalePart(const char* LocaleID,
                       int32_t (*Get)(const char*, char*, int32_t, UErrorCode*)) {
  std::array<char, ULOC_FULLNAME_CAPACITY> Buf{};
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Length = Get(LocaleID, Buf.data(), static_cast<int32_t>(Buf.size()), &Status);
  if (U_FAILURE(Status) || Length <= 0 || Length >= static_cast<int32_t>(Buf.size())) return {};
  return std::string(Buf.data(), static_cast<size_t>(Length));
}

// A display name with room for 256 characters; a name that does not fit or cannot be read is empty.
UnicodeString DisplayName(const char* LocaleID, const char* InLocale,
                          int32_t (*Get)(const char*, const char*, UChar*, int32_t, UErrorCode*)) {
  std::array<UChar, NameCapacity> Buf{};
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Length = Get(LocaleID, InLocale, Buf.data(), NameCapacity, &Status);
  if (U_FAILURE(Status) || Length <= 0 || Length > NameCapacity) return {};
  return UnicodeString(Buf.data(), static_cast<size_t>(Length));
}

// ICU maps a locale without an LCID of its own to its language's neutral LCID ("nl_SR" to 0x13). Only
// a locale that the LCID maps back to, by language and country, is the LCID's own: the others are no
// installed locales in the platform's sense.
bool OwnsLCID(const char* LocaleID, int32_t LCID) {
  std::array<char, ULOC_FULLNAME_CAPACITY> Back{};
  UErrorCode Status = U_ZERO_ERROR;
  uloc_getLocaleForLCID(static_cast<uint32_t>(LCID), Back.data(), static_cast<int32_t>(Back.size()), &Status);
  if (U_FAILURE(Status)) return false;
  return LocalePart(Back.data(), uloc_getLanguage) == LocalePart(LocaleID, uloc_getLanguage) &&
         LocalePart(Back.data(), uloc_getCountry) == LocalePart(LocaleID, uloc_getCountry);
}

} // namespace

// ---- TLocales -----------------------------------------------------------------------------------------

TLocales::TLocales(const char* DisplayLocale) {
  FLocales = CreateDataSet(u"Locales",
                           u"LCID:int*Code:astr*Language:str;Country:str;Language Native:str;Country Native:str",
                           TLocale::StaticClass());
  const int32_t Count = uloc_countAvailable();
  for (int32_t I = 0; I < Count; ++I) {
    const char* ID = uloc_getAvailable(I);
    const int32_t LCID = LCIDOfLocaleID(ID);
    if (LCID == 0 || !OwnsLCID(ID, LCID)) continue;
    const std::string Country = LocalePart(ID, uloc_getCountry);
    if (Country.empty()) continue; // a language without a country is no locale of its own
    const AnsiString Code = LocalePart(ID, uloc_getLanguage) + Country;
    // The first locale enumerated with an LCID or a code wins ("sr_Cyrl_RS" before "sr_Latn_RS").
    if (FLocales->ByInteger(idxLCID, LCID) || FLocales->ByAnsiString(idxCode, Code)) continue;
    AddLocale(ID, LCID, Code, DisplayLocale);
  }
  // ICU always resolves en_US, if need be from its root data; the list must have it either way.
  if (!FLocales->ByInteger(idxLCID, LCIDEnUs)) AddLocale("en_US", LCIDEnUs, "enUS", DisplayLocale);
  FEnUsLocale = GetLocaleByLCID(LCIDEnUs);
  FNlNlLocale = GetLocaleByLCID(LCIDNlNl);
}

void TLocales::AddLocale(const char* LocaleID, int32_t LCID, const AnsiString& Code, const char* DisplayLocale) {
  auto* Rec = static_cast<TLocale*>(FLocales->AddRecord());
  Rec->FormatSettings = IcuFormatSettings(LocaleID);
  Rec->SetIntField(TLocale::fldLCID, LCID);
  Rec->SetAnsiStringField(TLocale::fldCode, Code);
  Rec->SetUnicodeStringField(TLocale::fldLanguage, DisplayName(LocaleID, DisplayLocale, uloc_getDisplayLanguage));
  Rec->SetUnicodeStringField(TLocale::fldCountry, DisplayName(LocaleID, DisplayLocale, uloc_getDisplayCountry));
  Rec->SetUnicodeStringField(TLocale::fldLanguageNative, DisplayName(LocaleID, LocaleID, uloc_getDisplayLanguage));
  Rec->SetUnicodeStringField(TLocale::fldCountryNative, DisplayName(LocaleID, LocaleID, uloc_getDisplayCountry));
}

int32_t TLocales::LCIDOfLocaleID(const char* LocaleID) {
  // "nl_NL.UTF-8" and similar POSIX forms must lose their code set first, or ICU sees only "nl".
  std::array<char, ULOC_FULLNAME_CAPACITY> Canonical{};
  UErrorCode Status = U_ZERO_ERROR;
  uloc_canonicalize(LocaleID, Canonical.data(), static_cast<int32_t>(Canonical.size()), &Status);
  if (U_FAILURE(Status) || Status == U_STRING_NOT_TERMINATED_WARNING) return 0;
  return static_cast<int32_t>(uloc_getLCID(Canonical.data()));
}

TLocale* TLocales::GetLocaleByLCID(int32_t LCID) const {
  if (auto* Rec = FLocales->ByInteger(idxLCID, LCID)) return static_cast<TLocale*>(Rec);
  // The primary language with its default sublanguage.
  if (auto* Rec = FLocales->ByInteger(idxLCID, (LCID & 0xFF) | 0x400)) return static_cast<TLocale*>(Rec);
  return FEnUsLocale;
}

TLocale* TLocales::GetLocaleByName(AnsiStringView Code) const {
  return static_cast<TLocale*>(FLocales->ByAnsiString(idxCode, Code));
}

TLocale* TLocales::GetLocaleByNameInt(AnsiStringView Code) const {
  TLocale* Rec = GetLocaleByName(Code);
  if (!Rec) throw ELocaleException(::Format("Unknown locale: %s", {Code}));
  return Rec;
}

TLocale* TLocales::GetCurrentLocale() const { return GetLocaleByLCID(LCIDOfLocaleID(uloc_getDefault())); }

// ---- TLocale ------------------------------------------------------------------------------------------

UnicodeString TLocale::Format(UnicodeStringView Fmt, std::initializer_list<TVarRec> Args) const {
  return ::Format(Fmt, Args, FormatSettings);
}

UnicodeString TLocale::Format(const char* Fmt, std::initializer_list<TVarRec> Args) const {
  return ::Format(Fmt, Args, FormatSettings);
}

UnicodeString TLocale::FormatFloat(UnicodeStringView Picture, double Value) const {
  return ::FormatFloat(Picture, Value, FormatSettings);
}

UnicodeString TLocale::FormatCurr(UnicodeStringView Picture, Currency Value) const {
  return ::FormatCurr(Picture, Value, FormatSettings);
}

UnicodeString TLocale::FloatToStr(double Value, int Digits) const {
  return FloatToStrGeneral(Value, Digits < 1 ? 1 : Digits > 18 ? 18 : Digits, FormatSettings);
}

UnicodeString TLocale::FloatToStr(float Value, int Digits) const {
  return FloatToStr(static_cast<double>(Value), Digits);
}

Currency TLocale::StrToCurr(UnicodeStringView S) const { return ::StrToCurr(S, FormatSettings); }

double TLocale::StrToFloat(UnicodeStringView S) const { return ::StrToFloat(S, FormatSettings); }

Currency TLocale::StrToCurrDef(UnicodeStringView S, Currency Default) const {
  Currency V;
  return TryStrToCurr(S, V) ? V : Default;
}

double TLocale::StrToFloatDef(UnicodeStringView S, double Default) const {
  double V;
  return TryStrToFloat(S, V) ? V : Default;
}

bool TLocale::TryStrToCurr(UnicodeStringView S, Currency& Value) const {
  return ::TryStrToCurr(S, Value, FormatSettings);
}

bool TLocale::TryStrToFloat(UnicodeStringView S, double& Value) const {
  return ::TryStrToFloat(S, Value, FormatSettings);
}

bool TLocale::TryStrToFloat(UnicodeStringView S, long double& Value) const {
  double V;
  if (!TryStrToFloat(S, V)) return false;
  Value = V;
  return true;
}

bool TLocale::TryStrToFloat(UnicodeStringView S, float& Value) const {
  double V;
  if (!TryStrToFloat(S, V)) return false;
  if (std::isfinite(V) && std::fabs(V) > FLT_MAX) return false;
  Value = static_cast<float>(V);
  return true;
}
