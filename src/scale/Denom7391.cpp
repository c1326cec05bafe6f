// The denomination record: the "Denominations" data set with its calculated and package fields, the
// key's packed identity, the package slot accessors, the 20-byte record parser and writer, the package
// normalisation and the detail rows. The image and file conversions are in Denom7391Image.cpp and
// Denom7391Files.cpp.
#include "scale/Denom7391.h"

#include "base/Exceptions.h"
#include "base/Format.h"
#include "base/FormatSettings.h"
#include "scale/EndianUtils.h"
#include "scale/MS7391Codes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using TKindNames = std::array<UnicodeString, PackageKindCount>;

// Builds one field name per package kind by appending the kind's decimal number to Prefix, so
// index 0 gets Prefix followed by FirstPackageKind and the last index gets Prefix followed by
// LastPackageKind.
TKindNames MakeKindNames(const char* Prefix) {
  TKindNames R;
  for (int I = 0; I < PackageKindCount; ++I)
    R[I] = U(Prefix) + IntToStr(FirstPackageKind + I);
  return R;
}

// The table is indexed by the kind's distance from FirstPackageKind; callers pass kinds from
// FirstPackageKind through LastPackageKind.
const UnicodeString& KindName(const TKindNames& Names, uint8_t Kind) {
  TT_ASSERT_MSG(Kind >= FirstPackageKind, "Package kind below 247");
  return Names[Kind - FirstPackageKind];
}

// Reads the two bytes at Offset high byte first; the wrapper converts to the native value on
// return, so Offset + 2 must lie within Src.
uint16_t GetBE16(TDenom7391Bytes Src, size_t Offset) {
  TBigEndian16 R;
  std::memcpy(R.Bytes, Src.data() + Offset, sizeof R.Bytes);
  return R;
}

// Same as GetBE16 for three bytes, giving a value below 2^24.
uint32_t GetBE24(TDenom7391Bytes Src, size_t Offset) {
  TBigEndian24 R;
  std::memcpy(R.Bytes, Src.data() + Offset, sizeof R.Bytes);
  return R;
}

// Writes Value high byte first at Offset and Offset + 1, the inverse of GetBE16.
void PutBE16(TDenom7391Buffer Dest, size_t Offset, uint16_t Value) {
  const TBigEndian16 R = TBigEndian16::From(Value);
  std::memcpy(Dest.data() + Offset, R.Bytes, sizeof R.Bytes);
}

// Key of the record whose first four bytes are Bytes.
int32_t KeyOfBytes(const uint8_t* Bytes) {
  // The four key bytes are read big-endian and the top bit is flipped, so a first byte of 0x02
  // becomes a key whose top byte is 0x82; Typ() flips it back and returns 0x02 again.
  TBigEndian32 R;
  std::memcpy(R.Bytes, Bytes, sizeof R.Bytes);
  return static_cast<int32_t>(R.Value() ^ 0x80000000u);
}

// True for an empty span, because all_of holds vacuously.
bool AllBytes(std::span<const uint8_t> Bytes, uint8_t Value) {
  return std::all_of(Bytes.begin(), Bytes.end(), [Value](uint8_t B) { return B == Value; });
}

bool IsCoinOrNote(uint8_t Typ) {
  return Typ == itCoin || Typ == itNote;
}

// A weight of at most 50 g and a deviation of at most 0.5 g fit the scale's 16-bit words; NaN fails.
bool WritePair(TDenom7391Buffer Dest, size_t Offset, double Weight, double SD) {
  // Written as a negated range test so that NaN, which fails every comparison, is refused. Worked:
  // 5.67 g and 0.012 g give words 5670 and 1200; the limits 50 g and 0.5 g both give 50000, below
  // 0xFFFF.
  if (!(Weight >= 0 && Weight <= 50 && SD >= 0 && SD <= 0.5)) return false;
  PutBE16(Dest, Offset, static_cast<uint16_t>(RoundHalfEven(Weight * 1000)));
  PutBE16(Dest, Offset + 2, static_cast<uint16_t>(RoundHalfEven(SD * 100000)));
  return true;
}

