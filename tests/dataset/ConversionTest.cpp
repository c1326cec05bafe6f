// The converting accessors: every source type to every target type when getting, and the strict text
// parsing and number rounding when setting.
#include "DataSetTestSupport.h"

#include "base/FormatSettings.h"
#include "base/GUID.h"

#include <cmath>
#include <functional>

namespace {

enum { fI, fI64, fA, fU, fS, fD, fC, fB, fG, fW, fY };

const TGUID SomeGUID = GUIDFromLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}");
// The upper-case braced form the text getters produce for SomeGUID, used as the expected text.
const char16_t* const SomeGUIDText = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";

using TSetup = std::function<void(TMemRecord*)>;

// A record whose field Field was set by Setup with a strict setter.
class Conversion : public testing::Test {
protected:
  // Each call appends a fresh record to DS and lets Setup store one value, so every case reads
  // from its own record and earlier cases leave nothing in it.
  TMemRecord* Record(const TSetup& Setup) {
    TMemRecord* R = DS->AddRecord();
    Setup(R);
    return R;
  }
  // gtest builds a new fixture for each test, so each test gets its own data set named Conv, the
  // name that appears in the expected error texts.
  IMemDataSet DS = AllTypesDataSet(u"Conv");
};

// One getter case: What labels a failure, Setup stores the source value in Field with a strict
// setter, and Expected is what the converting getter must return.
template <class T> struct TGetCase {
  const char* What;
  int32_t Field;
  TSetup Setup;
  T Expected;
};

TEST_F(Conversion, ToIntegerRoundsHalfToEvenAndParsesLeniently) {
  // Ties round to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. Currency is scaled by 10000, so
  // Currency{25000} is 2.5 and Currency{15001} is 1.5001, past the tie, giving 2. Text that is not
  // a plain 32-bit integer, such as "abc", "1e3" or "9000000000", gives 0 without an error; a GUID
  // gives 0; an int64 keeps its low 32 bits, so 2^32 + 5 gives 5.
  const TGetCase<int32_t> Cases[] = {
      {"double 2.5", fD, [](TMemRecord* R) { R->SetDoubleField(fD, 2.5); }, 2},
      {"double 3.5", fD, [](TMemRecord* R) { R->SetDoubleField(fD, 3.5); }, 4},
      {"double -2.5", fD, [](TMemRecord* R) { R->SetDoubleField(fD, -2.5); }, -2},
      {"double -3.5", fD, [](TMemRecord* R) { R->SetDoubleField(fD, -3.5); }, -4},
      {"double 2.4999", fD, [](TMemRecord* R) { R->SetDoubleField(fD, 2.4999); }, 2},
      {"single 1.5", fS, [](TMemRecord* R) { R->SetSingleField(fS, 1.5f); }, 2},
      {"single 0.5", fS, [](TMemRecord* R) { R->SetSingleField(fS, 0.5f); }, 0},
      {"currency 2.5", fC, [](TMemRecord* R) { R->SetCurrencyField(fC, Currency{25000}); }, 2},
      {"currency 3.5", fC, [](TMemRecord* R) { R->SetCurrencyField(fC, Currency{35000}); }, 4},
      {"currency -1.5", fC, [](TMemRecord* R) { R->SetCurrencyField(fC, Currency{-15000}); }, -2},
      {"currency 1.5001", fC, [](TMemRecord* R) { R->SetCurrencyField(fC, Currency{15001}); }, 2},
      {"currency -2.4999", fC, [](TMemRecord* R) { R->SetCurrencyField(fC, Currency{-24999}); }, -2},
      {"ansi digits", fA, [](TMemRecord* R) { R->SetAnsiStringField(fA, "123"); }, 123},
      {"ansi letters", fA, [](TMemRecord* R) { R->SetAnsiStringField(fA, "abc"); }, 0},
      {"unicode negative", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"-7"); }, -7},
      {"unicode exponent", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"1e3"); }, 0},
      {"unicode beyond 32 bits", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"9000000000"); }, 0},
      {"boolean", fB, [](TMemRecord* R) { R->SetBoolField(fB, true); }, 1},
      {"guid", fG, [](TMemRecord* R) { R->SetGUIDField(fG, SomeGUID); }, 0},
      {"int64 low bits", fI64, [](TMemRecord* R) { R->SetInt64Field(fI64, (int64_t(1) << 32) + 5); }, 5},
      {"word", fW, [](TMemRecord* R) { R->SetWordField(fW, 65535); }, 65535},
      {"byte", fY, [](TMemRecord* R) { R->SetByteField(fY, 200); }, 200},
  };
  for (const auto& C : Cases) {
    TMemRecord* R = Record(C.Setup);
    // Each case goes through both the by-index getter and the by-name getter, which must agree.
    EXPECT_EQ(R->GetIntFieldC(C.Field), C.Expected) << C.What;
    EXPECT_EQ(R->GetIntFieldNC(DS->GetFieldName(C.Field)), C.Expected) << C.What;
  }
}

