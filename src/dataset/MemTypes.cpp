// Names of the engine's enumerations as messages and the command line print them, and the storage
// width of each field type in a record block.
#include "dataset/MemTypes.h"

// Names is indexed by the enumeration's ordinal, so its order must follow TMemAnyType. Any value
// above mftNone prints as "mftNone". mftPointer has no entry of its own because it is mftInt64 or
// mftInteger.
const char* MemFieldTypeName(TMemAnyType T) {
  static const char* const Names[] = {"mftInteger", "mftInt64",  "mftAnsiString", "mftUnicodeString",
                                      "mftSingle",  "mftDouble", "mftCurrency",   "mftBoolean",
                                      "mftGUID",    "mftWord",   "mftByte",       "mftNone"};
  return T <= mftNone ? Names[T] : "mftNone";
}

// An out-of-range flag gives an empty string, not a flag name as the other two functions do.
const char* MemFieldFlagName(TMemFieldFlag F) {
  static const char* const Names[] = {"mffNullable", "mffCalculated", "mffPrimaryKey", "mffCollateNatural"};
  return F <= mffCollateNatural ? Names[F] : "";
}

const char* MemIndexTypeName(TMemIndexType T) {
  static const char* const Names[] = {"mitNone",
                                      "mitUnorderedUnique",
                                      "mitOrderedUnique",
                                      "mitOrderedNonUnique",
                                      "mitOrderedUniqueStatic",
                                      "mitOrderedNonUniqueStatic"};
  return T <= mitOrderedNonUniqueStatic ? Names[T] : "mitNone";
}

// String fields take the width of one payload pointer, and mftCurrency the width of its scaled
// int64_t. mftNone, and any value the switch does not list, take 0 bytes.
int32_t MemFieldStorageSize(TMemFieldType T) {
  switch (T) {
  case mftInteger:
    return sizeof(int32_t);
  case mftInt64:
    return sizeof(int64_t);
  case mftAnsiString:
    return sizeof(TMemAnsiStringRep*);
  case mftUnicodeString:
    return sizeof(TMemUnicodeStringRep*);
  case mftSingle:
    return sizeof(float);
  case mftDouble:
    return sizeof(double);
  case mftCurrency:
    return sizeof(int64_t);
  case mftBoolean:
    return sizeof(uint8_t);
  case mftGUID:
    return sizeof(TGUID);
  case mftWord:
    return sizeof(uint16_t);
  case mftByte:
    return sizeof(uint8_t);
  case mftNone:
    break;
  }
  return 0;
}