// Scale units to grams. The products (not quotients) are what tables read elsewhere hold, and the merge
// with the official list compares weights exactly.
double Grams(uint16_t Milligrams) {
  // Inverse of the writer's scaling: word 5670 gives 5.67 g.
  return Milligrams * 0.001;
}
double DeviationGrams(uint16_t Units) {
  // Word 1200 gives 0.012 g, the inverse of SD * 100000 in WritePair.
  return Units * 0.00001;
}

// False when the data set has no record class, so the static casts to TDenom7391 elsewhere are
// only made on records of that class.
bool IsDenomRecordClass(const TMemDataSet& DS) {
  return DS.GetRecordClass() && DS.GetRecordClass()->InheritsFrom(TDenom7391::StaticClass());
}

// Typ is null exactly when the key is null; otherwise it is the key's top byte with its top bit
// restored.
void CalcTyp(TMemRecord* Sender, int32_t, bool& IsNull, uint8_t& Value) {
  const auto* D = static_cast<TDenom7391*>(Sender);
  IsNull = D->GetNull(dfKey);
  Value = IsNull ? 0 : D->Typ();
}

// Only coins and notes have a currency; for other types the field is null and Value is left
// untouched.
void CalcCurrency(TMemRecord* Sender, int32_t, bool& IsNull, UnicodeString& Value) {
  const auto* D = static_cast<TDenom7391*>(Sender);
  IsNull = D->GetNull(dfKey) || !IsCoinOrNote(D->Typ());
  if (!IsNull) Value = D->Currency();
}

void CalcValue(TMemRecord* Sender, int32_t, bool& IsNull, double& Value) {
  const auto* D = static_cast<TDenom7391*>(Sender);
  IsNull = D->GetNull(dfKey) || !IsCoinOrNote(D->Typ());
  Value = IsNull ? 0 : D->DenomValue();
}

// Never null: it reflects the per-record selection that CheckDataset seeds from the key's active
// bit, not the key itself.
void CalcActive(TMemRecord* Sender, int32_t, bool& IsNull, bool& Value) {
  IsNull = false;
  Value = static_cast<TDenom7391*>(Sender)->SelectedActive();
}

} // namespace

// ---- data set ------------------------------------------------------------------------------------------

const UnicodeString& TDenom7391::ContentFieldName(uint8_t Kind) {
  // The name table is built once, on the first call, and lives for the program, so the returned
  // reference stays valid.
  static const TKindNames Names = MakeKindNames("CContent");
  return KindName(Names, Kind);
}
const UnicodeString& TDenom7391::WeightRefFieldName(uint8_t Kind) {
  static const TKindNames Names = MakeKindNames("CWeightRef");
  return KindName(Names, Kind);
}
const UnicodeString& TDenom7391::SDRefFieldName(uint8_t Kind) {
  static const TKindNames Names = MakeKindNames("CSDRef");
  return KindName(Names, Kind);
}
const UnicodeString& TDenom7391::WeightCalFieldName(uint8_t Kind) {
  static const TKindNames Names = MakeKindNames("CWeightCal");
  return KindName(Names, Kind);
}
const UnicodeString& TDenom7391::SDCalFieldName(uint8_t Kind) {
  static const TKindNames Names = MakeKindNames("CSDCal");
  return KindName(Names, Kind);
}
const UnicodeString& TDenom7391::Content2FieldName(uint8_t Kind) {
  static const TKindNames Names = MakeKindNames("CContent2");
  return KindName(Names, Kind);
}

// Stored schema fields first, then the calculated fields, then five fields per package kind, and
// finally every Content2 field; IsDenominationDataSet finds the package fields by name, so only
// the schema's leading fields depend on position.
IMemDataSet TDenom7391::CreateDataset() {
  IMemDataSet DS = CreateDataSet(Denom7391DataSetName, Denom7391Schema, StaticClass(), Now());
  DS->AddCalcByteField(u"Typ", CalcTyp);
  DS->AddCalcStringField(u"Currency", CalcCurrency);
  DS->AddCalcDoubleField(u"Value", CalcValue);
  DS->AddCalcBooleanField(u"Active", CalcActive);
  for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
    const auto Kind = static_cast<uint8_t>(K);
    DS->AddField(mftWord, ContentFieldName(Kind));
    DS->AddField(mftDouble, WeightRefFieldName(Kind));
    DS->AddField(mftDouble, SDRefFieldName(Kind));
    DS->AddField(mftDouble, WeightCalFieldName(Kind));
    DS->AddField(mftDouble, SDCalFieldName(Kind));
  }
  for (int K = FirstPackageKind; K <= LastPackageKind; ++K)
    DS->AddField(mftWord, Content2FieldName(static_cast<uint8_t>(K)));
  return DS;
}