TEST_F(Conversion, ToInt64WordAndByte) {
  TMemRecord* R = Record([](TMemRecord* New) {
    New->SetUnicodeStringField(fU, u"9000000000");
    New->SetIntField(fI, 70000);
    New->SetDoubleField(fD, 65536.5);
    New->SetInt64Field(fI64, -1);
  });
  // Unlike the 32-bit getter, the int64 getter parses this text in full.
  EXPECT_EQ(R->GetInt64FieldC(fU), 9000000000LL) << "64-bit parse";
  EXPECT_EQ(R->GetInt64FieldC(fI), 70000);
  // 65536.5 is a tie and rounds to the even 65536.
  EXPECT_EQ(R->GetInt64FieldC(fD), 65536);
  // 70000 is 0x11170, so the word getter keeps 0x1170 (4464) and the byte getter 0x70 (112), with
  // no error.
  EXPECT_EQ(R->GetWordFieldC(fI), 70000 & 0xFFFF);
  EXPECT_EQ(R->GetWordFieldC(fD), 0) << "65536 keeps its low 16 bits";
  EXPECT_EQ(R->GetByteFieldC(fI), 70000 & 0xFF);
  // -1 as an int64 has every bit set, so its low byte is 255 and its low word 65535.
  EXPECT_EQ(R->GetByteFieldC(fI64), 255);
  EXPECT_EQ(R->GetWordFieldC(fI64), 65535);
}

TEST_F(Conversion, ToBoolean) {
  // Any nonzero number is true; text is true for "true" in any case or for nonzero integer text,
  // other text such as "yes" gives false instead of raising, and a GUID gives false.
  const TGetCase<bool> Cases[] = {
      {"int 0", fI, [](TMemRecord* R) { R->SetIntField(fI, 0); }, false},
      {"int -3", fI, [](TMemRecord* R) { R->SetIntField(fI, -3); }, true},
      {"double 0.1", fD, [](TMemRecord* R) { R->SetDoubleField(fD, 0.1); }, true},
      {"currency 0", fC, [](TMemRecord* R) { R->SetCurrencyField(fC, Currency{0}); }, false},
      {"byte 2", fY, [](TMemRecord* R) { R->SetByteField(fY, 2); }, true},
      {"TRUE", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"TRUE"); }, true},
      {"false", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"false"); }, false},
      {"yes", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"yes"); }, false},
      {"integer text 2", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"2"); }, true},
      {"integer text 0", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"0"); }, false},
      {"ansi True", fA, [](TMemRecord* R) { R->SetAnsiStringField(fA, "tRuE"); }, true},
      {"guid", fG, [](TMemRecord* R) { R->SetGUIDField(fG, SomeGUID); }, false},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(Record(C.Setup)->GetBoolFieldC(C.Field), C.Expected) << C.What;
}

