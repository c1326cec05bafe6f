// The scale's currency table: the "Denominations" data set whose records are TDenom7391, the 20-byte
// denomination and package records of the scale's memory, and the conversions between records, data
// sets, the 32 KiB device image, ".bin" weight-table files and ".mds" data-set files.
#pragma once

#include "base/DateTime.h"
#include "base/Set.h"
#include "base/Text.h"
#include "dataset/MemDataSet.h"
#include "dataset/MemRecord.h"
#include "platform/Streams.h"
#include "scale/MS7391MemoryMap.h"

#include <cstdint>
#include <span>

// One 20-byte record of the table image, in device order.
using TDenom7391Bytes = std::span<const uint8_t, DenomRecordSize>;
using TDenom7391Buffer = std::span<uint8_t, DenomRecordSize>;

// Classification of a raw record by its first byte read as a signed byte.
enum TDenom7391Type : uint8_t { dtNotValid, dtValidRegular, dtValidContainerCoin, dtValidContainerNote };

enum TDenom7391BinFormatFlag : uint8_t { dbfWithTimestamp = 0 };
using TDenom7391BinFormat = TSet<TDenom7391BinFormatFlag>;

// Package kinds: 247 to 252 belong to coins, 253 to 255 to notes.
inline constexpr uint8_t FirstPackageKind = 247;
inline constexpr uint8_t LastPackageKind = 255;
inline constexpr int PackageKindCount = LastPackageKind - FirstPackageKind + 1;

// Stored fields of the schema, by number.
enum TDenom7391Field : int32_t {
  dfKey = 0,
  dfWeightRef1,
  dfSDRef1,
  dfWeightCal1,
  dfSDCal1,
  dfWeightRef2,
  dfSDRef2,
  dfWeightCal2,
  dfSDCal2,
  dfRidudValue,
};

inline constexpr const char16_t* Denom7391Schema =
    u"Key:int*WeightRef1:dbl;SDRef1:dbl;WeightCal1:dbl;SDCal1:dbl;WeightRef2:dbl;SDRef2:dbl;WeightCal2:dbl;"
    u"SDCal2:dbl;RidudValue:dbl";
inline constexpr const char16_t* Denom7391DataSetName = u"Denominations";

class TDenom7391 : public TMemRecord {
  TT_MEM_RECORD_CLASS(TDenom7391, TMemRecord)

  // ---- class operations ----

  // A new, empty "Denominations" data set stamped with the current time.
  static IMemDataSet CreateDataset();

  // A data set read from the data-set stream format. Older files gain the second content slot of every
  // package kind; the package slots are then completed and normalised. A stream holding some other data
  // set is returned as it is (CheckDataset refuses it). Errors of the stream reader pass through.
  static IMemDataSet LoadFromStream(TStream* S);
  static IMemDataSet LoadFromBytes(std::span<const uint8_t> B);
  // The file is opened for reading with writing by others denied.
  static IMemDataSet LoadFromFile(const UnicodeString& Filename);

  // Parses a device image or a ".bin" weight-table file: 20-byte records, then with dbfWithTimestamp an
  // optional tail of 8 bytes (BCD date and time) or 16 bytes (an 8-character name, then the date).
  // Result is none, and the call false, when the bytes are not a valid table. Src must not be null.
  static bool LoadFromBin(const uint8_t* Src, int32_t Len, IMemDataSet& Result, TDenom7391BinFormat Format);
  static IMemDataSet LoadFromBin(std::span<const uint8_t> Src, TDenom7391BinFormat Format);
  // A weight-table file (".bin"): its first 32,768 bytes parsed with the date tail allowed. None when
  // the file is empty or holds no valid table; errors of opening the file pass through.
  static IMemDataSet LoadFromBinFile(const UnicodeString& Filename);

  // True when DS is a denomination data set (record class and fields); then adds the calculated field
  // "Active" when missing and sets every record's SelectedActive from its Active key bit.
  static bool CheckDataset(const IMemDataSet& DS);
  // Normalises the package slots of every record with a reference weight.
  static void CorrectPackages(const IMemDataSet& DS);

  // Key and classification of a raw record.
  static int32_t GetKey(TDenom7391Bytes Src);
  static TDenom7391Type GetDenomType(TDenom7391Bytes Src);
  // Stores a raw package record into its parent denomination of Denoms; false when there is no parent,
  // the record is no package or a slot cannot be held.
  static bool UpdateParent(TDenom7391Bytes Src, const IMemDataSet& Denoms);

  // The 32,768-byte device image for the device code the scale status holds, or for DeviceCode; empty
  // when Denoms is none or the device has no table layout. Sorts Denoms in place. Records that do not
  // fit their area are cut, and the cut is reported on the debug output ("Buffer too large: ...").
  static TBytes ToBytes(const IMemDataSet& Denoms, TDateTime Timestamp);
  static TBytes ToBytes(const IMemDataSet& Denoms, TDateTime Timestamp, int32_t DeviceCode);
  // True when Item1 comes before Item2 in the device image (or ties with it): by type, currency,
  // multiplier and mantissa value.
  static bool SortDevice(const TMemRecord* Item1, const TMemRecord* Item2);

  // The record of DS with Key, through the Key index when DS has one.
  static TDenom7391* FindKey(TMemDataSet& DS, int32_t Key);
  // Whether DS has the record class and the stored and package fields of a denomination data set.
  static bool IsDenominationDataSet(const TMemDataSet& DS);

  // ---- record operations ----

