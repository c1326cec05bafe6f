// Schema strings: "Name:type" tokens, each followed by "#" (hash index), "*" (ordered unique), "+"
// (ordered non-unique) or ";" (no index). The type word is chosen by a hash of its letters, so words
// are not compared letter by letter.
#include "dataset/MemDataSet.h"

namespace {

// A colon ends the name but not the type word, so a token with no colon before its terminator is
// read whole as the type word and the field gets an empty name.
bool IsNameEnd(char16_t C) {
  return C == u'#' || C == u'*' || C == u'+' || C == u':' || C == u';';
}
bool IsTypeEnd(char16_t C) {
  return C == u'#' || C == u'*' || C == u'+' || C == u';';
}

// An empty word raises at once. An unknown hash raises with the hash passed along. Two hashes both
// give mftUnicodeString. Because only the hash is compared, any word whose hash matches a case is
// taken as that type.
TMemFieldType FieldTypeOfWord(UnicodeStringView Word) {
  if (Word.empty()) RaiseUnknownDatatype(Word);
  const uint32_t Hash = MemSchemaTypeWordHash(Word);
  switch (Hash) {
  case 373:
    return mftInteger;
  case 120:
    return mftPointer;
  case 117:
    return mftInt64;
  case 869:
    return mftAnsiString;
  case 123:
  case 889:
    return mftUnicodeString;
  case 390:
    return mftSingle;
  case 360:
    return mftDouble;
  case 659:
    return mftCurrency;
  case 124:
    return mftBoolean;
  case 135:
    return mftGUID;
  case 391:
    return mftWord;
  case 364:
    return mftByte;
  default:
    RaiseUnknownDatatype(Word, static_cast<int32_t>(Hash));
  }
}

} // namespace

// Starts from the word's length and walks the letters from last to first, each adding itself XOR
// the running value. For "ab": H = 2, then 'b' (98) adds 98 ^ 2 = 96, giving 98, then 'a' (97)
// adds 97 ^ 98 = 3, giving 101.
uint32_t MemSchemaTypeWordHash(UnicodeStringView Word) {
  uint32_t H = static_cast<uint32_t>(Word.size());
  for (size_t I = Word.size(); I-- > 0;)
    H += static_cast<uint32_t>(Word[I]) ^ H;
  return H;
}

// Each pass reads one token and adds its field first, then an index named after the field when the
// terminator asks for one. An empty token, as in ";;", reaches FieldTypeOfWord with an empty word
// and raises.
void AddSchemaToDataSet(TMemDataSet& DataSet, UnicodeStringView Schema) {
  const size_t Length = Schema.size();
  size_t P = 0;
  while (P < Length) {
    const size_t Start = P;
    while (P < Length && !IsNameEnd(Schema[P]))
      ++P;
    UnicodeStringView Name;
    UnicodeStringView Word;
    if (P < Length && Schema[P] == u':') {
      Name = Schema.substr(Start, P - Start);
      const size_t WordStart = ++P;
      while (P < Length && !IsTypeEnd(Schema[P]))
        ++P;
      Word = Schema.substr(WordStart, P - WordStart);
    } else {
      Word = Schema.substr(Start, P - Start);
    }
    const int32_t Field = DataSet.AddField(FieldTypeOfWord(Word), Name, {});
    // The last token needs no terminator; it gets a field and no index.
    if (P == Length) break;
    switch (Schema[P++]) {
    case u'#':
      DataSet.AddIndex(Name, Field, mitUnorderedUnique);
      break;
    case u'*':
      DataSet.AddIndex(Name, Field, mitOrderedUnique);
      break;
    case u'+':
      DataSet.AddIndex(Name, Field, mitOrderedNonUnique);
      break;
    // Reached for ';', which adds no index.
    default:
      break;
    }
  }
}