TEST_F(Conversion, ToFloatingPointAndCurrency) {
  // 2^52 fits the 53-bit double mantissa, so the int64 converts exactly; Currency{12345} divides
  // by 10000 to 1.2345; unparsable text and GUIDs give 0.
  const TGetCase<double> Doubles[] = {
      {"int", fI, [](TMemRecord* R) { R->SetIntField(fI, -3); }, -3.0},
      {"int64 exact", fI64, [](TMemRecord* R) { R->SetInt64Field(fI64, int64_t(1) << 52); },
       4503599627370496.0},
      {"currency", fC, [](TMemRecord* R) { R->SetCurrencyField(fC, Currency{12345}); }, 1.2345},
      {"boolean", fB, [](TMemRecord* R) { R->SetBoolField(fB, true); }, 1.0},
      {"guid", fG, [](TMemRecord* R) { R->SetGUIDField(fG, SomeGUID); }, 0.0},
      {"text", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"1.25"); }, 1.25},
      {"bad text", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"x1"); }, 0.0},
      {"single", fS, [](TMemRecord* R) { R->SetSingleField(fS, 0.5f); }, 0.5},
  };
  for (const auto& C : Doubles)
    EXPECT_EQ(Record(C.Setup)->GetDoubleFieldC(C.Field), C.Expected) << C.What;

  // Expected values are scaled by 10000: 1.23456 becomes 12345.6, which rounds to 12346; the
  // integer 2 becomes 20000 and true 10000.
  const TGetCase<int64_t> Currencies[] = {
      {"double rounds", fD, [](TMemRecord* R) { R->SetDoubleField(fD, 1.23456); }, 12346},
      {"int", fI, [](TMemRecord* R) { R->SetIntField(fI, 2); }, 20000},
      {"text", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"0.1234"); }, 1234},
      {"bad text", fU, [](TMemRecord* R) { R->SetUnicodeStringField(fU, u"bad"); }, 0},
      {"boolean", fB, [](TMemRecord* R) { R->SetBoolField(fB, true); }, 10000},
      {"guid", fG, [](TMemRecord* R) { R->SetGUIDField(fG, SomeGUID); }, 0},
  };
  for (const auto& C : Currencies)
    EXPECT_EQ(Record(C.Setup)->GetCurrencyFieldC(C.Field).Scaled, C.Expected) << C.What;

  TMemRecord* R = Record([](TMemRecord* New) { New->SetIntField(fI, 7); });
  EXPECT_EQ(R->GetSingleFieldC(fI), 7.0f);
}

