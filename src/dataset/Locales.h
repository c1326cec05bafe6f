// The locale list: a "Locales" data set of the locales ICU knows, each record carrying the number,
// currency and date settings of its locale, with lookups by LCID and by code and the fixed en-US
// entry for number texts that must not depend on the user. Built once at start-up, then only read.
#pragma once

#include "base/Exceptions.h"
#include "base/Format.h"
#include "base/FormatSettings.h"
#include "dataset/MemDataSet.h"

#include <cstdint>
#include <initializer_list>

TT_DECLARE_EXCEPTION(ELocaleException, Exception);

// One record of the "Locales" data set. Its operations use the record's FormatSettings instead of
// the process-wide settings.
class TLocale : public TMemRecord {
  TT_MEM_RECORD_CLASS(TLocale, TMemRecord)

  // Field numbers of the "Locales" data set.
  enum : int32_t { fldLCID = 0, fldCode, fldLanguage, fldCountry, fldLanguageNative, fldCountryNative };

  // Written once while the list is built; start-up may still adjust it (the settings' time formats)
  // before other threads run.
  TFormatSettings FormatSettings;

  int32_t LCID() const { return GetIntField(fldLCID); }
  AnsiString Code() const { return GetAnsiStringField(fldCode); }
  UnicodeString Language() const { return GetUnicodeStringFieldD(fldLanguage, {}); }
  UnicodeString Country() const { return GetUnicodeStringFieldD(fldCountry, {}); }
  UnicodeString NativeLanguage() const { return GetUnicodeStringFieldD(fldLanguageNative, {}); }
  UnicodeString NativeCountry() const { return GetUnicodeStringFieldD(fldCountryNative, {}); }

  UnicodeString Format(UnicodeStringView Fmt, std::initializer_list<TVarRec> Args) const;
  UnicodeString Format(const char* Fmt, std::initializer_list<TVarRec> Args) const;
  // Number pictures ("#,##0.00"), see LocaleFormat.h.
  UnicodeString FormatFloat(UnicodeStringView Picture, double Value) const;
  UnicodeString FormatCurr(UnicodeStringView Picture, Currency Value) const;
  // The general number format with Digits significant digits (1 to 18).
  UnicodeString FloatToStr(double Value, int Digits = 15) const;
  UnicodeString FloatToStr(float Value, int Digits = 7) const;

  // Parsing with this locale's decimal separator (no thousands separators, as the process-wide forms).
  // StrToCurr and StrToFloat throw EConvertError on bad text; the Def and Try forms never raise for it.
  Currency StrToCurr(UnicodeStringView S) const;
  double StrToFloat(UnicodeStringView S) const;
  Currency StrToCurrDef(UnicodeStringView S, Currency Default) const;
  double StrToFloatDef(UnicodeStringView S, double Default) const;
  bool TryStrToCurr(UnicodeStringView S, Currency& Value) const;
  // Extended precision is read as a double, the precision the platform's extended type has elsewhere.
  bool TryStrToFloat(UnicodeStringView S, long double& Value) const;
  bool TryStrToFloat(UnicodeStringView S, double& Value) const;
  // False also for a finite value outside the single range.
  bool TryStrToFloat(UnicodeStringView S, float& Value) const;
};

class TLocales {
public:
  // Index numbers of the "Locales" data set.
  enum : int32_t { idxLCID = 0, idxCode = 1 };

  // Builds the list from ICU's locales. The Language and Country names are written in the language
  // of DisplayLocale (an ICU locale ID); none means ICU's default locale, the process's locale.
  explicit TLocales(const char* DisplayLocale = nullptr);
  TLocales(const TLocales&) = delete;
  TLocales& operator=(const TLocales&) = delete;

  // The locale with that LCID, else the default locale of its primary language, else EnUs.
  TLocale* GetLocaleByLCID(int32_t LCID) const;
  TLocale* LocaleByLCID(int32_t LCID) const { return GetLocaleByLCID(LCID); }
  // The locale with that code ("enUS"), or none.
  TLocale* GetLocaleByName(AnsiStringView Code) const;
  // The same, raising ELocaleException "Unknown locale: <code>" when there is none.
  TLocale* GetLocaleByNameInt(AnsiStringView Code) const;
  TLocale* LocaleByName(AnsiStringView Code) const { return GetLocaleByNameInt(Code); }
  // The locale of ICU's default locale (the process's locale), with the fallbacks of GetLocaleByLCID.
  TLocale* GetCurrentLocale() const;
  TLocale* CurrentLocale() const { return GetCurrentLocale(); }

  TLocale* EnUs() const { return FEnUsLocale; }
  TLocale* NlNl() const { return FNlNlLocale; }
  const IMemDataSet& LocaleDataset() const { return FLocales; }

  // The LCID of an ICU locale ID, 0 when ICU has none.
  static int32_t LCIDOfLocaleID(const char* LocaleID);

private:
  void AddLocale(const char* LocaleID, int32_t LCID, const AnsiString& Code, const char* DisplayLocale);

  IMemDataSet FLocales;
  TLocale* FEnUsLocale = nullptr;
  TLocale* FNlNlLocale = nullptr;
};

// The program's one locale list, created first at start-up and freed last.
extern TLocales* Locales;