// The first ten fields must match this list by position, name and type and must be stored, not
// calculated; every package field must exist by name with its type and be stored as well.
bool TDenom7391::IsDenominationDataSet(const TMemDataSet& DS) {
  if (!IsDenomRecordClass(DS)) return false;
  static const struct {
    const char16_t* Name;
    TMemFieldType Type;
  } Stored[] = {{u"Key", mftInteger},       {u"WeightRef1", mftDouble}, {u"SDRef1", mftDouble},
                {u"WeightCal1", mftDouble}, {u"SDCal1", mftDouble},     {u"WeightRef2", mftDouble},
                {u"SDRef2", mftDouble},     {u"WeightCal2", mftDouble}, {u"SDCal2", mftDouble},
                {u"RidudValue", mftDouble}};
  if (DS.GetFieldCount() < static_cast<int32_t>(std::size(Stored))) return false;
  for (int32_t F = 0; F < static_cast<int32_t>(std::size(Stored)); ++F)
    if (DS.GetFieldName(F) != Stored[F].Name || DS.GetFieldType(F) != Stored[F].Type ||
        DS.GetFieldFlags(F).Contains(mffCalculated))
      return false;
  const auto Has = [&DS](const UnicodeString& Name, TMemFieldType Type) {
    const int32_t F = DS.GetFieldIndex(Name);
    return F >= 0 && DS.GetFieldType(F) == Type && !DS.GetFieldFlags(F).Contains(mffCalculated);
  };
  for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
    const auto Kind = static_cast<uint8_t>(K);
    if (!Has(ContentFieldName(Kind), mftWord) || !Has(WeightRefFieldName(Kind), mftDouble) ||
        !Has(SDRefFieldName(Kind), mftDouble) || !Has(WeightCalFieldName(Kind), mftDouble) ||
        !Has(SDCalFieldName(Kind), mftDouble) || !Has(Content2FieldName(Kind), mftWord))
      return false;
  }
  return true;
}

// Returns false on a null or foreign data set without changing it; otherwise it adds a calculated
// Active field when absent and copies each record's key bit into its selection.
bool TDenom7391::CheckDataset(const IMemDataSet& DS) {
  if (!DS || !IsDenominationDataSet(*DS)) return false;
  if (DS->GetFieldIndex(u"Active") < 0) DS->AddCalcBooleanField(u"Active", CalcActive);
  for (TMemRecord* R : DS->All()) {
    auto* D = static_cast<TDenom7391*>(R);
    D->SetSelectedActive(D->Active());
  }
  return true;
}

// Uses an integer index on the key field when one exists; otherwise it scans in record order,
// skips null keys and returns the first match, or nullptr when none matches.
TDenom7391* TDenom7391::FindKey(TMemDataSet& DS, int32_t Key) {
  TT_ASSERT(IsDenomRecordClass(DS));
  const int32_t Index = DS.GetIndexByField(dfKey);
  if (Index >= 0 && DS.GetIndexFieldType(Index) == mftInteger)
    return static_cast<TDenom7391*>(DS.ByInteger(Index, Key));
  for (TMemRecord* R = DS.First(); R; R = R->Next())
    if (!R->GetNull(dfKey) && R->GetIntField(dfKey) == Key) return static_cast<TDenom7391*>(R);
  return nullptr;
}

// ---- key and properties --------------------------------------------------------------------------------

int32_t TDenom7391::GetKey(TDenom7391Bytes Src) {
  return KeyOfBytes(Src.data());
}

