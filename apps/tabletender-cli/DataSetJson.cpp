// Data set <-> JSON. Values use the strict accessors of their field type, so what is printed is what
// the stream holds; building checks every value's JSON type and range before it reaches the engine.
#include "DataSetJson.h"

#include "CliCommon.h"

#include "base/GUID.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <memory>
#include <unordered_map>
#include <variant>

namespace {

// One field value; the alternative's index is the field type's ordinal + 1 (0: null).
using TFieldValue = std::variant<std::monostate, int32_t, int64_t, AnsiString, UnicodeString, float, double,
                                 Currency, bool, TGUID, uint16_t, uint8_t>;
// Checks the mapping at its last alternative: mftByte's ordinal + 1 must select uint8_t.
// StoreValue and CalculatedEvent both rely on index = type ordinal + 1.
static_assert(std::is_same_v<std::variant_alternative_t<mftByte + 1, TFieldValue>, uint8_t>);

// The only flag set DataSetFromJson accepts for a field flagged mffCalculated.
constexpr TMemFieldFlags CalculatedFieldFlags{mffNullable, mffCalculated};

// ---- names -------------------------------------------------------------------------------------------

// The member of [First, Last] whose NameOf is Name.
template <class TEnum>
bool TryEnumOfName(const std::string& Name, TEnum First, TEnum Last, const char* (*NameOf)(TEnum),
                   TEnum& Value) {
  // The loop counts through the enum as int, so every value from First to Last is tried in order
  // and the first match wins. On no match, Value is left untouched.
  for (int E = First; E <= Last; ++E)
    if (Name == NameOf(static_cast<TEnum>(E))) {
      Value = static_cast<TEnum>(E);
      return true;
    }
  return false;
}

// ---- currency text -----------------------------------------------------------------------------------

std::string CurrencyText(Currency C) {
  // Scaled holds the amount times 10000, printed with exactly four decimals.
  const bool Negative = C.Scaled < 0;
  // The negation is done in uint64_t so the most negative Scaled becomes 2^63 without signed
  // overflow. Example: Scaled -123400 gives Abs 123400, printed as "-12.3400".
  const uint64_t Abs = Negative ? 0 - static_cast<uint64_t>(C.Scaled) : static_cast<uint64_t>(C.Scaled);
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%s%" PRIu64 ".%04" PRIu64, Negative ? "-" : "", Abs / 10000, Abs % 10000);
  return Buf;
}

// "-12.34", "7", "0.0001": an optional minus, digits, and up to four decimals.
bool TryCurrencyOfText(const std::string& S, Currency& C) {
  size_t I = 0;
  const bool Negative = !S.empty() && S[0] == '-';
  if (Negative) ++I;
  // A negative amount may reach 2^63, the magnitude of INT64_MIN; a positive one stops at 2^63 -
  // 1.
  const uint64_t Limit = Negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  uint64_t Scaled = 0;
  size_t Digits = 0;
  const auto Add = [&](char D) {
    // Checks Scaled * 10 + digit <= Limit without overflowing, by comparing against (Limit -
    // digit) / 10 before multiplying.
    if (Scaled > (Limit - static_cast<uint64_t>(D - '0')) / 10) return false;
    Scaled = Scaled * 10 + static_cast<uint64_t>(D - '0');
    return true;
  };
  // The integer part needs at least one digit, so "", "-" and ".5" are rejected.
  for (; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I, ++Digits)
    if (!Add(S[I])) return false;
  if (Digits == 0) return false;
  size_t Decimals = 0;
  // A fifth decimal is rejected rather than rounded. A dot with no digits after it ("7.") is
  // rejected too.
  if (I < S.size() && S[I] == '.') {
    for (++I; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I, ++Decimals)
      if (Decimals == 4 || !Add(S[I])) return false;
    if (Decimals == 0) return false;
  }
  // Any other trailing character rejects the whole text, such as a space, "+", an exponent or a
  // second dot.
  if (I != S.size()) return false;
  // Pads to four decimals by appending zeros, still under the overflow check. Example: "-12.34"
  // gives 1234, padded to 123400, stored as -123400. "0.0001" gives 1.
  for (; Decimals < 4; ++Decimals)
    if (!Add('0')) return false;
  // For 2^63, the unsigned negation followed by the signed cast yields INT64_MIN; the conversion
  // is modulo 2^64 in C++20.
  C.Scaled = Negative ? static_cast<int64_t>(0 - Scaled) : static_cast<int64_t>(Scaled);
  return true;
}

// ---- JSON shape checks -------------------------------------------------------------------------------

[[noreturn]] void ShapeError(const std::string& Where, const std::string& What) {
  CliFail(Where + ": " + What);
}

// Only rejects a non-object or a key outside Allowed. Missing members are left to the readers,
// which supply defaults.
void CheckMembers(const TJson& J, const std::string& Where, std::initializer_list<const char*> Allowed) {
  if (!J.is_object()) ShapeError(Where, "expected an object");
  for (const auto& Item : J.items()) {
    bool Known = false;
    for (const char* A : Allowed)
      Known = Known || Item.key() == A;
    if (!Known) ShapeError(Where, "unknown member \"" + Item.key() + "\"");
  }
}

bool TryInteger(const TJson& J, int64_t Lo, int64_t Hi, int64_t& V) {
  if (J.is_number_unsigned()) {
    const uint64_t U = J.get<uint64_t>();
    if (U > static_cast<uint64_t>(Hi)) return false;
    V = static_cast<int64_t>(U);
    return true;
  }
  if (!J.is_number_integer()) return false;
  V = J.get<int64_t>();
  return V >= Lo && V <= Hi;
}

// An absent key gives Default. A present key that is null, fractional or out of the 32-bit range
// is an error.
int32_t Int32Member(const TJson& J, const char* Key, const std::string& Where, int32_t Default) {
  if (!J.contains(Key)) return Default;
  int64_t V;
  if (!TryInteger(J[Key], INT32_MIN, INT32_MAX, V))
    ShapeError(Where + "." + Key, "expected a 32-bit integer");
  return static_cast<int32_t>(V);
}

// An absent key gives an empty text. A present null or non-string is an error.
UnicodeString TextMember(const TJson& J, const char* Key, const std::string& Where) {
  if (!J.contains(Key)) return {};
  if (!J[Key].is_string()) ShapeError(Where + "." + Key, "expected a string");
  return UnicodeOfJson(J[Key]);
}

// A missing key returns a static empty array, so callers iterate the same way either way. The
// returned reference is into J and lives as long as J.
const TJson& ArrayMember(const TJson& J, const char* Key, const std::string& Where) {
  static const TJson Empty = TJson::array();
  if (!J.contains(Key)) return Empty;
  if (!J[Key].is_array()) ShapeError(Where + "." + Key, "expected an array");
  return J[Key];
}

// ---- values ------------------------------------------------------------------------------------------

TJson ValueToJson(const TMemRecord& R, int32_t F, TMemFieldType Type) {
  // Null is checked before the type, so a null value of any field type prints as JSON null.
  if (R.GetNull(F)) return nullptr;
  switch (Type) {
  case mftInteger:
    return R.GetIntField(F);
  case mftInt64:
    return R.GetInt64Field(F);
  case mftAnsiString:
    // 8-bit text is widened to Unicode here. ValueOfJson narrows it back byte by byte with
    // UnicodeCharToAnsi.
    return JsonString(AnsiToUnicode(R.GetAnsiStringField(F)));
  case mftUnicodeString:
    return JsonString(R.GetUnicodeStringField(F));
  case mftSingle:
    return SingleToJson(R.GetSingleField(F));
  case mftDouble:
    return DoubleToJson(R.GetDoubleField(F));
  case mftCurrency:
    // Written as a string with four decimals, not a JSON number, so no double rounding touches the
    // value. TryCurrencyOfText reads exactly this form back.
    return CurrencyText(R.GetCurrencyField(F));
  case mftBoolean:
    return R.GetBoolField(F);
  case mftGUID:
    return JsonString(GUIDToString(R.GetGUIDField(F)));
  case mftWord:
    return R.GetWordField(F);
  case mftByte:
    return R.GetByteField(F);
  case mftNone:
    break;
  }
  // Reached for mftNone and for any Type outside the listed cases.
  CliFail(std::string("field type ") + MemFieldTypeName(Type) + " cannot be written to JSON");
}

TFieldValue ValueOfJson(const TJson& J, TMemFieldType Type, const std::string& Where) {
  // JSON null gives the monostate, index 0, for every field type. StoreValue then stores nothing
  // and the calculated event reports null.
  if (J.is_null()) return {};
  // Expect always throws through ShapeError, so no return after a failed check is ever reached.
  const auto Expect = [&Where](const char* What) { ShapeError(Where, std::string("expected ") + What); };
  int64_t I;
  switch (Type) {
  case mftInteger:
    if (!TryInteger(J, INT32_MIN, INT32_MAX, I)) Expect("a 32-bit integer or null");
    return static_cast<int32_t>(I);
  case mftInt64:
    if (!TryInteger(J, INT64_MIN, INT64_MAX, I)) Expect("a 64-bit integer or null");
    return I;
  case mftWord:
    if (!TryInteger(J, 0, UINT16_MAX, I)) Expect("an integer from 0 to 65535 or null");
    return static_cast<uint16_t>(I);
  case mftByte:
    if (!TryInteger(J, 0, UINT8_MAX, I)) Expect("an integer from 0 to 255 or null");
    return static_cast<uint8_t>(I);
  case mftAnsiString: {
    if (!J.is_string()) Expect("a string or null");
    AnsiString A;
    // Each UTF-16 code unit must map to one Windows-1252 byte. The first one that does not is
    // reported by its hex value.
    for (const char16_t C : UnicodeOfJson(J)) {
      uint8_t B;
      if (!UnicodeCharToAnsi(C, B)) {
        char Buf[16];
        std::snprintf(Buf, sizeof Buf, "U+%04X", static_cast<unsigned>(C));
        ShapeError(Where, std::string("character ") + Buf + " has no Windows-1252 byte");
      }
      A += static_cast<char>(B);
    }
    return A;
  }
  case mftUnicodeString:
    if (!J.is_string()) Expect("a string or null");
    return UnicodeOfJson(J);
  case mftSingle: {
    float F;
    if (!TryJsonToSingle(J, F))
      Expect("a number in the Single range, \"Infinity\", \"-Infinity\", \"NaN\", \"NaN:0x...\" or null");
    return F;
  }
  case mftDouble: {
    double D;
    if (!TryJsonToDouble(J, D))
      Expect("a number, \"Infinity\", \"-Infinity\", \"NaN\", \"NaN:0x...\" or null");
    return D;
  }
  case mftCurrency: {
    Currency C;
    // Only a JSON string is accepted, so a JSON number such as 12.34 is rejected even when it
    // would fit.
    if (!J.is_string() || !TryCurrencyOfText(J.get_ref<const std::string&>(), C))
      Expect("a currency text such as \"-12.3400\" (up to four decimals) or null");
    return C;
  }
  case mftBoolean:
    if (!J.is_boolean()) Expect("true, false or null");
    return J.get<bool>();
  case mftGUID: {
    TGUID G;
    if (!J.is_string() || !TryStringToGUID(UnicodeOfJson(J), G))
      Expect("a GUID \"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\" or null");
    return G;
  }
  case mftNone:
    break;
  }
  ShapeError(Where, "unsupported field type");
}

// Switches on index - 1, which equals the TMemFieldType ordinal. The std::get always matches,
// because ValueOfJson built the alternative from the same field type. Null (-1) stores nothing and
// leaves the field as AddRecord made it.
void StoreValue(TMemRecord& R, int32_t F, const TFieldValue& V) {
  switch (static_cast<int>(V.index()) - 1) {
  case -1:
    break;
  case mftInteger:
    R.SetIntField(F, std::get<int32_t>(V));
    break;
  case mftInt64:
    R.SetInt64Field(F, std::get<int64_t>(V));
    break;
  case mftAnsiString:
    R.SetAnsiStringField(F, std::get<AnsiString>(V));
    break;
  case mftUnicodeString:
    R.SetUnicodeStringField(F, std::get<UnicodeString>(V));
    break;
  case mftSingle:
    R.SetSingleField(F, std::get<float>(V));
    break;
  case mftDouble:
    R.SetDoubleField(F, std::get<double>(V));
    break;
  case mftCurrency:
    R.SetCurrencyField(F, std::get<Currency>(V));
    break;
  case mftBoolean:
    R.SetBoolField(F, std::get<bool>(V));
    break;
  case mftGUID:
    R.SetGUIDField(F, std::get<TGUID>(V));
    break;
  case mftWord:
    R.SetWordField(F, std::get<uint16_t>(V));
    break;
  case mftByte:
    R.SetByteField(F, std::get<uint8_t>(V));
    break;
  }
}

// ---- calculated fields -------------------------------------------------------------------------------

// The listed values of the calculated fields, by record; the fields' events read them, so the stream
// writer writes them as the dumped file had them.
struct TCalculatedValues {
  // Keyed by record pointer, with one value per field in field order, including the stored fields.
  // The pointers must stay valid for as long as the events can run.
  std::unordered_map<const TMemRecord*, std::vector<TFieldValue>> Rows;
};
using PCalculatedValues = std::shared_ptr<TCalculatedValues>;

// The event captures the shared_ptr, so the table lives as long as the data set keeps the event.
// at() throws std::out_of_range for a record or field not listed in Rows.
template <class T> TMemCalcFieldEvent<T> CalculatedEvent(PCalculatedValues Values) {
  return [Values](TMemRecord* Sender, int32_t Field, bool& IsNull, T& Value) {
    const TFieldValue& V = Values->Rows.at(Sender).at(static_cast<size_t>(Field));
    IsNull = V.index() == 0;
    Value = IsNull ? T{} : std::get<T>(V);
  };
}

// Routes each type to its typed AddCalc* method, with an event of the matching value type. It
// returns the new field's number.
int32_t AddCalculatedField(TMemDataSet& DS, TMemFieldType Type, UnicodeStringView Name,
                           const PCalculatedValues& V) {
  switch (Type) {
  case mftInteger:
    return DS.AddCalcIntegerField(Name, CalculatedEvent<int32_t>(V));
  case mftInt64:
    return DS.AddCalcInt64Field(Name, CalculatedEvent<int64_t>(V));
  case mftAnsiString:
    return DS.AddCalcAnsiStringField(Name, CalculatedEvent<AnsiString>(V));
  case mftUnicodeString:
    return DS.AddCalcUnicodeStringField(Name, CalculatedEvent<UnicodeString>(V));
  case mftSingle:
    return DS.AddCalcSingleField(Name, CalculatedEvent<float>(V));
  case mftDouble:
    return DS.AddCalcDoubleField(Name, CalculatedEvent<double>(V));
  case mftCurrency:
    return DS.AddCalcCurrencyField(Name, CalculatedEvent<Currency>(V));
  case mftBoolean:
    return DS.AddCalcBooleanField(Name, CalculatedEvent<bool>(V));
  case mftGUID:
    return DS.AddCalcGUIDField(Name, CalculatedEvent<TGUID>(V));
  case mftWord:
    return DS.AddCalcWordField(Name, CalculatedEvent<uint16_t>(V));
  case mftByte:
    return DS.AddCalcByteField(Name, CalculatedEvent<uint8_t>(V));
  case mftNone:
    break;
  }
  CliFail("unsupported field type");
}

} // namespace

