// The converting accessors (the C and NC forms) and the conversion rules between field types: numbers
// round half to even, text is parsed leniently when read and strictly when stored, GUIDs only from
// their braced text. SetFields picks its converting setter here as well.
#include "dataset/MemRecord.h"

#include "base/FormatSettings.h"
#include "dataset/MemDataSet.h"
#include "dataset/MemRecordAccess.h"

#include <cmath>
#include <limits>

using A = TMemRecordAccess;

// ---- Reading any field ------------------------------------------------------------------------------

void TMemRecordAccess::Read(const TMemRecord* R, const TMemFieldDescriptor& D, TMemValue& V) {
  // Type is set before anything else because ToText and the ValueTo helpers switch on it. The
  // value is loaded even when IsNull is set, so each consumer must check IsNull itself; only
  // ToText does so here.
  V.Type = D.FieldType;
  // A non-negative offset marks a stored field. Calculated and lookup fields are given offset -1
  // when they are defined, and their values come from ReadCalc in the second switch.
  if (D.FieldOffset >= 0) {
    V.IsNull = StoredIsNull(R, D);
    const uint8_t* Slot = Bytes(R) + D.FieldOffset;
    switch (D.FieldType) {
    case mftInteger:
      V.Int = Load<mftInteger>(Slot);
      break;
    case mftInt64:
      V.Int = Load<mftInt64>(Slot);
      break;
    case mftAnsiString:
      // For a stored string, V.Ansi is set straight from the record's slot and no owned copy is
      // made. The view is only meaningful while that field keeps its current string.
      V.Ansi = StoredAnsiKey(Slot);
      break;
    case mftUnicodeString:
      V.Unicode = StoredUnicodeKey(Slot);
      break;
    case mftSingle:
      V.Float = Load<mftSingle>(Slot);
      break;
    case mftDouble:
      V.Float = Load<mftDouble>(Slot);
      break;
    case mftCurrency:
      // Currency travels in Int as its scaled value, the amount times 10000, so 1.5 is carried as
      // 15000. ToText and ValueToCurrencyScaled rebuild it with Currency{V.Int}.
      V.Int = Load<mftCurrency>(Slot).Scaled;
      break;
    case mftBoolean:
      // Booleans are carried as 0 or 1 in Int, so the default branches of ValueToInteger,
      // ValueToBool and ValueToFloat handle them like integers.
      V.Int = Load<mftBoolean>(Slot) ? 1 : 0;
      break;
    case mftGUID:
      V.GUID = Load<mftGUID>(Slot);
      break;
    case mftWord:
      V.Int = Load<mftWord>(Slot);
      break;
    case mftByte:
      V.Int = Load<mftByte>(Slot);
      break;
    case mftNone:
      break;
    }
    return;
  }
  // ReadCalc reports nullness through V.IsNull by reference, so IsNull is never read from the null
  // bits for calculated fields.
  switch (D.FieldType) {
  case mftInteger:
    V.Int = ReadCalc<mftInteger>(R, D, V.IsNull);
    break;
  case mftInt64:
    V.Int = ReadCalc<mftInt64>(R, D, V.IsNull);
    break;
  case mftAnsiString:
    // The calculated string is kept in OwnedAnsi, and Ansi is then pointed at it. This lets V
    // carry its own result, which must stay alive as long as the view is used.
    V.OwnedAnsi = ReadCalc<mftAnsiString>(R, D, V.IsNull);
    V.Ansi = V.OwnedAnsi;
    break;
  case mftUnicodeString:
    V.OwnedUnicode = ReadCalc<mftUnicodeString>(R, D, V.IsNull);
    V.Unicode = V.OwnedUnicode;
    break;
  case mftSingle:
    V.Float = ReadCalc<mftSingle>(R, D, V.IsNull);
    break;
  case mftDouble:
    V.Float = ReadCalc<mftDouble>(R, D, V.IsNull);
    break;
  case mftCurrency:
    V.Int = ReadCalc<mftCurrency>(R, D, V.IsNull).Scaled;
    break;
  case mftBoolean:
    V.Int = ReadCalc<mftBoolean>(R, D, V.IsNull) ? 1 : 0;
    break;
  case mftGUID:
    V.GUID = ReadCalc<mftGUID>(R, D, V.IsNull);
    break;
  case mftWord:
    V.Int = ReadCalc<mftWord>(R, D, V.IsNull);
    break;
  case mftByte:
    V.Int = ReadCalc<mftByte>(R, D, V.IsNull);
    break;
  case mftNone:
    break;
  }
}