  // Fills this record (just added to its data set) from a raw denomination record; false when the
  // record is not a valid denomination or its key is already in the data set.
  bool Parse(TDenom7391Bytes Src);
  // Fills Buffer with the denomination (ATyp 0) or with its package record of kind ATyp (247 to 255)
  // and says whether the bytes are valid.
  bool ToBlob(uint8_t ATyp, TDenom7391Buffer Buffer) const;
  // Currency, type name and value: "EUR Coin 0.5".
  UnicodeString GetDesc() const;
  // The rows the detail grid shows for version ID (1 or 2): the version itself and its package kinds.
  IMemDataSet GetDetailDataset(int32_t ID) const;

  // ---- properties ----

  int32_t Key() const { return GetIntField(dfKey); }
  void SetKey(int32_t Value) { SetIntField(dfKey, Value); }
  // (Key shr 24) xor 0x80.
  uint8_t Typ() const;
  void SetTyp(uint8_t Value);
  // Bit 23 of Key.
  bool Active() const;
  void SetActive(bool Value);
  // The three letters of bits 22-8 of Key.
  UnicodeString Currency() const;
  // Bits 7-0 of Key; raises "ItemSeq not for Typ" for coins, notes and package kinds from 248.
  uint8_t ItemSeq() const;
  // The value of the value code in bits 7-0, scaled for coins (0.1) and notes (10) and their packages.
  double DenomValue() const;
  // Writing the value is a programming error: it follows from the key.
  void SetDenomValue(double Value);

  double WeightRef1() const { return GetDoubleField(dfWeightRef1); }
  void SetWeightRef1(double Value) { SetDoubleField(dfWeightRef1, Value); }
  double SDRef1() const { return GetDoubleField(dfSDRef1); }
  void SetSDRef1(double Value) { SetDoubleField(dfSDRef1, Value); }
  double WeightCal1() const { return GetDoubleField(dfWeightCal1); }
  void SetWeightCal1(double Value) { SetDoubleField(dfWeightCal1, Value); }
  double SDCal1() const { return GetDoubleField(dfSDCal1); }
  void SetSDCal1(double Value) { SetDoubleField(dfSDCal1, Value); }
  double WeightRef2() const { return GetDoubleField(dfWeightRef2); }
  void SetWeightRef2(double Value) { SetDoubleField(dfWeightRef2, Value); }
  double SDRef2() const { return GetDoubleField(dfSDRef2); }
  void SetSDRef2(double Value) { SetDoubleField(dfSDRef2, Value); }
  double WeightCal2() const { return GetDoubleField(dfWeightCal2); }
  void SetWeightCal2(double Value) { SetDoubleField(dfWeightCal2, Value); }
  double SDCal2() const { return GetDoubleField(dfSDCal2); }
  void SetSDCal2(double Value) { SetDoubleField(dfSDCal2, Value); }
  double RidudValue() const { return GetDoubleField(dfRidudValue); }
  void SetRidudValue(double Value) { SetDoubleField(dfRidudValue, Value); }

  // The active state the user has chosen; the calculated field Active shows it.
  bool SelectedActive() const { return FNewActive; }
  void SetSelectedActive(bool Value) { FNewActive = Value; }

  // Package slots per kind (247 to 255; a lower kind is a programming error). A slot's content word
  // holds content + marker x 1000: setting one keeps the other. A content above 999 or a word above
  // 65535 cannot be held and raises ERangeError.
  uint16_t PackageContent1(uint8_t Kind) const;
  void SetPackageContent1(uint8_t Kind, uint16_t Value);
  uint16_t PackageSubText1(uint8_t Kind) const;
  void SetPackageSubText1(uint8_t Kind, uint16_t Value);
  double PackageWeight1(uint8_t Kind) const;
  void SetPackageWeight1(uint8_t Kind, double Value);
  double PackageSD1(uint8_t Kind) const;
  void SetPackageSD1(uint8_t Kind, double Value);
  uint16_t PackageContent2(uint8_t Kind) const;
  void SetPackageContent2(uint8_t Kind, uint16_t Value);
  uint16_t PackageSubText2(uint8_t Kind) const;
  void SetPackageSubText2(uint8_t Kind, uint16_t Value);
  double PackageWeight2(uint8_t Kind) const;
  void SetPackageWeight2(uint8_t Kind, double Value);
  double PackageSD2(uint8_t Kind) const;
  void SetPackageSD2(uint8_t Kind, double Value);

  // Names of the package fields of a kind: "CContent250", "CWeightRef250", ..., "CContent2250".
  static const UnicodeString& ContentFieldName(uint8_t Kind);
  static const UnicodeString& WeightRefFieldName(uint8_t Kind);
  static const UnicodeString& SDRefFieldName(uint8_t Kind);
  static const UnicodeString& WeightCalFieldName(uint8_t Kind);
  static const UnicodeString& SDCalFieldName(uint8_t Kind);
  static const UnicodeString& Content2FieldName(uint8_t Kind);

protected:
  TDenom7391() = default;

private:
  int32_t PackageField(const UnicodeString& (*Name)(uint8_t), uint8_t Kind) const;
  uint16_t SlotWord(int32_t Field) const;
  void SetSlotWord(int32_t Field, uint32_t Marker, uint32_t Content);
  // Typ, Currency, Value and Active of a data set read from a file, where they are stored fields.
  void StoreCalculatedValues();

  bool FNewActive = false;
};

// Where the image builder's debug lines go ("Buffer too large: ..."). By default they go to standard
// error when TABLETENDER_DEBUG is set; the program routes them to the message system's debug output.
using TDenom7391DebugOut = void (*)(UnicodeStringView Line);
void SetDenom7391DebugOut(TDenom7391DebugOut Sink);
