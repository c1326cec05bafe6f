// Errors of the data-set engine: the exception class and one raising helper per message, so every
// text is built in one place and reads exactly the same wherever the situation is detected.
#pragma once

#include "base/Exceptions.h"
#include "dataset/MemTypes.h"

// The streamer header derives EDataSetIOException from this class, so a handler for
// EDatasetException also catches the load and save errors of DataSetIO.
TT_DECLARE_EXCEPTION(EDatasetException, Exception);

// Fixed texts.
inline constexpr const char* SDataSetError = "Error.";
// Each fixed text is meant for RaiseDatasetError, which throws it word for word.
inline constexpr const char* SInvalidFieldIndexType = "Invalid field/index type.";
inline constexpr const char* SValueOutOfRange = "Value out of range.";
inline constexpr const char* SInvalidMetaData = "Invalid metadata.";
inline constexpr const char* SNoRecord = "No record.";
inline constexpr const char* SUnsupportedOption = "An unsupported option was requested.";
inline constexpr const char* STooManyValues =
    "Too many values (must be equal or less than number of fields).";
inline constexpr const char* SUnsupportedArrayElement = "Unsupported array element type.";
inline constexpr const char* SFindByBufferNotSupported = "FindByBuffer not supported.";
inline constexpr const char* SNotSupported = "Not supported";
inline constexpr const char* SNotImplementedYet = "Not implemented yet";

// Raises EDatasetException with a fixed text.
[[noreturn]] void RaiseDatasetError(const char* Text);

// The texts naming a data set (DataSetName), fields and indexes. Field and index numbers are printed as
// given, field and index names as they are (possibly empty).
[[noreturn]] void RaiseFieldIndexOutOfRange(UnicodeStringView DataSetName, int32_t Field);
// This works like RaiseFieldIndexOutOfRange, but the number goes into an "Index" bracket.
[[noreturn]] void RaiseIndexIndexOutOfRange(UnicodeStringView DataSetName, int32_t Index);
[[noreturn]] void RaiseFieldNotFound(UnicodeStringView DataSetName, UnicodeStringView FieldName);
// FieldType is the field's declared type. AccessedAs is the type the caller tried to use it as.
// Both are shown by type name.
[[noreturn]] void RaiseInvalidFieldType(UnicodeStringView DataSetName, int32_t Field,
                                        UnicodeStringView FieldName, TMemAnyType FieldType,
                                        TMemAnyType AccessedAs);
[[noreturn]] void RaiseCalculatedFieldSet(UnicodeStringView DataSetName, int32_t Field,
                                          UnicodeStringView FieldName);
[[noreturn]] void RaiseCalculatedFieldIndex(UnicodeStringView DataSetName, int32_t Field,
                                            UnicodeStringView FieldName);
// ValueText must already be formatted text, because the helper only quotes it.
[[noreturn]] void RaiseDuplicateValue(UnicodeStringView DataSetName, int32_t Field,
                                      UnicodeStringView FieldName, int32_t Index, UnicodeStringView IndexName,
                                      UnicodeStringView ValueText);
[[noreturn]] void RaiseDuplicateFieldName(UnicodeStringView DataSetName, int32_t Field,
                                          UnicodeStringView FieldName);
// Only the data set name is taken, since the refused change is not tied to one field or index.
[[noreturn]] void RaiseMetaDataChange(UnicodeStringView DataSetName);
[[noreturn]] void RaiseInvalidFieldFlags(UnicodeStringView DataSetName, int32_t Field,
                                         UnicodeStringView FieldName);
[[noreturn]] void RaiseNoCalcEvent(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName,
                                   TMemAnyType FieldType);
// The index is named but not numbered here, while the field carries both its number and its name.
[[noreturn]] void RaiseInvalidIndexType(UnicodeStringView DataSetName, UnicodeStringView IndexName,
                                        TMemIndexType IndexType, int32_t Field, UnicodeStringView FieldName);
[[noreturn]] void RaiseByManyCount(UnicodeStringView DataSetName, int32_t Expected, int32_t Given);
[[noreturn]] void RaiseNoIndexField(UnicodeStringView DataSetName, UnicodeStringView IndexName);
[[noreturn]] void RaiseNoLookupSource(UnicodeStringView DataSetName, int32_t Field,
                                      UnicodeStringView FieldName);
[[noreturn]] void RaiseUnsupportedFieldType(UnicodeStringView DataSetName, int32_t Field,
                                            UnicodeStringView FieldName);
// The two overloads differ only in the trailing number bracket.
[[noreturn]] void RaiseUnknownDatatype(UnicodeStringView TypeWord);
[[noreturn]] void RaiseUnknownDatatype(UnicodeStringView TypeWord, int32_t Hash);