// Byte 0 is read as signed: 1 to 6 are regular, -9 to -4 (0xF7 to 0xFC) container coins, -3 to -1
// container notes, and anything else, zero included, is not valid.
TDenom7391Type TDenom7391::GetDenomType(TDenom7391Bytes Src) {
  const auto T = static_cast<int8_t>(Src[0]);
  if (T >= 1 && T <= 6) return dtValidRegular;
  if (T >= -9 && T <= -4) return dtValidContainerCoin;
  if (T >= -3 && T <= -1) return dtValidContainerNote;
  return dtNotValid;
}

// Undoes the top-bit flip of KeyOfBytes, giving back the record's first byte.
uint8_t TDenom7391::Typ() const {
  return static_cast<uint8_t>((static_cast<uint32_t>(Key()) >> 24) ^ 0x80);
}

// Keeps the low 24 bits and stores Value with its top bit flipped, matching Typ().
void TDenom7391::SetTyp(uint8_t Value) {
  SetKey(static_cast<int32_t>((static_cast<uint32_t>(Key()) & 0x00FFFFFFu) | (uint32_t(Value ^ 0x80) << 24)));
}

// Bit 23 of the key, which is the top bit of record byte 1.
bool TDenom7391::Active() const {
  return (static_cast<uint32_t>(Key()) & 0x00800000u) != 0;
}

void TDenom7391::SetActive(bool Value) {
  const uint32_t K = static_cast<uint32_t>(Key());
  SetKey(static_cast<int32_t>(Value ? K | 0x00800000u : K & ~0x00800000u));
}

// Bits 8 to 22, the low seven bits of byte 1 and all of byte 2, so the active bit and the currency
// share byte 1.
UnicodeString TDenom7391::Currency() const {
  return DecodeCurrencyCode(static_cast<uint16_t>((static_cast<uint32_t>(Key()) >> 8) & 0x7FFF));
}

// Raises for coins, notes and types from itTillcup up; only the other types carry a sequence
// number in the low byte.
uint8_t TDenom7391::ItemSeq() const {
  const uint8_t T = Typ();
  if (IsCoinOrNote(T) || T >= itTillcup) throw Exception(std::string_view("ItemSeq not for Typ"));
  return static_cast<uint8_t>(Key() & 0xFF);
}

// The low byte is a value code; coins and types itCup to itAutobag scale the raw value by 0.1,
// notes and types from itBundle by 10. With a raw value of 5, a coin gives 0.5 and a note 50.
double TDenom7391::DenomValue() const {
  const double Raw = ValueCodeToRaw(static_cast<uint8_t>(Key() & 0xFF));
  const uint8_t T = Typ();
  if (T == itCoin || (T >= itCup && T <= itAutobag)) return Raw * 0.1;
  if (T == itNote || T >= itBundle) return Raw * 10;
  return Raw;
}

// The value comes from the key alone, so a write only asserts and stores nothing.
void TDenom7391::SetDenomValue(double) {
  TT_ASSERT_MSG(false, "DenomValue is read-only");
}

// ---- package slots -------------------------------------------------------------------------------------

int32_t TDenom7391::PackageField(const UnicodeString& (*Name)(uint8_t), uint8_t Kind) const {
  // Raises when the data set lacks the kind's field.
  return Dataset()->GetFieldIndexRaise(Name(Kind));
}

uint16_t TDenom7391::SlotWord(int32_t Field) const {
  return GetWordField(Field);
}

void TDenom7391::SetSlotWord(int32_t Field, uint32_t Marker, uint32_t Content) {
  // The word keeps the marker in its thousands; anything larger would come back as another marker.
  if (Content > 999 || Marker * 1000 + Content > 0xFFFF)
    throw ERangeError(Format("Package slot cannot hold content %d with marker %d", {Content, Marker}));
  // Worked: marker 2 and content 50 give the word 2050, which PackageSubText reads as 2050 / 1000
  // = 2 and PackageContent as 2050 % 1000 = 50.
  SetWordField(Field, static_cast<uint16_t>(Marker * 1000 + Content));
}