// Null values and mftNone give an empty string. Booleans become "True" or "False", which
// ValueToBool and SetFromText both accept back.
UnicodeString TMemRecordAccess::ToText(const TMemValue& V) {
  if (V.IsNull) return UnicodeString();
  switch (V.Type) {
  case mftInteger:
  case mftInt64:
  case mftWord:
  case mftByte:
    return IntToStr(V.Int);
  case mftAnsiString:
    return AnsiToUnicode(V.Ansi);
  case mftUnicodeString:
    return UnicodeString(V.Unicode);
  case mftSingle:
  case mftDouble:
    return FloatToStr(V.Float);
  case mftCurrency:
    return CurrToStr(Currency{V.Int});
  case mftBoolean:
    return V.Int != 0 ? u"True" : u"False";
  case mftGUID:
    return GUIDToString(V.GUID);
  case mftNone:
    break;
  }
  return UnicodeString();
}

namespace {

// Currency (scaled by 10000) to the nearest integer, ties to even, in exact integer arithmetic.
int64_t RoundCurrency(int64_t Scaled) {
  // Example: 25000 (2.5) gives Quotient 2 and Remainder 5000, so Twice is 10000. Quotient is even,
  // so the result stays 2. 35000 gives 3, which is odd, so it rounds to 4. -25001 gives -2 and
  // -5001, so Twice is 10002, which is over half, and the result is -3.
  int64_t Quotient = Scaled / 10000;
  // Integer division truncates toward zero, so Remainder carries the sign of Scaled. That is why
  // the tie test uses its absolute value and the adjustment moves away from zero in the direction
  // of that sign.
  const int64_t Remainder = Scaled % 10000;
  const int64_t Twice = 2 * (Remainder < 0 ? -Remainder : Remainder);
  if (Twice > 10000 || (Twice == 10000 && Quotient % 2 != 0)) Quotient += Remainder < 0 ? -1 : 1;
  return Quotient;
}

// Converts a whole number to the currency scale, clamping to the int64 limits instead of wrapping.
// Any Value above 922337203685477 in magnitude overflows when multiplied by 10000 and saturates.
int64_t SaturatingScale(int64_t Value) {
  int64_t Result;
  // __builtin_mul_overflow is the GCC/Clang builtin that stores the wrapped product and returns
  // true on overflow, so the sign of the input decides which limit is returned.
  if (__builtin_mul_overflow(Value, int64_t(10000), &Result))
    return Value < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return Result;
}

// Doubles beyond the float range become infinities instead of an undefined conversion.
float ToSingle(double Value) {
  // Only finite values are checked. NaN and the infinities pass through the cast unchanged.
  // Example: 1e39 becomes +infinity and -1e39 becomes -infinity.
  if (std::isfinite(Value) && std::fabs(Value) > std::numeric_limits<float>::max())
    return Value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(Value);
}

// Any type other than mftUnicodeString is read as Ansi, so callers only use this after checking
// the type with IsText or a case label.
UnicodeString TextOf(const TMemValue& V) {
  return V.Type == mftUnicodeString ? UnicodeString(V.Unicode) : AnsiToUnicode(V.Ansi);
}

bool IsText(const TMemValue& V) {
  return V.Type == mftAnsiString || V.Type == mftUnicodeString;
}

// To Integer, Int64, Word and Byte (the caller keeps the low bits it needs).
int64_t ValueToInteger(const TMemValue& V, bool Parse64) {
  // Floats go through RoundHalfEven, and currency goes through the exact RoundCurrency, so 2.5 in
  // a currency field reads as 2.
  switch (V.Type) {
  case mftSingle:
  case mftDouble:
    return RoundHalfEven(V.Float);
  case mftCurrency:
    return RoundCurrency(V.Int);
  case mftAnsiString:
  case mftUnicodeString:
    // This is the lenient read: text that does not parse yields 0 instead of raising. Parse64
    // picks the 64-bit parser, so "5000000000" survives for Int64 targets, while 32-bit targets
    // parse with StrToIntDef.
    return Parse64 ? StrToInt64Def(TextOf(V), 0) : StrToIntDef(TextOf(V), 0);
  // A GUID has no numeric reading and yields 0. The default branch covers the integer types, Word,
  // Byte, Boolean's 0/1 and mftNone.
  case mftGUID:
    return 0;
  default:
    return V.Int;
  }
}

// Text matching "True" or "False" in any letter case decides directly. Otherwise the text must
// parse as an integer, and nonzero means true. So "2" reads true, while "yes" and "" read false.
bool ValueToBool(const TMemValue& V) {
  switch (V.Type) {
  case mftSingle:
  case mftDouble:
    return V.Float != 0;
  case mftGUID:
    return false;
  case mftAnsiString:
  case mftUnicodeString: {
    const UnicodeString S = TextOf(V);
    if (SameText(S, u"True")) return true;
    if (SameText(S, u"False")) return false;
    int64_t N;
    return TryStrToInt64(S, N) && N != 0;
  }
  default:
    return V.Int != 0;
  }
}

// Currency is divided back by 10000, so 15000 gives 1.5. Unparseable text and GUIDs give 0, and
// the integer-like types are widened to double.
double ValueToFloat(const TMemValue& V) {
  switch (V.Type) {
  case mftSingle:
  case mftDouble:
    return V.Float;
  case mftCurrency:
    return static_cast<double>(V.Int) / 10000.0;
  case mftGUID:
    return 0;
  case mftAnsiString:
  case mftUnicodeString: {
    double D;
    return TryStrToFloat(TextOf(V), D) ? D : 0;
  }
  default:
    return static_cast<double>(V.Int);
  }
}

// Floats are scaled and then rounded. For example, 1.23456 becomes 12345.6, which rounds to 12346
// (1.2346). Integers are scaled with saturation, and text that TryStrToCurr rejects gives 0.
int64_t ValueToCurrencyScaled(const TMemValue& V) {
  switch (V.Type) {
  case mftSingle:
  case mftDouble:
    return RoundHalfEven(V.Float * 10000.0);
  case mftCurrency:
    return V.Int;
  case mftGUID:
    return 0;
  case mftAnsiString:
  case mftUnicodeString: {
    Currency C;
    return TryStrToCurr(TextOf(V), C) ? C.Scaled : 0;
  }
  default:
    return SaturatingScale(V.Int);
  }
}

// Unlike the numeric readers, no default is supplied for text. Whatever StringToGUID does with bad
// text reaches the caller. Every other type yields an empty TGUID.
TGUID ValueToGUID(const TMemValue& V) {
  if (V.Type == mftGUID) return V.GUID;
  if (IsText(V)) return StringToGUID(TextOf(V));
  return TGUID();
}

// Reads Field for a converting getter whose target is not the field's own type.
struct TConvertRead {
  TMemValue V;
  TConvertRead(const TMemRecord* R, const TMemFieldDescriptor& D) { A::Read(R, D, V); }
};

// ---- Converting setters -----------------------------------------------------------------------------

template <TMemFieldType FT>
void StoreConverted(TMemRecord* R, const TMemFieldDescriptor& D, typename TMemFieldTraits<FT>::Param Value) {
  // Calculated fields (offset below 0) have no slot to write to, so RaiseCalculatedField is called
  // before Store is reached.
  if (D.FieldOffset < 0) A::RaiseCalculatedField(R, D);
  A::Store<FT>(R, D, Value);
}

// Dispatches on the field's own type. Accessed is the caller's accessor type, so a wrong-type
// error names what was asked for. Narrowing keeps the low bits: 300 into a Byte field stores 44,
// and 70000 into a Word field stores 4464.
void SetFromInteger(TMemRecord* R, int32_t Field, int64_t Value, TMemFieldType Accessed) {
  const TMemFieldDescriptor& D = A::Field(R, Field);
  switch (D.FieldType) {
  case mftInteger:
    return StoreConverted<mftInteger>(R, D, static_cast<int32_t>(Value));
  case mftInt64:
    return StoreConverted<mftInt64>(R, D, Value);
  case mftWord:
    return StoreConverted<mftWord>(R, D, static_cast<uint16_t>(Value));
  case mftByte:
    return StoreConverted<mftByte>(R, D, static_cast<uint8_t>(Value));
  case mftSingle:
    return StoreConverted<mftSingle>(R, D, static_cast<float>(Value));
  case mftDouble:
    return StoreConverted<mftDouble>(R, D, static_cast<double>(Value));
  case mftCurrency:
    // Saturating scaling keeps huge integers from wrapping into a wrong-signed amount. For
    // example, 5 is stored as 50000.
    return StoreConverted<mftCurrency>(R, D, Currency{SaturatingScale(Value)});
  case mftBoolean:
    return StoreConverted<mftBoolean>(R, D, Value != 0);
  case mftAnsiString:
    // Text targets receive the decimal form. Ansi fields get it narrowed through UnicodeToAnsi.
    return StoreConverted<mftAnsiString>(R, D, UnicodeToAnsi(IntToStr(Value)));
  case mftUnicodeString:
    return StoreConverted<mftUnicodeString>(R, D, IntToStr(Value));
  default:
    A::RaiseWrongType(R, D, Accessed);
  }
}

// Integer targets are rounded with RoundHalfEven first and then cut to the field's width. Currency
// scales first, so 1.23456 stores 12346 scaled.
void SetFromFloat(TMemRecord* R, int32_t Field, double Value, TMemFieldType Accessed) {
  const TMemFieldDescriptor& D = A::Field(R, Field);
  switch (D.FieldType) {
  case mftInteger:
    return StoreConverted<mftInteger>(R, D, static_cast<int32_t>(RoundHalfEven(Value)));
  case mftInt64:
    return StoreConverted<mftInt64>(R, D, RoundHalfEven(Value));
  case mftWord:
    return StoreConverted<mftWord>(R, D, static_cast<uint16_t>(RoundHalfEven(Value)));
  case mftByte:
    return StoreConverted<mftByte>(R, D, static_cast<uint8_t>(RoundHalfEven(Value)));
  case mftSingle:
    // ToSingle turns doubles beyond the float range into infinities instead of relying on an
    // out-of-range cast.
    return StoreConverted<mftSingle>(R, D, ToSingle(Value));
  case mftDouble:
    return StoreConverted<mftDouble>(R, D, Value);
  case mftCurrency:
    return StoreConverted<mftCurrency>(R, D, Currency{RoundHalfEven(Value * 10000.0)});
  case mftBoolean:
    // Any nonzero value is true, and that includes NaN, because NaN compares unequal to 0.
    return StoreConverted<mftBoolean>(R, D, Value != 0);
  case mftAnsiString:
    return StoreConverted<mftAnsiString>(R, D, UnicodeToAnsi(FloatToStr(Value)));
  case mftUnicodeString:
    return StoreConverted<mftUnicodeString>(R, D, FloatToStr(Value));
  default:
    A::RaiseWrongType(R, D, Accessed);
  }
}

// Rounded is computed once, using exact integer ties-to-even: 2.5 gives 2 and -1.5 gives -2. Only
// the integer targets use it.
void SetFromCurrency(TMemRecord* R, int32_t Field, Currency Value) {
  const TMemFieldDescriptor& D = A::Field(R, Field);
  const int64_t Rounded = RoundCurrency(Value.Scaled);
  switch (D.FieldType) {
  case mftInteger:
    return StoreConverted<mftInteger>(R, D, static_cast<int32_t>(Rounded));
  case mftInt64:
    return StoreConverted<mftInt64>(R, D, Rounded);
  case mftWord:
    return StoreConverted<mftWord>(R, D, static_cast<uint16_t>(Rounded));
  case mftByte:
    return StoreConverted<mftByte>(R, D, static_cast<uint8_t>(Rounded));
  case mftSingle:
    // A plain cast is enough here, because the largest currency magnitude, about 9.2e14, is far
    // inside the float range.
    return StoreConverted<mftSingle>(R, D, static_cast<float>(Value.ToDouble()));
  case mftDouble:
    return StoreConverted<mftDouble>(R, D, Value.ToDouble());
  case mftCurrency:
    return StoreConverted<mftCurrency>(R, D, Value);
  case mftBoolean:
    return StoreConverted<mftBoolean>(R, D, Value.Scaled != 0);
  case mftAnsiString:
    return StoreConverted<mftAnsiString>(R, D, UnicodeToAnsi(CurrToStr(Value)));
  case mftUnicodeString:
    return StoreConverted<mftUnicodeString>(R, D, CurrToStr(Value));
  default:
    A::RaiseWrongType(R, D, mftCurrency);
  }
}

// Boolean and text fields are handled here. Numeric targets reuse SetFromInteger with 1 or 0, so a
// currency field receives 10000. Passing mftBoolean makes any wrong-type error name the Boolean
// accessor.
void SetFromBool(TMemRecord* R, int32_t Field, bool Value) {
  const TMemFieldDescriptor& D = A::Field(R, Field);
  switch (D.FieldType) {
  case mftBoolean:
    return StoreConverted<mftBoolean>(R, D, Value);
  case mftAnsiString:
    return StoreConverted<mftAnsiString>(R, D, Value ? "True" : "False");
  case mftUnicodeString:
    return StoreConverted<mftUnicodeString>(R, D, Value ? u"True" : u"False");
  case mftGUID:
    A::RaiseWrongType(R, D, mftBoolean);
  default:
    return SetFromInteger(R, Field, Value ? 1 : 0, mftBoolean);
  }
}

// Text is stored strictly: invalid numbers raise the conversion error.
void SetFromText(TMemRecord* R, int32_t Field, UnicodeStringView Value) {
  // These are the strict parsers, unlike the ...Def and Try... forms used when reading. Word and
  // Byte are parsed as 32-bit numbers and then truncated, so "70000" stores 4464 in a Word field.
  const TMemFieldDescriptor& D = A::Field(R, Field);
  switch (D.FieldType) {
  case mftInteger:
    return StoreConverted<mftInteger>(R, D, StrToInt(Value));
  case mftInt64:
    return StoreConverted<mftInt64>(R, D, StrToInt64(Value));
  case mftWord:
    return StoreConverted<mftWord>(R, D, static_cast<uint16_t>(StrToInt(Value)));
  case mftByte:
    return StoreConverted<mftByte>(R, D, static_cast<uint8_t>(StrToInt(Value)));
  case mftSingle:
    return StoreConverted<mftSingle>(R, D, ToSingle(StrToFloat(Value)));
  case mftDouble:
    return StoreConverted<mftDouble>(R, D, StrToFloat(Value));
  case mftCurrency:
    return StoreConverted<mftCurrency>(R, D, StrToCurr(Value));
  // Only the first character counts: 'T', 't' or '1' means true. So "tomato" and "10" store true,
  // while "yes", "0" and an empty string store false. This differs from ValueToBool's reading of
  // text.
  case mftBoolean:
    return StoreConverted<mftBoolean>(
        R, D, !Value.empty() && (Value[0] == u'T' || Value[0] == u't' || Value[0] == u'1'));
  case mftGUID:
    return StoreConverted<mftGUID>(R, D, StringToGUID(Value));
  case mftAnsiString:
    return StoreConverted<mftAnsiString>(R, D, UnicodeToAnsi(Value));
  case mftUnicodeString:
    return StoreConverted<mftUnicodeString>(R, D, Value);
  // For mftNone, nothing is stored and no error is raised.
  case mftNone:
    break;
  }
}

} // namespace

