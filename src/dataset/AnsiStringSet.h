// A set of 8-bit strings kept in a one-field data set: sorted (ordered unique index) or in insertion
// order (hash index). The stream reader uses it to share equal strings among the records it reads.
#pragma once

#include "dataset/MemDataSet.h"
#include "platform/Streams.h"

#include <vector>

class TAnsiStringSet {
public:
  explicit TAnsiStringSet(bool Sort = false);

  void Add(AnsiStringView S);
  void Remove(AnsiStringView S);
  bool InSet(AnsiStringView S) const;
  // Replaces S by the stored equal string, or adds S when there is none.
  void UnDouble(AnsiString& S);
  // The stored payload equal to S (added first when missing), to share it among records with
  // TMemRecord::SetAnsiStringFieldRep; valid while the set holds the string. Null for "".
  TMemAnsiStringRep* UnDoubleRep(AnsiStringView S);
  void Clear();
  int32_t Count() const;
  bool Sorted() const { return FSorted; }
  // Index order when sorted, insertion order otherwise.
  std::vector<AnsiString> AsArray() const;
  // A new data set with one AnsiString field named FieldName carrying a hash index, one record per string.
  IMemDataSet AsDataSet(UnicodeStringView FieldName) const;
  // Each string followed by CR LF, in the order of AsArray, no header. S must be given.
  void SaveToStream(TStream* S) const;
  void SaveToStream(TStream& S) const { SaveToStream(&S); }
  // Creates or overwrites FileName (EFCreateError when it cannot be created).
  void SaveToFile(const UnicodeString& FileName) const;

private:
  TMemRecord* Find(AnsiStringView S) const;

  bool FSorted;
  IMemDataSet FSet;
};
