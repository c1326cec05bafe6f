// TAnsiStringSet on a data set with one unnamed AnsiString field and one unique index on it.
#include "dataset/AnsiStringSet.h"

#include "dataset/MemRecordAccess.h"

#include <cstring>

// A sorted set gets an ordered unique index so AsArray and SaveToStream walk it in key order;
// otherwise a hash index is used and the order is that of insertion.
TAnsiStringSet::TAnsiStringSet(bool Sort) : FSorted(Sort), FSet(CreateDataSet()) {
  FSet->AddField(mftAnsiString, u"", {});
  FSet->AddIndex(0, Sort ? mitOrderedUnique : mitUnorderedUnique);
}

TMemRecord* TAnsiStringSet::Find(AnsiStringView S) const {
  return FSet->ByAnsiString(0, S);
}

void TAnsiStringSet::Add(AnsiStringView S) {
  // An equal string already stored leaves the set unchanged, so no second record is ever made.
  if (Find(S)) return;
  TMemRecord* Rec = FSet->AddRecord();
  // If storing the text throws, the new empty record is deleted so it does not stay in the set,
  // and the exception goes on to the caller.
  try {
    Rec->SetAnsiStringField(0, S);
  } catch (...) {
    delete Rec;
    throw;
  }
}

void TAnsiStringSet::Remove(AnsiStringView S) {
  // Deleting the record is what takes it out of the set; a string that is not stored is ignored.
  if (TMemRecord* Rec = Find(S)) delete Rec;
}

bool TAnsiStringSet::InSet(AnsiStringView S) const {
  return Find(S) != nullptr;
}

TMemAnsiStringRep* TAnsiStringSet::UnDoubleRep(AnsiStringView S) {
  TMemRecord* Rec = Find(S);
  if (!Rec) {
    Add(S);
    // Add returns nothing, so the new record is looked up again.
    Rec = Find(S);
  }
  TMemAnsiStringRep* Rep;
  // Copies the payload pointer straight from the record's field bytes; memcpy avoids relying on
  // the alignment of that offset.
  std::memcpy(&Rep, TMemRecordAccess::Bytes(Rec) + FSet->GetFieldDescriptor(0).FieldOffset, sizeof Rep);
  return Rep;
}

void TAnsiStringSet::UnDouble(AnsiString& S) {
  if (TMemRecord* Rec = Find(S))
    S = Rec->GetAnsiStringField(0);
  else
    Add(S);
}

void TAnsiStringSet::Clear() {
  FSet->Clear();
}

int32_t TAnsiStringSet::Count() const {
  return FSet->GetRecordCount();
}

std::vector<AnsiString> TAnsiStringSet::AsArray() const {
  std::vector<AnsiString> Result;
  Result.reserve(static_cast<size_t>(FSet->GetRecordCount()));
  // Passes index 0 when sorted for key order, and -1 otherwise.
  for (TMemRecord* Rec : FSet->All(FSorted ? 0 : -1))
    Result.push_back(Rec->GetAnsiStringField(0));
  return Result;
}

IMemDataSet TAnsiStringSet::AsDataSet(UnicodeStringView FieldName) const {
  IMemDataSet Result = CreateDataSet();
  Result->AddField(mftAnsiString, FieldName, {});
  // The copy always gets a hash index, even from a sorted set; only the order in which records are
  // added follows the set.
  Result->AddIndex(FieldName, 0, mitUnorderedUnique);
  for (TMemRecord* Rec : FSet->All(FSorted ? 0 : -1)) {
    TMemRecord* Copy = Result->AddRecord();
    Copy->SetAnsiStringField(0, Rec->GetAnsiStringField(0));
  }
  return Result;
}

void TAnsiStringSet::SaveToStream(TStream* S) const {
  TT_ASSERT(S != nullptr);
  // Written in pieces of a little over 1 KiB rather than per string or all at once.
  constexpr size_t PieceSize = 1024;
  std::string Buffer;
  Buffer.reserve(2 * PieceSize);
  const TMemFieldDescriptor& D = FSet->GetFieldDescriptor(0);
  for (TMemRecord* Rec : FSet->All(FSorted ? 0 : -1)) {
    Buffer.append(StoredAnsiKey(TMemRecordAccess::Bytes(Rec) + D.FieldOffset));
    Buffer.append("\r\n");
    // A piece is written once the buffer passes 1024 bytes: with 1000 bytes held, a 30-byte string
    // plus CR LF makes 1032, and all of it is written.
    if (Buffer.size() > PieceSize) {
      S->WriteBuffer(Buffer.data(), static_cast<int64_t>(Buffer.size()));
      Buffer.clear();
    }
  }
  if (!Buffer.empty()) S->WriteBuffer(Buffer.data(), static_cast<int64_t>(Buffer.size()));
}

void TAnsiStringSet::SaveToFile(const UnicodeString& FileName) const {
  // fmCreate empties an existing file.
  TFileStream File(FileName, fmCreate, fmShareExclusive);
  SaveToStream(File);
}