// Slot 1 pairs the Content word with the WeightRef and SDRef fields; slot 2 pairs Content2 with
// WeightCal and SDCal.
uint16_t TDenom7391::PackageContent1(uint8_t Kind) const {
  return SlotWord(PackageField(&ContentFieldName, Kind)) % 1000;
}
void TDenom7391::SetPackageContent1(uint8_t Kind, uint16_t Value) {
  const int32_t F = PackageField(&ContentFieldName, Kind);
  // Keeps the slot's marker and replaces only its content digits.
  SetSlotWord(F, SlotWord(F) / 1000, Value);
}
uint16_t TDenom7391::PackageSubText1(uint8_t Kind) const {
  return SlotWord(PackageField(&ContentFieldName, Kind)) / 1000;
}
void TDenom7391::SetPackageSubText1(uint8_t Kind, uint16_t Value) {
  const int32_t F = PackageField(&ContentFieldName, Kind);
  // Keeps the content digits and replaces only the marker.
  SetSlotWord(F, Value, SlotWord(F) % 1000);
}
double TDenom7391::PackageWeight1(uint8_t Kind) const {
  return GetDoubleField(PackageField(&WeightRefFieldName, Kind));
}
void TDenom7391::SetPackageWeight1(uint8_t Kind, double Value) {
  SetDoubleField(PackageField(&WeightRefFieldName, Kind), Value);
}
double TDenom7391::PackageSD1(uint8_t Kind) const {
  return GetDoubleField(PackageField(&SDRefFieldName, Kind));
}
void TDenom7391::SetPackageSD1(uint8_t Kind, double Value) {
  SetDoubleField(PackageField(&SDRefFieldName, Kind), Value);
}
uint16_t TDenom7391::PackageContent2(uint8_t Kind) const {
  return SlotWord(PackageField(&Content2FieldName, Kind)) % 1000;
}
void TDenom7391::SetPackageContent2(uint8_t Kind, uint16_t Value) {
  const int32_t F = PackageField(&Content2FieldName, Kind);
  SetSlotWord(F, SlotWord(F) / 1000, Value);
}
uint16_t TDenom7391::PackageSubText2(uint8_t Kind) const {
  return SlotWord(PackageField(&Content2FieldName, Kind)) / 1000;
}
void TDenom7391::SetPackageSubText2(uint8_t Kind, uint16_t Value) {
  const int32_t F = PackageField(&Content2FieldName, Kind);
  SetSlotWord(F, Value, SlotWord(F) % 1000);
}
double TDenom7391::PackageWeight2(uint8_t Kind) const {
  return GetDoubleField(PackageField(&WeightCalFieldName, Kind));
}
void TDenom7391::SetPackageWeight2(uint8_t Kind, double Value) {
  SetDoubleField(PackageField(&WeightCalFieldName, Kind), Value);
}
double TDenom7391::PackageSD2(uint8_t Kind) const {
  return GetDoubleField(PackageField(&SDCalFieldName, Kind));
}
void TDenom7391::SetPackageSD2(uint8_t Kind, double Value) {
  SetDoubleField(PackageField(&SDCalFieldName, Kind), Value);
}

// ---- raw records ---------------------------------------------------------------------------------------

bool TDenom7391::Parse(TDenom7391Bytes Src) {
  // The key is cleared first, so a record refused at the first checks is left with a null key and
  // null calculated fields.
  SetNull(dfKey, true);
  const auto KeyBytes = Src.first<4>();
  if (AllBytes(KeyBytes, 0x00) || AllBytes(KeyBytes, 0xFF)) return false;
  const int32_t NewKey = GetKey(Src);
  // A key already present in the data set is refused, so keys stay unique.
  if (FindKey(*Dataset(), NewKey)) return false;
  SetKey(NewKey);
  FNewActive = Active();
  const uint8_t T = Src[0];
  // The key is already set here, so a record refused for its type keeps that key while Parse
  // reports false.
  if (T < 1 || T > 6) return false;
  const auto FirstPair = Src.subspan<4, 4>();
  // A first weight pair of all zeros or all 0xFF marks an empty entry.
  if (AllBytes(FirstPair, 0x00) || AllBytes(FirstPair, 0xFF)) return false;
  SetWeightRef1(Grams(GetBE16(Src, 4)));
  SetSDRef1(DeviationGrams(GetBE16(Src, 6)));
  SetWeightCal1(Grams(GetBE16(Src, 8)));
  SetSDCal1(DeviationGrams(GetBE16(Src, 10)));
  if (IsCoinOrNote(T)) {
    SetWeightRef2(Grams(GetBE16(Src, 12)));
    SetSDRef2(DeviationGrams(GetBE16(Src, 14)));
    SetWeightCal2(Grams(GetBE16(Src, 16)));
    SetSDCal2(DeviationGrams(GetBE16(Src, 18)));
  } else {
    // Kept as tables have always been read: byte 15 is added unscaled, not taken as the low byte of one
    // four-byte number in hundredths.
    SetRidudValue(GetBE24(Src, 12) * 0.01 * 256 + Src[15]);
  }
  // Called last, so the stored copies reflect the key and type just parsed.
  StoreCalculatedValues();
  return true;
}