// Maps each TVarRec kind onto a converting setter. Integers that fit int32 go through SetIntFieldC
// and larger ones through SetInt64FieldC. Both reach SetFromInteger, but they report different
// accessed types in errors.
void TMemRecordAccess::SetFromVarRec(TMemRecord* R, int32_t Field, const TVarRec& Value) {
  switch (Value.Kind()) {
  case TVarRec::vtInteger: {
    const int64_t V = Value.AsInteger();
    if (V >= std::numeric_limits<int32_t>::min() && V <= std::numeric_limits<int32_t>::max())
      return R->SetIntFieldC(Field, static_cast<int32_t>(V));
    return R->SetInt64FieldC(Field, V);
  }
  case TVarRec::vtUnsigned: {
    const uint64_t V = Value.AsUnsigned();
    // Unsigned values up to 2147483647 count as Integer, and anything larger goes the Int64 route.
    if (V <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      return R->SetIntFieldC(Field, static_cast<int32_t>(V));
    return R->SetInt64FieldC(Field, static_cast<int64_t>(V));
  }
  case TVarRec::vtBoolean:
    return R->SetBoolFieldC(Field, Value.AsInteger() != 0);
  case TVarRec::vtFloat:
    return R->SetDoubleFieldC(Field, Value.AsFloat());
  case TVarRec::vtCurrency:
    // The integer carried by a vtCurrency element is taken as the already-scaled amount, so 15000
    // means 1.5.
    return R->SetCurrencyFieldC(Field, Currency{Value.AsInteger()});
  case TVarRec::vtAnsi:
    return R->SetAnsiStringFieldC(Field, Value.AsAnsi());
  case TVarRec::vtChar: {
    // A single character is stored as a one-character string and is then converted by the field's
    // own rules.
    const char C = static_cast<char>(Value.AsChar());
    return R->SetAnsiStringFieldC(Field, AnsiStringView(&C, 1));
  }
  case TVarRec::vtUnicode:
    return R->SetUnicodeStringFieldC(Field, Value.AsUnicode());
  case TVarRec::vtWideChar: {
    const char16_t C = Value.AsChar();
    return R->SetUnicodeStringFieldC(Field, UnicodeStringView(&C, 1));
  }
  case TVarRec::vtPointer:
    // A null pointer clears the field to null instead of storing a pointer.
    if (!Value.AsPointer()) return R->SetNull(Field, true);
    return R->SetPointerField(Field, Value.AsPointer());
  default:
    // Any other kind, such as variants or objects, is rejected.
    RaiseDatasetError(SUnsupportedArrayElement);
  }
}

// ---- The converting accessors -----------------------------------------------------------------------

int32_t TMemRecord::GetIntFieldC(int32_t Field) const {
  // All the C getters follow the same pattern. The field's own type is read directly with Get. Any
  // other type is read into a TMemValue and converted. Integer targets keep the low bits, so an
  // Int64 value of 4294967297 reads as 1.
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftInteger) return A::Get<mftInteger>(this, D);
  // Parse64 is false, so text in a non-Int64 field is parsed with the 32-bit parser.
  return static_cast<int32_t>(ValueToInteger(TConvertRead(this, D).V, false));
}
void TMemRecord::SetIntFieldC(int32_t Field, int32_t Value) {
  SetFromInteger(this, Field, Value, mftInteger);
}