TEST_F(Conversion, ToGUIDOnlyFromTheBracedForm) {
  TMemRecord* R = Record([](TMemRecord* New) {
    New->SetUnicodeStringField(fU, u"{01234567-89ab-cdef-0123-456789abcdef}");
    New->SetAnsiStringField(fA, "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    New->SetIntField(fI, 5);
  });
  // Hex digits are accepted in either case.
  EXPECT_EQ(R->GetGUIDFieldC(fU), SomeGUID);
  EXPECT_EQ(R->GetGUIDFieldC(fA), SomeGUID);
  // A source that is neither text nor GUID gives the empty GUID rather than an error.
  EXPECT_TRUE(R->GetGUIDFieldC(fI).IsEmpty());
  // Each bad text differs from the valid form in one way: no braces, no closing brace, a hyphen
  // moved, a non-hex G, or nothing inside the braces; each raises EConvertError on get.
  for (const char16_t* Bad :
       {u"01234567-89AB-CDEF-0123-456789ABCDEF", u"{01234567-89AB-CDEF-0123-456789ABCDEF",
        u"{0123456789AB-CDEF-0123-456789ABCDEF0}", u"{01234567-89AB-CDEF-0123-456789ABCDEG}", u"{}"}) {
    R->SetUnicodeStringField(fU, Bad);
    EXPECT_ERROR_TEXT(R->GetGUIDFieldC(fU), EConvertError, "String is not a valid GUID");
  }
}

TEST_F(Conversion, ToText) {
  // Doubles print with up to 15 significant digits, so 1/3 gives fifteen 3s and 0.1f, widened to
  // double, gives 0.100000001490116; currency drops trailing zeros, so Currency{-20000} prints
  // "-2"; the bytes E9 and 80, read as code page 1252, become U+00E9 and U+20AC.
  const TGetCase<UnicodeString> Cases[] = {
      {"int", fI, [](TMemRecord* R) { R->SetIntField(fI, -5); }, u"-5"},
      {"int64", fI64, [](TMemRecord* R) { R->SetInt64Field(fI64, -9000000000LL); }, u"-9000000000"},
      {"double", fD, [](TMemRecord* R) { R->SetDoubleField(fD, 0.1); }, u"0.1"},
      {"double third", fD, [](TMemRecord* R) { R->SetDoubleField(fD, 1.0 / 3); }, u"0.333333333333333"},
      {"single", fS, [](TMemRecord* R) { R->SetSingleField(fS, 0.1f); }, u"0.100000001490116"},
      {"currency", fC, [](TMemRecord* R) { R->SetCurrencyField(fC, Currency{12345}); }, u"1.2345"},
      {"currency whole", fC, [](TMemRecord* R) { R->SetCurrencyField(fC, Currency{-20000}); }, u"-2"},
      {"true", fB, [](TMemRecord* R) { R->SetBoolField(fB, true); }, u"True"},
      {"false", fB, [](TMemRecord* R) { R->SetBoolField(fB, false); }, u"False"},
      {"guid", fG, [](TMemRecord* R) { R->SetGUIDField(fG, SomeGUID); }, SomeGUIDText},
      {"ansi", fA, [](TMemRecord* R) { R->SetAnsiStringField(fA, "\xe9\x80"); }, u"\u00e9\u20ac"},
      {"word", fW, [](TMemRecord* R) { R->SetWordField(fW, 65535); }, u"65535"},
      {"byte", fY, [](TMemRecord* R) { R->SetByteField(fY, 7); }, u"7"},
  };
  for (const auto& C : Cases) {
    TMemRecord* R = Record(C.Setup);
    // Compared through Utf8 so a failure prints readable text; the ansi getter must equal the
    // Unicode result converted to 8 bits.
    EXPECT_EQ(Utf8(R->GetUnicodeStringFieldC(C.Field)), Utf8(C.Expected)) << C.What;
    EXPECT_EQ(R->GetAnsiStringFieldC(C.Field), UnicodeToAnsi(C.Expected)) << C.What;
  }
}

TEST_F(Conversion, TextUsesTheUsersDecimalSeparator) {
  // The user's settings are saved and switched to a comma decimal separator, and every value
  // depending on them is read before Saved is restored, so later tests run with the original
  // settings.
  const TFormatSettings Saved = UserFormatSettings();
  TFormatSettings Comma = Saved;
  Comma.DecimalSeparator = u',';
  Comma.ThousandSeparator = u'.';
  SetUserFormatSettings(Comma);
  TMemRecord* R = Record([](TMemRecord* New) {
    New->SetDoubleField(fD, 1.5);
    New->SetCurrencyField(fC, Currency{25000});
  });
  const UnicodeString DoubleText = R->GetUnicodeStringFieldC(fD);
  const UnicodeString CurrencyText = R->GetUnicodeStringFieldC(fC);
  // The strict text setter also parses with the user's separator, so "0,25" is taken as 0.25.
  R->SetUnicodeStringFieldC(fS, u"0,25");
  const float Parsed = R->GetSingleField(fS);
  const UnicodeString Json = R->GetJSONField(fD);
  SetUserFormatSettings(Saved);
  EXPECT_EQ(Utf8(DoubleText), "1,5");
  EXPECT_EQ(Utf8(CurrencyText), "2,5");
  EXPECT_EQ(Parsed, 0.25f);
  EXPECT_EQ(Utf8(Json), "\"D\":1.5") << "JSON always uses a period";
}

// ---- Setting ----------------------------------------------------------------------------------------

TEST_F(Conversion, SettingFromTextIsStrict) {
  // One record serves the whole test, so each check sees the values left by the steps before it.
  TMemRecord* R = DS->AddRecord();
  // Boolean text is never refused here: "T", "true", "1" and "10" give true, while "yes", "", "0"
  // and "False" give false, and the field stays non-null even for empty text.
  const struct {
    const char16_t* Text;
    bool Expected;
  } Booleans[] = {{u"yes", false}, {u"1", true},  {u"true", true},   {u"T", true},
                  {u"", false},    {u"0", false}, {u"False", false}, {u"10", true}};
  for (const auto& C : Booleans) {
    R->SetUnicodeStringFieldC(fB, C.Text);
    EXPECT_EQ(R->GetBoolField(fB), C.Expected) << Utf8(C.Text);
    EXPECT_FALSE(R->GetNull(fB));
  }

  R->SetUnicodeStringFieldC(fI, u"123");
  EXPECT_EQ(R->GetIntField(fI), 123);
  // Letters, trailing junk, empty text, 2^31 (one past the int32 maximum) and a decimal all raise
  // EConvertError.
  for (const char16_t* Bad : {u"abc", u"12x", u"", u"2147483648", u"1.5"})
    EXPECT_THROW(R->SetUnicodeStringFieldC(fI, Bad), EConvertError) << Utf8(Bad);
  EXPECT_EQ(R->GetIntField(fI), 123) << "a refused text leaves the value";
  EXPECT_THROW(R->SetAnsiStringFieldC(fI64, "x"), EConvertError);
  R->SetUnicodeStringFieldC(fI64, u"9000000000");
  EXPECT_EQ(R->GetInt64Field(fI64), 9000000000LL);
  // Text into word or byte fields is not range-checked as the integer field is: 70000 keeps its
  // low 16 bits (4464) and 257 its low byte (1).
  R->SetUnicodeStringFieldC(fW, u"70000");
  EXPECT_EQ(R->GetWordField(fW), 70000 & 0xFFFF);
  R->SetAnsiStringFieldC(fY, "257");
  EXPECT_EQ(R->GetByteField(fY), 1);

  R->SetUnicodeStringFieldC(fD, u"1.5");
  EXPECT_EQ(R->GetDoubleField(fD), 1.5);
  // Under the settings the test runs with, a comma is not taken as the decimal separator, so this
  // text is refused.
  EXPECT_THROW(R->SetUnicodeStringFieldC(fD, u"1,5"), EConvertError);
  EXPECT_THROW(R->SetUnicodeStringFieldC(fS, u"x"), EConvertError);
  // Text into currency is scaled by 10000, so 1.5 is stored as 15000.
  R->SetUnicodeStringFieldC(fC, u"1.5");
  EXPECT_EQ(R->GetCurrencyField(fC).Scaled, 15000);
  EXPECT_THROW(R->SetUnicodeStringFieldC(fC, u"one"), EConvertError);

  R->SetUnicodeStringFieldC(fG, SomeGUIDText);
  EXPECT_EQ(R->GetGUIDField(fG), SomeGUID);
  // The refused text leaves the earlier GUID in place, as checked next.
  EXPECT_ERROR_TEXT(R->SetUnicodeStringFieldC(fG, u"{1234}"), EConvertError, "String is not a valid GUID");
  EXPECT_EQ(R->GetGUIDField(fG), SomeGUID);

  // Moving text between the two string types goes through the 8-bit code page: U+20AC becomes byte
  // 0x80 and byte 0xE9 becomes U+00E9.
  R->SetUnicodeStringFieldC(fA, u"\u20ac");
  EXPECT_EQ(R->GetAnsiStringField(fA), "\x80");
  R->SetAnsiStringFieldC(fU, "\xe9");
  EXPECT_EQ(R->GetUnicodeStringField(fU), u"\u00e9");
}

TEST_F(Conversion, SettingFromNumbersRoundsAndKeepsLowBits) {
  TMemRecord* R = DS->AddRecord();
  const struct {
    double Value;
    int32_t Expected;
  } Rounding[] = {{2.5, 2},   {3.5, 4},  {-0.5, 0},
                  {-1.5, -2}, {0.49, 0}, {1e10, static_cast<int32_t>(10000000000LL & 0xFFFFFFFF)}};
  // Doubles into an integer field round half to even (-0.5 to 0, -1.5 to -2), and 1e10 is stored
  // without error as its low 32 bits: 10000000000 is 0x2540BE400, so 0x540BE400 remains.
  for (const auto& C : Rounding) {
    R->SetDoubleFieldC(fI, C.Value);
    EXPECT_EQ(R->GetIntField(fI), C.Expected) << C.Value;
  }
  // 65537 is 0x10001, so the word keeps 1; 258.5f rounds to the even 258, whose low byte is 2.
  R->SetDoubleFieldC(fW, 65537.0);
  EXPECT_EQ(R->GetWordField(fW), 1);
  R->SetSingleFieldC(fY, 258.5f);
  EXPECT_EQ(R->GetByteField(fY), 2);
  // A double into a boolean is false only for zero, so even 0.1 gives true.
  R->SetDoubleFieldC(fB, 0.0);
  EXPECT_FALSE(R->GetBoolField(fB));
  R->SetDoubleFieldC(fB, 0.1);
  EXPECT_TRUE(R->GetBoolField(fB));
  R->SetDoubleFieldC(fC, 1.23456);
  EXPECT_EQ(R->GetCurrencyField(fC).Scaled, 12346);
  // Numbers written into a text field use the same formatting as the text getters.
  R->SetDoubleFieldC(fU, 1.5);
  EXPECT_EQ(R->GetUnicodeStringField(fU), u"1.5");
  R->SetSingleFieldC(fU, 0.1f);
  EXPECT_EQ(R->GetUnicodeStringField(fU), u"0.100000001490116");
  // A double too large for a float is stored as infinity, not refused.
  R->SetDoubleFieldC(fS, 1e300);
  EXPECT_TRUE(std::isinf(R->GetSingleField(fS))) << "beyond the float range";

  // Integers into currency scale by 10000, so 3 becomes 30000.
  R->SetIntFieldC(fC, 3);
  EXPECT_EQ(R->GetCurrencyField(fC).Scaled, 30000);
  R->SetIntFieldC(fD, 3);
  EXPECT_EQ(R->GetDoubleField(fD), 3.0);
  R->SetIntFieldC(fA, 42);
  EXPECT_EQ(R->GetAnsiStringField(fA), "42");
  R->SetIntFieldC(fB, 5);
  EXPECT_TRUE(R->GetBoolField(fB));
  // Narrowing from int64 keeps the low 32 bits: 2^32 + 7 becomes 7.
  R->SetInt64FieldC(fI, (int64_t(1) << 32) + 7);
  EXPECT_EQ(R->GetIntField(fI), 7);
  R->SetWordFieldC(fI, 65535);
  EXPECT_EQ(R->GetIntField(fI), 65535);
  R->SetByteFieldC(fI64, 255);
  EXPECT_EQ(R->GetInt64Field(fI64), 255);

  // Currency into an integer rounds half to even: 2.5 gives 2 and 3.5 gives 4.
  R->SetCurrencyFieldC(fI, Currency{25000});
  EXPECT_EQ(R->GetIntField(fI), 2);
  R->SetCurrencyFieldC(fI, Currency{35000});
  EXPECT_EQ(R->GetIntField(fI), 4);
  R->SetCurrencyFieldC(fD, Currency{12345});
  EXPECT_EQ(R->GetDoubleField(fD), 1.2345);
  R->SetCurrencyFieldC(fU, Currency{12345});
  EXPECT_EQ(R->GetUnicodeStringField(fU), u"1.2345");

  // true becomes 1 in an integer, "False" in text and 10000 in currency.
  R->SetBoolFieldC(fI, true);
  EXPECT_EQ(R->GetIntField(fI), 1);
  R->SetBoolFieldC(fU, false);
  EXPECT_EQ(R->GetUnicodeStringField(fU), u"False");
  R->SetBoolFieldC(fC, true);
  EXPECT_EQ(R->GetCurrencyField(fC).Scaled, 10000);

  // A GUID into a text field is written in the braced upper-case form.
  R->SetGUIDFieldC(fU, SomeGUID);
  EXPECT_EQ(R->GetUnicodeStringField(fU), SomeGUIDText);
  R->SetGUIDFieldC(fA, SomeGUID);
  EXPECT_EQ(AnsiToUnicode(R->GetAnsiStringField(fA)), SomeGUIDText);
}

TEST_F(Conversion, NumbersCannotBecomeGUIDs) {
  TMemRecord* R = DS->AddRecord();
  // Builds the expected error for field 8, "G", of data set Conv, naming the type the caller used.
  auto Text = [](const char* Accessed) {
    return std::string("Invalid field type. Dataset: [\"Conv\"], Field: [8,\"G\"], FieldType: [\"mftGUID\"], "
                       "Accessed as: [\"") +
           Accessed + "\"]";
  };
  // No numeric or boolean setter can store into a GUID field, and a GUID cannot go into an integer
  // field; each raises this data set error rather than EConvertError.
  EXPECT_DATASET_ERROR(R->SetIntFieldC(fG, 1), Text("mftInteger"));
  EXPECT_DATASET_ERROR(R->SetInt64FieldC(fG, 1), Text("mftInt64"));
  EXPECT_DATASET_ERROR(R->SetDoubleFieldC(fG, 1), Text("mftDouble"));
  EXPECT_DATASET_ERROR(R->SetSingleFieldC(fG, 1), Text("mftSingle"));
  EXPECT_DATASET_ERROR(R->SetCurrencyFieldC(fG, Currency{1}), Text("mftCurrency"));
  EXPECT_DATASET_ERROR(R->SetBoolFieldC(fG, true), Text("mftBoolean"));
  EXPECT_DATASET_ERROR(R->SetWordFieldC(fG, 1), Text("mftWord"));
  EXPECT_DATASET_ERROR(R->SetByteFieldC(fG, 1), Text("mftByte"));
  EXPECT_DATASET_ERROR(
      R->SetGUIDFieldC(fI, SomeGUID),
      "Invalid field type. Dataset: [\"Conv\"], Field: [0,\"I\"], FieldType: [\"mftInteger\"], "
      "Accessed as: [\"mftGUID\"]");
  // The refused sets leave both fields of the fresh record null.
  EXPECT_TRUE(R->GetNull(fG));
  EXPECT_TRUE(R->GetNull(fI));
}

} // namespace