void TDenom7391::StoreCalculatedValues() {
  TMemDataSet& DS = *Dataset();
  // Gives the field's index only when it exists and is stored; a calculated field yields -1 and is
  // skipped.
  const auto StoredField = [&DS](const char16_t* Name) {
    const int32_t F = DS.GetFieldIndex(Name);
    return F >= 0 && !DS.GetFieldFlags(F).Contains(mffCalculated) ? F : -1;
  };
  const int32_t TypField = StoredField(u"Typ");
  // Without a stored Typ field nothing is copied, not even Currency, Value or Active.
  if (TypField < 0) return;
  const uint8_t T = Typ();
  SetByteFieldC(TypField, T);
  if (const int32_t F = StoredField(u"Currency"); F >= 0) {
    if (IsCoinOrNote(T))
      SetUnicodeStringFieldC(F, Currency());
    else
      SetNull(F, true);
  }
  if (const int32_t F = StoredField(u"Value"); F >= 0) {
    if (IsCoinOrNote(T))
      SetDoubleFieldC(F, DenomValue());
    else
      SetNull(F, true);
  }
  // Uses the active bit captured from the key in Parse, not the user's selection.
  if (const int32_t F = StoredField(u"Active"); F >= 0) SetBoolFieldC(F, FNewActive);
}

bool TDenom7391::UpdateParent(TDenom7391Bytes Src, const IMemDataSet& Denoms) {
  TT_ASSERT(Denoms);
  const uint8_t Kind = Src[0];
  // Only package kinds update a parent; ordinary types return false.
  if (Kind < FirstPackageKind) return false;
  const uint8_t ParentBytes[4] = {Kind <= itAutobag ? uint8_t(itCoin) : uint8_t(itNote), Src[1], Src[2],
                                  Src[3]};
  // The parent is the coin record for kinds up to itAutobag and the note record otherwise, with
  // the same bytes 1 to 3.
  TDenom7391* Parent = FindKey(*Denoms, KeyOfBytes(ParentBytes));
  if (!Parent) return false;
  const uint16_t Marker1 = GetBE16(Src, 12), Content1 = GetBE16(Src, 14);
  const uint16_t Marker2 = GetBE16(Src, 16), Content2 = GetBE16(Src, 18);
  // Checked before anything is stored, so a refused record leaves the parent as it was.
  const auto SlotFits = [](uint32_t Marker, uint32_t Content) {
    // A marker above 255 is refused because ToBlob writes it back as a single byte.
    return Marker <= 255 && Content <= 999 && Marker * 1000 + Content <= 0xFFFF;
  };
  if (!SlotFits(Marker1, Content1) || !SlotFits(Marker2, Content2)) return false;
  // Offsets 4 and 6 feed slot 1 and offsets 8 and 10 feed slot 2, the layout ToBlob writes.
  Parent->SetPackageWeight1(Kind, Grams(GetBE16(Src, 4)));
  Parent->SetPackageWeight2(Kind, Grams(GetBE16(Src, 8)));
  Parent->SetPackageSD1(Kind, DeviationGrams(GetBE16(Src, 6)));
  Parent->SetPackageSD2(Kind, DeviationGrams(GetBE16(Src, 10)));
  Parent->SetSlotWord(Parent->PackageField(&ContentFieldName, Kind), Marker1, Content1);
  Parent->SetSlotWord(Parent->PackageField(&Content2FieldName, Kind), Marker2, Content2);
  return true;
}