int64_t TMemRecord::GetInt64FieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftInt64) return A::Get<mftInt64>(this, D);
  return ValueToInteger(TConvertRead(this, D).V, true);
}
void TMemRecord::SetInt64FieldC(int32_t Field, int64_t Value) {
  SetFromInteger(this, Field, Value, mftInt64);
}

uint16_t TMemRecord::GetWordFieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftWord) return A::Get<mftWord>(this, D);
  // Only the low 16 bits survive, so text "65537" reads as 1.
  return static_cast<uint16_t>(ValueToInteger(TConvertRead(this, D).V, false));
}
void TMemRecord::SetWordFieldC(int32_t Field, uint16_t Value) {
  SetFromInteger(this, Field, Value, mftWord);
}

uint8_t TMemRecord::GetByteFieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftByte) return A::Get<mftByte>(this, D);
  return static_cast<uint8_t>(ValueToInteger(TConvertRead(this, D).V, false));
}
void TMemRecord::SetByteFieldC(int32_t Field, uint8_t Value) {
  SetFromInteger(this, Field, Value, mftByte);
}

bool TMemRecord::GetBoolFieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftBoolean) return A::Get<mftBoolean>(this, D);
  return ValueToBool(TConvertRead(this, D).V);
}
void TMemRecord::SetBoolFieldC(int32_t Field, bool Value) {
  SetFromBool(this, Field, Value);
}

