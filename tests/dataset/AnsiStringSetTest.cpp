// TAnsiStringSet: membership, order (sorted or insertion), string sharing and the text output.
#include "DataSetTestSupport.h"

#include "dataset/AnsiStringSet.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

using TStrings = std::vector<AnsiString>;

// With false, the set keeps insertion order. A duplicate is dropped, and the empty string is a
// member like any other.
TEST(AnsiStringSet, UnsortedKeepsInsertionOrder) {
  TAnsiStringSet Set(false);
  EXPECT_FALSE(Set.Sorted());
  for (const char* S : {"b", "a", "b", "c", ""})
    Set.Add(S);
  EXPECT_EQ(Set.Count(), 4);
  EXPECT_EQ(Set.AsArray(), (TStrings{"b", "a", "c", ""}));
  EXPECT_TRUE(Set.InSet("a"));
  EXPECT_TRUE(Set.InSet(""));
  // Membership is case sensitive.
  EXPECT_FALSE(Set.InSet("A"));
  Set.Remove("a");
  // Removing a string that is not in the set is allowed and changes nothing.
  Set.Remove("missing");
  EXPECT_EQ(Set.AsArray(), (TStrings{"b", "c", ""}));
  Set.Clear();
  EXPECT_EQ(Set.Count(), 0);
  EXPECT_TRUE(Set.AsArray().empty());
  Set.Add("again");
  EXPECT_EQ(Set.AsArray(), (TStrings{"again"}));
}

// Sorted order compares bytes as unsigned values. "B" comes before "a", the embedded zero sorts
// before "b", and the byte 0xE9 comes last.
TEST(AnsiStringSet, SortedUsesOrdinalByteOrder) {
  TAnsiStringSet Set(true);
  EXPECT_TRUE(Set.Sorted());
  const AnsiString WithZero("a\0b", 3);
  for (const AnsiString& S : TStrings{"b", "\xe9", "B", "a", "ab", WithZero, "a"})
    Set.Add(S);
  EXPECT_EQ(Set.AsArray(), (TStrings{"B", "a", WithZero, "ab", "b", "\xe9"}));
  EXPECT_TRUE(Set.InSet(WithZero));
  // Bytes after an embedded zero still count when strings are compared.
  EXPECT_FALSE(Set.InSet(AnsiString("a\0c", 3)));
}

// UnDouble replaces a string with the set's equal copy, adding it first if it is new. UnDoubleRep
// returns the shared payload, or nullptr for the empty string.
TEST(AnsiStringSet, UnDoubleSharesEqualStrings) {
  TAnsiStringSet Set;
  AnsiString First = "shared";
  Set.UnDouble(First);
  EXPECT_EQ(Set.Count(), 1);
  AnsiString Second = "shared";
  Set.UnDouble(Second);
  EXPECT_EQ(Second, "shared");
  EXPECT_EQ(Set.Count(), 1);
  TMemAnsiStringRep* Rep = Set.UnDoubleRep("shared");
  ASSERT_NE(Rep, nullptr);
  EXPECT_EQ(Rep, Set.UnDoubleRep(AnsiString("shar") + "ed"));
  EXPECT_EQ(Rep->Value, "shared");
  TMemAnsiStringRep* New = Set.UnDoubleRep("new");
  EXPECT_NE(New, Rep);
  EXPECT_EQ(Set.Count(), 2);
  EXPECT_EQ(Set.UnDoubleRep(""), nullptr);

  // Records that take the payload share it with the set.
  IMemDataSet DS = CreateDataSet(u"D", u"S:astr", nullptr, 0);
  DS->AddRecord()->SetAnsiStringFieldRep(0, Rep);
  DS->AddRecord()->SetAnsiStringFieldRep(0, Set.UnDoubleRep("shared"));
  // One reference belongs to the set and one to each of the two records.
  EXPECT_EQ(Rep->RefCount.load(), 3);
  Set.Clear();
  // Clear drops only the set's own reference.
  EXPECT_EQ(Rep->RefCount.load(), 2) << "the records keep it alive";
  EXPECT_EQ(DS->Last()->GetAnsiStringField(0), "shared");
}