// ---- dump --------------------------------------------------------------------------------------------

TJson DataSetToJson(const TMemDataSet& DS, std::span<const uint8_t> FieldFlags) {
  TJson Out = TJson::object();
  Out["name"] = JsonString(DS.GetName());
  Out["tag"] = DS.GetTag();
  Out["timestamp"] = DoubleToJson(DS.GetTimestamp());

  const int32_t F = DS.GetFieldCount();
  TJson Fields = TJson::array();
  for (int32_t I = 0; I < F; ++I) {
    // Flags come from the stream's bits while the span covers this field, otherwise from the data
    // set, which lacks mffCalculated. An empty span therefore uses the data set's flags for every
    // field.
    const TMemFieldFlags Flags = I < static_cast<int32_t>(FieldFlags.size())
                                     ? TMemFieldFlags::FromBits(FieldFlags[static_cast<size_t>(I)])
                                     : DS.GetFieldFlags(I);
    TJson Names = TJson::array();
    // Flag names are listed in enum order, so the list always reads mffNullable first up to
    // mffCollateNatural.
    for (int Flag = mffNullable; Flag <= mffCollateNatural; ++Flag)
      if (Flags.Contains(static_cast<TMemFieldFlag>(Flag)))
        Names.push_back(MemFieldFlagName(static_cast<TMemFieldFlag>(Flag)));
    TJson Field = TJson::object();
    Field["name"] = JsonString(DS.GetFieldName(I));
    Field["type"] = MemFieldTypeName(DS.GetFieldType(I));
    Field["flags"] = std::move(Names);
    Field["tag"] = DS.GetFieldTag(I);
    Fields.push_back(std::move(Field));
  }
  Out["fields"] = std::move(Fields);

  TJson Indexes = TJson::array();
  for (int32_t I = 0; I < DS.GetIndexCount(); ++I) {
    TJson Index = TJson::object();
    Index["name"] = JsonString(DS.GetIndexName(I));
    Index["kind"] = MemIndexTypeName(DS.GetIndexType(I));
    Index["field"] = DS.GetIndexField(I);
    Indexes.push_back(std::move(Index));
  }
  Out["indexes"] = std::move(Indexes);

  TJson Records = TJson::array();
  // Records follow the data set's First/Next order. Each becomes an array of F values in field
  // order, which is what DataSetFromJson expects.
  for (const TMemRecord* R = DS.First(); R; R = R->Next()) {
    TJson Values = TJson::array();
    for (int32_t I = 0; I < F; ++I)
      Values.push_back(ValueToJson(*R, I, DS.GetFieldType(I)));
    Records.push_back(std::move(Values));
  }
  Out["records"] = std::move(Records);
  return Out;
}