float TMemRecord::GetSingleFieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftSingle) return A::Get<mftSingle>(this, D);
  // Converting through ToSingle keeps large doubles from an out-of-range float cast.
  return ToSingle(ValueToFloat(TConvertRead(this, D).V));
}
void TMemRecord::SetSingleFieldC(int32_t Field, float Value) {
  SetFromFloat(this, Field, Value, mftSingle);
}

double TMemRecord::GetDoubleFieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftDouble) return A::Get<mftDouble>(this, D);
  return ValueToFloat(TConvertRead(this, D).V);
}
void TMemRecord::SetDoubleFieldC(int32_t Field, double Value) {
  SetFromFloat(this, Field, Value, mftDouble);
}

Currency TMemRecord::GetCurrencyFieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftCurrency) return A::Get<mftCurrency>(this, D);
  return Currency{ValueToCurrencyScaled(TConvertRead(this, D).V)};
}
void TMemRecord::SetCurrencyFieldC(int32_t Field, Currency Value) {
  SetFromCurrency(this, Field, Value);
}

TGUID TMemRecord::GetGUIDFieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftGUID) return A::Get<mftGUID>(this, D);
  return ValueToGUID(TConvertRead(this, D).V);
}
// Only GUID and text fields accept a GUID. Text fields receive GUIDToString's form, which
// SetFromText can parse back.
void TMemRecord::SetGUIDFieldC(int32_t Field, const TGUID& Value) {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  switch (D.FieldType) {
  case mftGUID:
    return StoreConverted<mftGUID>(this, D, Value);
  case mftAnsiString:
    return StoreConverted<mftAnsiString>(this, D, UnicodeToAnsi(GUIDToString(Value)));
  case mftUnicodeString:
    return StoreConverted<mftUnicodeString>(this, D, GUIDToString(Value));
  default:
    A::RaiseWrongType(this, D, mftGUID);
  }
}