bool TDenom7391::ToBlob(uint8_t ATyp, TDenom7391Buffer Buffer) const {
  // ATyp 0 writes the denomination itself; any other ATyp must be a package kind.
  if (ATyp != 0 && ATyp < FirstPackageKind) return false;
  // The buffer is zeroed first, so bytes that are not written below stay zero.
  std::fill(Buffer.begin(), Buffer.end(), uint8_t(0));
  const uint8_t T = Typ();
  // Without a key, or with a type the scale does not list, the record would end the scale's table early.
  if (GetNull(dfKey) || T < 1 || T > 6) return false;
  const auto K = static_cast<uint32_t>(Key());
  // Byte 0 is the raw type or package kind; bytes 1 to 3 are the key's low 24 bits, which
  // KeyOfBytes reads back unchanged.
  Buffer[0] = ATyp == 0 ? T : ATyp;
  Buffer[1] = static_cast<uint8_t>(K >> 16);
  Buffer[2] = static_cast<uint8_t>(K >> 8);
  Buffer[3] = static_cast<uint8_t>(K);
  if (ATyp == 0) {
    bool Valid = WritePair(Buffer, 4, WeightRef1(), SDRef1());
    // The write comes before && Valid, so every pair is written even after one fails; the result
    // is false when any pair fails, with the failed pairs left zero.
    Valid = WritePair(Buffer, 8, WeightCal1(), SDCal1()) && Valid;
    if (IsCoinOrNote(T)) {
      Valid = WritePair(Buffer, 12, WeightRef2(), SDRef2()) && Valid;
      Valid = WritePair(Buffer, 16, WeightCal2(), SDCal2()) && Valid;
    }
    return Valid;
  }
  const uint16_t Content1 = PackageContent1(ATyp), Content2 = PackageContent2(ATyp);
  // A package with neither content, or with a weight pair out of range, yields an all-zero buffer
  // and false.
  if ((Content1 == 0 && Content2 == 0) || !WritePair(Buffer, 4, PackageWeight1(ATyp), PackageSD1(ATyp)) ||
      !WritePair(Buffer, 8, PackageWeight2(ATyp), PackageSD2(ATyp))) {
    std::fill(Buffer.begin(), Buffer.end(), uint8_t(0));
    return false;
  }
  // The marker goes into the low byte of the word at 12 (and at 16 for slot 2), which UpdateParent
  // reads back big-endian.
  Buffer[13] = static_cast<uint8_t>(PackageSubText1(ATyp));
  PutBE16(Buffer, 14, Content1);
  Buffer[17] = static_cast<uint8_t>(PackageSubText2(ATyp));
  PutBE16(Buffer, 18, Content2);
  return true;
}

// ---- ordering and normalisation ------------------------------------------------------------------------

namespace {

// Rank of each mantissa index, so that the low nibble orders 0.1, 0.125, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.8.
constexpr uint8_t MantissaRank[16] = {0, 1, 3, 5, 6, 7, 8, 10, 9, 4, 2, 11, 12, 13, 14, 15};

// The active bit is cleared so active and inactive records sort alike; the low nibble is replaced
// by its rank, and the higher bits are kept as they are.
uint32_t DeviceOrder(const TMemRecord* Item) {
  const uint32_t K = static_cast<uint32_t>(Item->GetIntField(dfKey)) & ~0x00800000u;
  return (K & ~0x0Fu) | MantissaRank[K & 0x0F];
}

} // namespace

// Compares the device order of the two records.
bool TDenom7391::SortDevice(const TMemRecord* Item1, const TMemRecord* Item2) {
  return DeviceOrder(Item1) <= DeviceOrder(Item2);
}