// ---- build -------------------------------------------------------------------------------------------

IMemDataSet DataSetFromJson(const TJson& J) {
  CheckMembers(J, "data set", {"name", "tag", "timestamp", "fields", "indexes", "records"});
  double Timestamp = 0;
  // An absent timestamp defaults to 0. A present one must be accepted by TryJsonToDouble.
  if (J.contains("timestamp") && !TryJsonToDouble(J["timestamp"], Timestamp))
    ShapeError("timestamp", "expected a number");
  IMemDataSet DS = CreateDataSet(TextMember(J, "name", "data set"), Timestamp);
  DS->SetTag(Int32Member(J, "tag", "data set", 0));

  // One table serves every calculated field. It is filled row by row in the record loop below,
  // after all fields exist.
  const auto Calculated = std::make_shared<TCalculatedValues>();
  std::vector<TMemFieldType> Types;
  std::vector<bool> IsCalculated;
  const TJson& Fields = ArrayMember(J, "fields", "data set");
  for (size_t I = 0; I < Fields.size(); ++I) {
    const std::string Where = "fields[" + std::to_string(I) + "]";
    const TJson& Field = Fields[I];
    CheckMembers(Field, Where, {"name", "type", "flags", "tag"});
    TMemFieldType Type;
    // The type is required and must name one of mftInteger to mftByte. mftNone is therefore
    // refused.
    if (!Field.contains("type") || !Field["type"].is_string() ||
        !TryEnumOfName(Field["type"].get<std::string>(), mftInteger, mftByte, MemFieldTypeName, Type))
      ShapeError(Where + ".type", "expected one of the type names mftInteger to mftByte");
    TMemFieldFlags Flags;
    for (const TJson& Name : ArrayMember(Field, "flags", Where)) {
      TMemFieldFlag Flag;
      if (!Name.is_string() ||
          !TryEnumOfName(Name.get<std::string>(), mffNullable, mffCollateNatural, MemFieldFlagName, Flag))
        ShapeError(Where + ".flags",
                   "expected flag names mffNullable, mffCalculated, mffPrimaryKey, mffCollateNatural");
      Flags.Include(Flag);
    }
    const UnicodeString Name = TextMember(Field, "name", Where);
    int32_t Number;
    // A calculated field's values are not stored in the record. They come back through its event
    // from Calculated.
    if (Flags.Contains(mffCalculated)) {
      // The engine gives calculated fields exactly these flags; no other set can be written.
      if (Flags != CalculatedFieldFlags)
        ShapeError(Where + ".flags",
                   "a calculated field has exactly the flags mffNullable and mffCalculated");
      Number = AddCalculatedField(*DS, Type, Name, Calculated);
    } else {
      Number = DS->AddField(Type, Name, Flags);
    }
    // The tag is set on the number the engine returned. Types and IsCalculated are pushed in JSON
    // order, which the record loop uses as field positions.
    DS->SetFieldTag(Number, Int32Member(Field, "tag", Where, 0));
    Types.push_back(Type);
    IsCalculated.push_back(Flags.Contains(mffCalculated));
  }

  const TJson& Indexes = ArrayMember(J, "indexes", "data set");
  for (size_t I = 0; I < Indexes.size(); ++I) {
    const std::string Where = "indexes[" + std::to_string(I) + "]";
    const TJson& Index = Indexes[I];
    CheckMembers(Index, Where, {"name", "kind", "field"});
    TMemIndexType Kind;
    if (!Index.contains("kind") || !Index["kind"].is_string() ||
        !TryEnumOfName(Index["kind"].get<std::string>(), mitNone, mitOrderedNonUniqueStatic, MemIndexTypeName,
                       Kind))
      ShapeError(Where + ".kind", "expected one of the index kinds mitNone to mitOrderedNonUniqueStatic");
    // "field" is required here, unlike the other members.
    if (!Index.contains("field")) ShapeError(Where, "missing member \"field\"");
    // The engine checks the field number and the name, and its errors pass through unchanged.
    DS->AddIndex(TextMember(Index, "name", Where), Int32Member(Index, "field", Where, -1), Kind);
  }

  const TJson& Records = ArrayMember(J, "records", "data set");
  for (size_t R = 0; R < Records.size(); ++R) {
    const std::string Where = "records[" + std::to_string(R) + "]";
    const TJson& Values = Records[R];
    // Every record must give exactly one value per declared field, even for calculated fields.
    if (!Values.is_array() || Values.size() != Types.size())
      ShapeError(Where, "expected an array of " + std::to_string(Types.size()) + " values, one per field");
    // All values are converted first, so a bad value raises before the data set gains a
    // half-filled record.
    std::vector<TFieldValue> Row(Types.size());
    for (size_t F = 0; F < Types.size(); ++F)
      Row[F] = ValueOfJson(Values[F], Types[F], Where + "[" + std::to_string(F) + "]");
    TMemRecord* Rec = DS->AddRecord();
    // Calculated fields are skipped here; their values reach the stream only through the events.
    for (size_t F = 0; F < Types.size(); ++F)
      if (!IsCalculated[F]) StoreValue(*Rec, static_cast<int32_t>(F), Row[F]);
    // Stored after AddRecord, so the key is the record's final address, which the events receive
    // as Sender.
    Calculated->Rows.emplace(Rec, std::move(Row));
  }
  return DS;
}
