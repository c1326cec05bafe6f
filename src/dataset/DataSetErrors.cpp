// Builds the data-set engine's error texts. Names are printed between the brackets and double quotes
// exactly as the messages show them; type names are the enumeration names.
#include "dataset/DataSetErrors.h"

#include "base/Format.h"

namespace {

// Every formatted helper below ends here, so each one throws EDatasetException carrying the
// finished text and never returns to its caller.
[[noreturn]] void Raise(UnicodeString Message) {
  throw EDatasetException(std::move(Message));
}

// Gives the printable name of a field type through MemFieldTypeName, converted with U into the
// unicode string that Format takes; the "FieldType" and "Accessed as" brackets both use it.
UnicodeString TypeName(TMemAnyType T) {
  return U(MemFieldTypeName(T));
}

} // namespace

// This takes one of the fixed S... texts and throws it as it is, without Format, so nothing in the
// text is treated as a format directive.
void RaiseDatasetError(const char* Text) {
  throw EDatasetException(std::string_view(Text));
}

// The number is printed as given, even if negative. For example, field 7 of data set "Orders"
// gives: Field index out of range. Dataset: ["Orders"], Field: [7].
void RaiseFieldIndexOutOfRange(UnicodeStringView DataSetName, int32_t Field) {
  Raise(Format("Field index out of range. Dataset: [\"%s\"], Field: [%d]", {DataSetName, Field}));
}

void RaiseIndexIndexOutOfRange(UnicodeStringView DataSetName, int32_t Index) {
  Raise(Format("Index index out of range. Dataset: [\"%s\"], Index: [%d]", {DataSetName, Index}));
}

void RaiseFieldNotFound(UnicodeStringView DataSetName, UnicodeStringView FieldName) {
  Raise(Format("Field not found. Dataset: [\"%s\"], Fieldname: [\"%s\"]", {DataSetName, FieldName}));
}

// The field is shown as its number and quoted name. Both types go through TypeName, so the reader
// sees the field's own type beside the type it was accessed as.
void RaiseInvalidFieldType(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName,
                           TMemAnyType FieldType, TMemAnyType AccessedAs) {
  Raise(Format(
      "Invalid field type. Dataset: [\"%s\"], Field: [%d,\"%s\"], FieldType: [\"%s\"], Accessed as: [\"%s\"]",
      {DataSetName, Field, FieldName, TypeName(FieldType), TypeName(AccessedAs)}));
}

void RaiseCalculatedFieldSet(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName) {
  Raise(Format("Cannot set value of a calculated field. Dataset: [\"%s\"], Field: [%d,\"%s\"]",
               {DataSetName, Field, FieldName}));
}

void RaiseCalculatedFieldIndex(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName) {
  Raise(Format("Indexes on calculated fields are not supported. Dataset: [\"%s\"], Field: [%d,\"%s\"]",
               {DataSetName, Field, FieldName}));
}

// ValueText arrives already printed by the caller and is quoted unchanged. Field and index each
// appear as number plus quoted name, so the message points at both sides of the clash.
void RaiseDuplicateValue(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName,
                         int32_t Index, UnicodeStringView IndexName, UnicodeStringView ValueText) {
  Raise(Format("Duplicate value in unique index. Dataset: [\"%s\"], Field: [%d,\"%s\"], Index: [%d,\"%s\"], "
               "Value: [\"%s\"]",
               {DataSetName, Field, FieldName, Index, IndexName, ValueText}));
}

void RaiseDuplicateFieldName(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName) {
  Raise(Format("Fieldname already in use. Dataset: [\"%s\"], Field: [%d,\"%s\"]",
               {DataSetName, Field, FieldName}));
}

// A single text covers every refused change to fields, indexes, record class or cloning while
// records exist; only the data set name is filled in.
void RaiseMetaDataChange(UnicodeStringView DataSetName) {
  Raise(Format("Cannot add fields, indexes, set record class or clone when dataset contains records. "
               "Dataset: [\"%s\"]",
               {DataSetName}));
}

void RaiseInvalidFieldFlags(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName) {
  Raise(Format("Invalid field flags. Dataset: [\"%s\"] Field: [%d,\"%s\"]", {DataSetName, Field, FieldName}));
}

void RaiseNoCalcEvent(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName,
                      TMemAnyType FieldType) {
  Raise(Format("No event specified for field. Dataset: [\"%s\"], Field: [%d,\"%s\"], FieldType: [\"%s\"]",
               {DataSetName, Field, FieldName, TypeName(FieldType)}));
}

// The index type is printed through MemIndexTypeName, just as field types go through TypeName. The
// field is the one whose type does not suit that index type.
void RaiseInvalidIndexType(UnicodeStringView DataSetName, UnicodeStringView IndexName,
                           TMemIndexType IndexType, int32_t Field, UnicodeStringView FieldName) {
  Raise(Format("Invalid index type for given field type. Dataset: [\"%s\"], Index: [\"%s\"], Type: [\"%s\"], "
               "Field: [%d,\"%s\"]",
               {DataSetName, IndexName, U(MemIndexTypeName(IndexType)), Field, FieldName}));
}

// Expected and Given are printed as plain numbers in their own brackets; the caller decides what
// they count.
void RaiseByManyCount(UnicodeStringView DataSetName, int32_t Expected, int32_t Given) {
  Raise(Format("Invalid number of fields in multifield lookup (ByMany). Dataset: [\"%s\"], Expected: [%d], "
               "Given: [%d]",
               {DataSetName, Expected, Given}));
}

void RaiseNoIndexField(UnicodeStringView DataSetName, UnicodeStringView IndexName) {
  Raise(Format("No index field specified. Dataset: [\"%s\"], Index: [\"%s\"].", {DataSetName, IndexName}));
}

void RaiseNoLookupSource(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName) {
  Raise(Format("Source dataset is not assigned for new lookup field. Dataset: [\"%s\"], Field: [%d,\"%s\"]",
               {DataSetName, Field, FieldName}));
}

void RaiseUnsupportedFieldType(UnicodeStringView DataSetName, int32_t Field, UnicodeStringView FieldName) {
  Raise(Format("Unsupported field type. Dataset: [\"%s\"], Field: [%d,\"%s\"]",
               {DataSetName, Field, FieldName}));
}

// The type word is printed without quotes, unlike names in the other messages.
void RaiseUnknownDatatype(UnicodeStringView TypeWord) {
  Raise(Format("Unknown datatype: [%s]", {TypeWord}));
}

// This is the same message with the Hash number appended in a second bracket.
void RaiseUnknownDatatype(UnicodeStringView TypeWord, int32_t Hash) {
  Raise(Format("Unknown datatype: [%s], [%d]", {TypeWord, Hash}));
}
