// The CSV import: the first line makes the fields (and the index), every further line one record.
#include "dataset/CSVImport.h"

#include "base/Format.h"
#include "dataset/DataSetBinaryStreamer.h"

namespace {

// Reads every line of Parser, whose source is set, into DataSet.
void Import(TCSVParser& Parser, bool HasHeader, IMemDataSet& DataSet, const TAnsiCharSet& Quotes, bool UpperCase,
            const UnicodeString& NullText, int32_t IndexColumn, char Separator, TCSVEncoding DefaultEncoding) {
  // The settings must come before SetActive, because each setter throws once the parser is active.
  Parser.SetFieldSeparator({Separator});
  Parser.SetDefaultEncoding(DefaultEncoding);
  Parser.SetQuotes(Quotes);
  Parser.SetActive(true);
  IMemDataSet Result;
  // ReadLine returns false while it delivers a line and true at the end of the data.
  while (!Parser.ReadLine()) {
    const int32_t Count = Parser.FieldCount();
    // The first line builds the fields. Data without lines never gets here, so DataSet is left
    // empty.
    if (!Result) {
      Result = CreateDataSet(u"CSV", 0);
      for (int32_t I = 0; I < Count; ++I) {
        // Without a header the columns are numbered from 1: I = 0 gives "Column1".
        const UnicodeString Name = HasHeader ? Parser.GetFieldU(I) : Format("Column%d", {I + 1});
        // A trailing separator on the header does not make a column.
        if (Name.empty() && I == Count - 1) continue;
        const int32_t Field = Result->AddField(mftUnicodeString, Name, {mffNullable});
        // IndexColumn counts from 1 and field numbers from 0, so IndexColumn 2 indexes field 1.
        if (IndexColumn == Field + 1) Result->AddIndex(Name, Field, mitOrderedNonUnique);
      }
      // A header line makes no record. Without a header, the first line goes on below and becomes
      // the first record.
      if (HasHeader) continue;
    }
    TMemRecord* Rec = Result->AddRecord();
    // Fields beyond the last column are dropped. A short line leaves its missing fields unset.
    const int32_t Used = std::min(Count, Result->GetFieldCount());
    for (int32_t I = 0; I < Used; ++I) {
      UnicodeString Text = Trim(Parser.GetFieldU(I));
      if (UpperCase) Text = ::UpperCase(Text);
      // The comparison comes after trimming and upper-casing, so with UpperCase set, a NullText
      // with lower-case letters never matches.
      if (Text == NullText) Text.clear();
      if (!Text.empty()) Rec->SetUnicodeStringField(I, Text);
    }
  }
  // DataSet is assigned only after the last line, so an exception leaves it as the callers reset
  // it.
  DataSet = Result;
}

} // namespace

void LoadCSVDataSetFromStream(TStream* Stream, bool HasHeader, IMemDataSet& DataSet, const TAnsiCharSet& Quotes,
                              bool UpperCase, const UnicodeString& NullText, int32_t IndexColumn, char Separator,
                              TCSVEncoding DefaultEncoding) {
  // Resetting first means a failure of any kind leaves no data set.
  DataSet.Reset();
  if (!Stream) throw EDataSetIOException(std::string_view("Cannot load dataset from stream: stream not assigned"));
  TCSVParser Parser;
  Parser.SetStream(Stream);
  Import(Parser, HasHeader, DataSet, Quotes, UpperCase, NullText, IndexColumn, Separator, DefaultEncoding);
}

void LoadCSVDataSetFromFile(const UnicodeString& FileName, bool MustExist, bool HasHeader, IMemDataSet& DataSet,
                            const TAnsiCharSet& Quotes, bool UpperCase, const UnicodeString& NullText,
                            int32_t IndexColumn, char Separator, TCSVEncoding DefaultEncoding) {
  DataSet.Reset();
  if (!FileExists(FileName)) {
    // A missing file is not an error without MustExist; DataSet stays empty.
    if (!MustExist) return;
    throw EDataSetIOException(Format("Cannot load dataset from file: file \"%s\" does not exist", {FileName}));
  }
  TMemStream Data;
  Data.LoadFromFile(FileName);
  // The bytes are ours: they are unquoted in place (an empty file has no block).
  TCSVParser Parser;
  if (Data.Memory())
    Parser.SetMemory(Data.Memory(), Data.Size());
  else
    Parser.SetStream(&Data);
  Import(Parser, HasHeader, DataSet, Quotes, UpperCase, NullText, IndexColumn, Separator, DefaultEncoding);
}