UnicodeString TMemRecord::GetUnicodeStringFieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftUnicodeString) return A::Get<mftUnicodeString>(this, D);
  // Null values and mftNone come back as an empty string.
  return A::ToText(TConvertRead(this, D).V);
}
void TMemRecord::SetUnicodeStringFieldC(int32_t Field, UnicodeStringView Value) {
  SetFromText(this, Field, Value);
}

AnsiString TMemRecord::GetAnsiStringFieldC(int32_t Field) const {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  if (D.FieldType == mftAnsiString) return A::Get<mftAnsiString>(this, D);
  return UnicodeToAnsi(A::ToText(TConvertRead(this, D).V));
}
void TMemRecord::SetAnsiStringFieldC(int32_t Field, AnsiStringView Value) {
  const TMemFieldDescriptor& D = A::Field(this, Field);
  // The bytes go into an AnsiString field as they are; other fields convert the text.
  if (D.FieldType == mftAnsiString) return StoreConverted<mftAnsiString>(this, D, Value);
  // Non-Ansi targets get the bytes widened to Unicode and then parsed strictly by SetFromText. A
  // Unicode field stores the widened text.
  SetFromText(this, Field, AnsiToUnicode(Value));
}

// Each NC form resolves the name with FieldByName and then delegates to the C form of the same
// Name, so lookup by name and by index convert identically.
#define TT_NAMED_CONVERTING_ACCESSORS(Name, FT)                                                              \
  TMemFieldTraits<FT>::Value TMemRecord::Get##Name##FieldNC(UnicodeStringView FieldName) const {             \
    return Get##Name##FieldC(A::FieldByName(this, FieldName));                                               \
  }                                                                                                          \
  void TMemRecord::Set##Name##FieldNC(UnicodeStringView FieldName, TMemFieldTraits<FT>::Param Value) {       \
    Set##Name##FieldC(A::FieldByName(this, FieldName), Value);                                               \
  }

// Name must match an existing pair of Get/Set ...FieldC accessors, and FT supplies the value and
// parameter types through TMemFieldTraits.
TT_NAMED_CONVERTING_ACCESSORS(Int, mftInteger)
TT_NAMED_CONVERTING_ACCESSORS(Int64, mftInt64)
TT_NAMED_CONVERTING_ACCESSORS(UnicodeString, mftUnicodeString)
TT_NAMED_CONVERTING_ACCESSORS(AnsiString, mftAnsiString)
TT_NAMED_CONVERTING_ACCESSORS(Single, mftSingle)
TT_NAMED_CONVERTING_ACCESSORS(Double, mftDouble)
TT_NAMED_CONVERTING_ACCESSORS(Currency, mftCurrency)
TT_NAMED_CONVERTING_ACCESSORS(Bool, mftBoolean)
TT_NAMED_CONVERTING_ACCESSORS(GUID, mftGUID)
TT_NAMED_CONVERTING_ACCESSORS(Word, mftWord)
TT_NAMED_CONVERTING_ACCESSORS(Byte, mftByte)
#undef TT_NAMED_CONVERTING_ACCESSORS