// The data set has one Ansi string field with a unique hash index. Its records follow the sorted
// order of the set.
TEST(AnsiStringSet, AsDataSetHasOneHashIndexedField) {
  TAnsiStringSet Set(true);
  for (const char* S : {"z", "x", "y"})
    Set.Add(S);
  IMemDataSet DS = Set.AsDataSet(u"Word");
  ASSERT_EQ(DS->GetFieldCount(), 1);
  EXPECT_EQ(Utf8(DS->GetFieldName(0)), "Word");
  EXPECT_EQ(DS->GetFieldType(0), mftAnsiString);
  ASSERT_EQ(DS->GetIndexCount(), 1);
  EXPECT_EQ(DS->GetIndexType(0), mitUnorderedUnique);
  EXPECT_EQ(DS->AsStringArray(0), (std::vector<UnicodeString>{u"x", u"y", u"z"}));
  EXPECT_EQ(DS->ByAnsiString(0, "y"), DS->First()->Next());
}

// A memory stream that records the size of every write it receives.
class TWriteLoggingStream : public TMemStream {
public:
  // Logs the size of each write before passing the data on.
  int64_t Write(const void* Buffer, int64_t Count) override {
    Writes.push_back(Count);
    return TMemStream::Write(Buffer, Count);
  }
  std::string Text() { return std::string(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(Size())); }
  std::vector<int64_t> Writes;
};

// The output is each string followed by CR LF, with no header. An empty set makes no write at all.
TEST(AnsiStringSet, SaveToStreamWritesLinesWithoutHeader) {
  TWriteLoggingStream Empty;
  TAnsiStringSet().SaveToStream(Empty);
  EXPECT_EQ(Empty.Size(), 0);
  EXPECT_TRUE(Empty.Writes.empty());

  TAnsiStringSet Sorted(true);
  for (const char* S : {"b", "a"})
    Sorted.Add(S);
  TWriteLoggingStream Out;
  // The small output reaches the stream in a single write of 6 bytes.
  Sorted.SaveToStream(&Out);
  EXPECT_EQ(Out.Text(), "a\r\nb\r\n");
  EXPECT_EQ(Out.Writes, (std::vector<int64_t>{6}));

  // More than one piece of output, in insertion order; each piece but the last just over 1 KiB.
  TAnsiStringSet Many;
  std::string Expected;
  // 7919 shares no factor with 500, so I*7919%500 takes each value from 0 to 499 once. That gives
  // 500 distinct lines in a scrambled order.
  for (int I = 0; I < 500; ++I) {
    const AnsiString S = "line" + std::to_string(I * 7919 % 500);
    Many.Add(S);
    Expected += S + "\r\n";
  }
  TWriteLoggingStream Big;
  Many.SaveToStream(Big);
  EXPECT_EQ(Big.Text(), Expected);
  ASSERT_GT(Big.Writes.size(), 2u);
  // Every write except the last holds more than 1024 and fewer than 1040 bytes.
  for (size_t I = 0; I + 1 < Big.Writes.size(); ++I) {
    EXPECT_GT(Big.Writes[I], 1024);
    EXPECT_LT(Big.Writes[I], 1024 + 16);
  }
}

// The longer old content must be gone completely, not just partly overwritten.
TEST(AnsiStringSet, SaveToFileCreatesOrOverwrites) {
  const std::string Path = testing::TempDir() + "ansistringset_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream Old(Path, std::ios::binary);
    Old << "old content that is longer";
  }
  TAnsiStringSet Set;
  Set.Add("one");
  Set.Add("\xe9");
  Set.SaveToFile(UTF8ToUnicode(Path));
  std::ifstream In(Path, std::ios::binary);
  const std::string Content((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Content, "one\r\n\xe9\r\n");
  std::remove(Path.c_str());
  // A path in a directory that does not exist raises EFCreateError.
  EXPECT_THROW(Set.SaveToFile(u"/nonexistent-directory/x/file.txt"), EFCreateError);
}

} // namespace