void TDenom7391::CorrectPackages(const IMemDataSet& DS) {
  if (!DS) return;
  TT_ASSERT(IsDenomRecordClass(*DS));
  for (TMemRecord* R : DS->All()) {
    auto* D = static_cast<TDenom7391*>(R);
    // Records without a positive first weight, NaN included, are left alone.
    if (!(D->WeightRef1() > 0)) continue;
    if (D->WeightRef2() <= 0) {
      // One version: slots meant for version 1 or 2 alone become the slot of the one version.
      for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
        const auto Kind = static_cast<uint8_t>(K);
        if (D->PackageSubText1(Kind) == 1 && D->PackageContent1(Kind) != 0) {
          D->SetSlotWord(D->PackageField(&ContentFieldName, Kind), 0, 0);
          D->SetPackageWeight1(Kind, 0);
          D->SetPackageSD1(Kind, 0);
        }
      }
      for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
        const auto Kind = static_cast<uint8_t>(K);
        if (D->PackageSubText2(Kind) == 2 && D->PackageContent2(Kind) != 0) {
          // Worked: a slot-2 word of 2040 becomes slot-1 content 40 with marker 0, its weights
          // move to slot 1, and slot 2 is zeroed.
          D->SetSlotWord(D->PackageField(&ContentFieldName, Kind), 0, D->PackageContent2(Kind));
          D->SetPackageWeight1(Kind, D->PackageWeight2(Kind));
          D->SetPackageSD1(Kind, D->PackageSD2(Kind));
          D->SetSlotWord(D->PackageField(&Content2FieldName, Kind), 0, 0);
          D->SetPackageWeight2(Kind, 0);
          D->SetPackageSD2(Kind, 0);
        }
      }
      for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
        const auto Kind = static_cast<uint8_t>(K);
        if (D->PackageSubText1(Kind) == 3 && D->PackageContent1(Kind) != 0) D->SetPackageSubText1(Kind, 0);
      }
    } else {
      // With two versions, a slot-1 entry holding content but no marker gets marker 1.
      for (int K = FirstPackageKind; K <= LastPackageKind; ++K) {
        const auto Kind = static_cast<uint8_t>(K);
        if (D->PackageSubText1(Kind) == 0 && D->PackageContent1(Kind) != 0) D->SetPackageSubText1(Kind, 1);
      }
    }
  }
}

// ---- texts and details ---------------------------------------------------------------------------------

UnicodeString TDenom7391::GetDesc() const {
  // Currency, type name and value joined by spaces.
  return Currency() + u" " + ItemTypeName(Typ()) + u" " + FloatToStr(DenomValue());
}

IMemDataSet TDenom7391::GetDetailDataset(int32_t ID) const {
  TT_ASSERT(ID == 1 || ID == 2);
  enum { fID, fDescription, fContent, fWeight, fSD };
  IMemDataSet DS =
      CreateDataSet(GetDesc(), u"ID:int#Description:str;Content:word;Weight:dbl;SD:dbl", nullptr, 0);
  const uint8_t T = Typ();
  // For types other than coin or note the data set stays empty.
  if (!IsCoinOrNote(T)) return DS;
  TMemRecord* Row = DS->AddRecord();
  Row->SetIntField(fID, ID);
  const bool Version1 = ID == 1;
  Row->SetUnicodeStringField(
      fDescription, GetDesc() + (Version1 ? (WeightRef2() > 0 ? u" Version 1" : u"") : u" Version 2"));
  const double Weight = Version1 ? WeightCal1() : WeightCal2();
  // The weight and deviation stay null unless the calibrated weight is positive.
  if (Weight > 0) {
    Row->SetDoubleField(fWeight, Weight);
    Row->SetDoubleField(fSD, Version1 ? SDCal1() : SDCal2());
  }
  // One row per package kind: roll and bag for coins, bundle, clip and sleeve for notes.
  static constexpr uint8_t CoinKinds[] = {itRoll, itBag}, NoteKinds[] = {itBundle, itClip, itSleeve};
  for (const uint8_t Kind :
       T == itCoin ? std::span<const uint8_t>(CoinKinds) : std::span<const uint8_t>(NoteKinds)) {
    Row = DS->AddRecord();
    Row->SetIntField(fID, Kind);
    Row->SetUnicodeStringField(fDescription, ItemTypeName(Kind));
    const uint16_t Content =
        Version1 || PackageSubText1(Kind) == 3 ? PackageContent1(Kind) : PackageContent2(Kind);
    if (Content != 0) Row->SetWordField(fContent, Content);
  }
  return DS;
}
