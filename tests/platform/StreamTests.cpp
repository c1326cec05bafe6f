// The stream classes: memory growth, the buffered wrappers and their refusals, the view of a caller's
// block, file sharing and the whole-file helpers with their replace-by-rename writes.
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <cstring>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The message of the E that Action raises, or "<nothing raised>".
template <class E, class F> std::string MessageOf(F&& Action) {
  // Only exceptions of type E are caught; any other type leaves MessageOf and fails the test as an
  // uncaught exception.
  try {
    Action();
  } catch (const E& Error) {
    return Error.what();
  }
  return "<nothing raised>";
}

TBytes Pattern(size_t Count) {
  TBytes B(Count);
  for (size_t I = 0; I < Count; ++I) B[I] = static_cast<uint8_t>(I * 7 + I / 251);
  return B;
}

// A memory stream that records the size of each read and write asked of it, and whether it was freed.
class TProbeStream : public TMemStream {
public:
  // Freed is optional; when given, the destructor sets it so a test can see whether an owning
  // wrapper deleted the stream.
  explicit TProbeStream(bool* Freed = nullptr) : FFreed(Freed) {}
  ~TProbeStream() override {
    if (FFreed) *FFreed = true;
  }
  int64_t Read(void* Buffer, int64_t Count) override {
    // The count asked for is recorded, not the count delivered, so a test can check the block size
    // a wrapper requests.
    Reads.push_back(Count);
    return TMemStream::Read(Buffer, Count);
  }
  int64_t Write(const void* Buffer, int64_t Count) override {
    Writes.push_back(Count);
    return TMemStream::Write(Buffer, Count);
  }
  std::vector<int64_t> Reads, Writes;

private:
  bool* FFreed;
};

// Each test gets a folder with a random name; TearDown first gives the owner all rights back,
// since a test removes write permission from Dir, and uses error_code overloads so cleanup never
// throws.
class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device Rd;
    Dir = fs::temp_directory_path() / ("tt-stream-" + std::to_string(Rd()));
    fs::create_directories(Dir);
  }
  void TearDown() override {
    std::error_code Ec;
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add, Ec);
    fs::remove_all(Dir, Ec);
  }
  UnicodeString Name(const std::string& Leaf) const { return UTF8ToUnicode((Dir / Leaf).string()); }
  std::string Slurp(const std::string& Leaf) const {
    std::ifstream F(Dir / Leaf, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
  }
  // Counts the folder's entries, which shows whether a failed or finished write left a temporary
  // file behind.
  size_t EntryCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(Dir), {})); }
  fs::path Dir;
};

} // namespace

// ---- TStream, TMemStream ----

TEST(MemStream, BlockStartsAt256AndDoublesUntilTheSizeFits) {
  // Capacity follows the running total: 1 byte gives 256, 256 still fits, 257 doubles to 512, 857
  // to 1024, 1024 fits, 1025 goes to 2048, and 4025 to 4096.
  TMemStream M;
  EXPECT_EQ(M.Capacity(), 0);
  const TBytes Data = Pattern(5000);
  struct Step {
    int64_t WriteCount, Capacity;
  } Steps[] = {{1, 256}, {255, 256}, {1, 512}, {600, 1024}, {167, 1024}, {1, 2048}, {3000, 4096}};
  int64_t Written = 0;
  for (const auto& S : Steps) {
    M.WriteBuffer(Data.data() + Written, S.WriteCount);
    Written += S.WriteCount;
    EXPECT_EQ(M.Capacity(), S.Capacity) << "after " << Written << " bytes";
  }
  EXPECT_EQ(M.Size(), Written);
  EXPECT_EQ(0, std::memcmp(M.Buffer(), Data.data(), static_cast<size_t>(Written)));
}

TEST(MemStream, ReadSeekAndWriteBehindTheEndZeroFillsTheGap) {
  TMemStream M;
  M.WriteBuffer("abc", 3);
  // Seek returns the new position: size 3 and offset -1 from the end give 2.
  EXPECT_EQ(M.Seek(-1, soEnd), 2);
  char C = 0;
  EXPECT_EQ(M.Read(&C, 1), 1);
  EXPECT_EQ(C, 'c');
  EXPECT_EQ(M.Read(&C, 1), 0);
  // A position past the end is allowed; the write there fills bytes 3 to 5 with zeros and the size
  // becomes 7.
  M.SetPosition(6);
  M.WriteBuffer("z", 1);
  ASSERT_EQ(M.Size(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(M.Buffer()), 7), std::string("abc\0\0\0z", 7));
  // Shrinking below the position pulls the position back to the new size.
  M.SetSize(2);
  EXPECT_EQ(M.Position(), 2);
  EXPECT_EQ(M.Size(), 2);
  M.Clear();
  EXPECT_EQ(M.Size(), 0);
  EXPECT_EQ(M.Buffer(), nullptr);
}

// ReadBuffer and WriteBuffer demand the full count: from position 1 only 3 of 4 bytes remain, so
// EReadError; TFullStream's Write accepts nothing, so EWriteError; a count of 0 asks for nothing
// and raises nothing.
TEST(MemStream, ShortReadsAndWritesRaiseTheStreamErrors) {
  TMemStream M;
  M.WriteBuffer("abcd", 4);
  M.SetPosition(1);
  char Buf[8];
  EXPECT_EQ(MessageOf<EReadError>([&] { M.ReadBuffer(Buf, 4); }), "Stream read error");
  struct TFullStream : TMemStream {
    int64_t Write(const void*, int64_t) override { return 0; }
  } Full;
  EXPECT_EQ(MessageOf<EWriteError>([&] { Full.WriteBuffer("x", 1); }), "Stream write error");
  EXPECT_NO_THROW(Full.WriteBuffer("x", 0));
}

// LoadFromStream copies the source from its start, whatever its position (6 here), and leaves M at
// 0; SaveToStream writes all 11 bytes although M stands at 5.
TEST(MemStream, LoadFromStreamRewindsTheSourceAndSaveWritesEverything) {
  TMemStream Source;
  Source.WriteBuffer("hello world", 11);
  Source.SetPosition(6);
  TMemStream M;
  M.LoadFromStream(&Source);
  EXPECT_EQ(M.Size(), 11);
  EXPECT_EQ(M.Position(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(M.Buffer()), 11), "hello world");
  M.SetPosition(5);
  TMemStream Target;
  M.SaveToStream(&Target);
  EXPECT_EQ(Target.Size(), 11);
  const std::string Missing = "TMemStream: Supplied stream object not assigned.";
  EXPECT_EQ(MessageOf<EStreamError>([&] { M.LoadFromStream(nullptr); }), Missing);
  EXPECT_EQ(MessageOf<EStreamError>([&] { M.SaveToStream(nullptr); }), Missing);
}

// ---- TReadOnlyBufferStream ----

TEST(ReadOnlyBufferStream, ReadsTheSourceInBlocksOfAtLeast1024Bytes) {
  // For each requested size the data is read in chunks of 1, 4, 13, 40, 121, 364, 1093, 1581 and
  // so on (Chunk * 3 mod 1700, plus 1); every read of the source must ask for the whole block of
  // max(Asked, 1024), so 10 becomes 1024, even the last read near the end.
  const TBytes Data = Pattern(5000);
  for (uint32_t Asked : {10u, 1024u, 3000u}) {
    auto* Source = new TProbeStream;
    Source->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
    Source->SetPosition(0);
    TReadOnlyBufferStream B(Source, Asked, true);
    TBytes Got(Data.size());
    size_t Done = 0;
    for (int64_t Chunk = 1; Done < Got.size(); Chunk = Chunk * 3 % 1700 + 1)
      Done += static_cast<size_t>(B.Read(Got.data() + Done, std::min<int64_t>(Chunk, int64_t(Got.size() - Done))));
    EXPECT_EQ(Got, Data);
    EXPECT_EQ(B.Position(), 5000);
    char C;
    EXPECT_EQ(B.Read(&C, 1), 0);
    const int64_t Block = std::max<uint32_t>(Asked, 1024);
    for (int64_t R : Source->Reads) EXPECT_EQ(R, Block);
  }
}

// After reading 10 bytes the first 1024-byte block is held; Seek -4 gives 6, the read of 1 byte
// moves to 7, and +1000 gives 1007. Any seek leaving the held block (1007 + 18 = 1025, or below
// 0), any seek from the beginning or the end even to the current position, and the extreme offsets
// are refused, and the position stays 1007.
TEST(ReadOnlyBufferStream, AllowsOnlyRelativeSeeksInsideTheCurrentBlock) {
  const TBytes Data = Pattern(3000);
  TReadOnlyExternalBufferStream Source(Data);
  TReadOnlyBufferStream B(&Source, 1024, false);
  uint8_t Buf[10];
  B.ReadBuffer(Buf, 10);
  EXPECT_EQ(B.Seek(-4, soCurrent), 6);
  B.ReadBuffer(Buf, 1);
  EXPECT_EQ(Buf[0], Data[6]);
  EXPECT_EQ(B.Seek(1000, soCurrent), 1007); // up to the end of the block
  const std::string Refused = "TReadOnlyBufferStream.Seek not allowed.";
  struct Case {
    int64_t Offset;
    TSeekOrigin Origin;
  } Cases[] = {{18, soCurrent}, {-1008, soCurrent}, {0, soBeginning}, {1007, soBeginning}, {0, soEnd},
               {INT64_MAX, soCurrent}, {INT64_MIN, soCurrent}};
  for (const auto& C : Cases)
    EXPECT_EQ(MessageOf<EStreamError>([&] { B.Seek(C.Offset, C.Origin); }), Refused) << C.Offset;
  EXPECT_EQ(B.Position(), 1007);
  EXPECT_EQ(MessageOf<EStreamError>([&] { B.Write(Buf, 1); }), "TReadOnlyBufferStream.Write not allowed.");
  EXPECT_EQ(MessageOf<EStreamError>([&] { B.SetSize(0); }), "TReadOnlyBufferStream.SetSize not allowed.");
}

// The third constructor argument decides ownership: only with true does destroying the wrapper
// delete its source.
TEST(ReadOnlyBufferStream, FreesItsSourceOnlyWhenAskedTo) {
  for (bool Free : {false, true}) {
    bool Freed = false;
    auto* Source = new TProbeStream(&Freed);
    { TReadOnlyBufferStream B(Source, 1024, Free); }
    EXPECT_EQ(Freed, Free);
    if (!Free) delete Source;
  }
}

// ---- TWriteOnlyBufferStream ----

TEST(WriteOnlyBufferStream, PassesWritesOnWhenTheBufferWouldOverflow) {
  // Writes collect in a 1024-byte buffer: 1000 plus 24 fill it exactly with nothing passed on; 1
  // more flushes the 1024 and buffers the 1; 2000, more than the buffer holds, flushes that 1 and
  // goes straight through; the 975 after stay buffered, so the target holds 1024 + 1 + 2000 = 3025
  // until Flush brings it to 4000. The last 10 bytes are written when W is destroyed, just before
  // it deletes the owned target.
  bool Freed = false;
  auto* Target = new TProbeStream(&Freed);
  const TBytes Data = Pattern(6000);
  {
    TWriteOnlyBufferStream W(Target, 1024, true);
    W.WriteBuffer(Data.data(), 1000);
    EXPECT_TRUE(Target->Writes.empty());
    W.WriteBuffer(Data.data() + 1000, 24); // exactly full
    EXPECT_TRUE(Target->Writes.empty());
    EXPECT_EQ(W.Position(), 1024);
    W.WriteBuffer(Data.data() + 1024, 1);
    EXPECT_EQ(Target->Writes, std::vector<int64_t>({1024}));
    W.WriteBuffer(Data.data() + 1025, 2000); // larger than the buffer: flush, then straight through
    EXPECT_EQ(Target->Writes, std::vector<int64_t>({1024, 1, 2000}));
    W.WriteBuffer(Data.data() + 3025, 2975 - 2000);
    EXPECT_EQ(W.Position(), 4000);
    const std::string Refused = "TWriteOnlyBufferStream.Seek not allowed.";
    EXPECT_EQ(MessageOf<EStreamError>([&] { W.Seek(0, soBeginning); }), Refused);
    EXPECT_EQ(MessageOf<EStreamError>([&] { W.Seek(-1, soCurrent); }), Refused);
    EXPECT_EQ(MessageOf<EStreamError>([&] { W.Seek(0, soEnd); }), Refused);
    uint8_t B;
    EXPECT_EQ(MessageOf<EStreamError>([&] { W.Read(&B, 1); }), "TWriteOnlyBufferStream.Read not allowed.");
    EXPECT_EQ(MessageOf<EStreamError>([&] { W.SetSize(0); }), "TWriteOnlyBufferStream.SetSize not allowed.");
    EXPECT_EQ(Target->Size(), 3025);
    // Freeing writes the rest, then frees the owned target; check the content before that.
    W.Flush();
    EXPECT_EQ(Target->Size(), 4000);
    EXPECT_EQ(0, std::memcmp(Target->Buffer(), Data.data(), 4000));
    W.WriteBuffer(Data.data() + 4000, 10);
  }
  EXPECT_TRUE(Freed);
}

TEST(WriteOnlyBufferStream, WritesTheRestWhenFreedAndReportsFlushErrors) {
  TMemStream Target;
  { TWriteOnlyBufferStream W(&Target, 4096, false); W.WriteBuffer("tail", 4); }
  EXPECT_EQ(Target.Size(), 4);
  TReadOnlyExternalBufferStream ReadOnly("", 0);
  TWriteOnlyBufferStream W(&ReadOnly, 1024, false);
  W.WriteBuffer("x", 1);
  // An empty external buffer refuses writes; Flush passes that EStreamError on to the caller.
  EXPECT_EQ(MessageOf<EStreamError>([&] { W.Flush(); }), "TReadOnlyExternalBufferStream.Write not allowed.");
}

// ---- TReadOnlyExternalBufferStream ----

TEST(ReadOnlyExternalBufferStream, SeeksMustLandInsideTheBlock) {
  // Seeks must land in 0 to Size, both ends included: 100 from the beginning is allowed, 101 or -1
  // is refused, and the extreme offsets are refused rather than wrapping. Each case starts from
  // position 50.
  const TBytes Data = Pattern(100);
  TReadOnlyExternalBufferStream S(Data);
  struct Case {
    int64_t Offset;
    TSeekOrigin Origin;
    int64_t Result; // -1: refused
  } Cases[] = {{0, soBeginning, 0},   {100, soBeginning, 100}, {101, soBeginning, -1}, {-1, soBeginning, -1},
               {0, soEnd, 100},       {-100, soEnd, 0},        {1, soEnd, -1},         {-101, soEnd, -1},
               {INT64_MAX, soEnd, -1}, {INT64_MIN, soEnd, -1}};
  for (const auto& C : Cases) {
    S.SetPosition(50);
    if (C.Result >= 0) EXPECT_EQ(S.Seek(C.Offset, C.Origin), C.Result);
    else EXPECT_EQ(MessageOf<EStreamError>([&] { S.Seek(C.Offset, C.Origin); }), "TReadOnlyExternalBufferStream.Seek not allowed.");
  }
  S.SetPosition(50);
  EXPECT_EQ(S.Seek(50, soCurrent), 100);
  EXPECT_EQ(MessageOf<EStreamError>([&] { S.Seek(1, soCurrent); }), "TReadOnlyExternalBufferStream.Seek not allowed.");
  S.SetPosition(98);
  uint8_t B[4];
  // At position 98 only 2 bytes remain, so Read returns the short count 2 and raises nothing.
  EXPECT_EQ(S.Read(B, 4), 2);
  EXPECT_EQ(B[1], Data[99]);
  EXPECT_EQ(S.Size(), 100);
  EXPECT_EQ(MessageOf<EStreamError>([&] { S.SetSize(1); }), "TReadOnlyExternalBufferStream.SetSize not allowed.");
}

// ---- files ----

TEST_F(TempDir, OpeningAMissingFileNamesItAndTheSystemReason) {
  // The message names the file in quotes followed by the system's text, and ErrorCode carries
  // ENOENT; creating in a missing folder raises EFCreateError, and opening a folder as a file
  // raises EFOpenError.
  const UnicodeString Missing = Name("missing.bin");
  try {
    TFileStream F(Missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& E) {
    EXPECT_EQ(E.Message(), U("Cannot open file \"") + Missing + U("\". No such file or directory"));
    EXPECT_EQ(E.ErrorCode(), ENOENT);
  }
  EXPECT_THROW(TFileStream(Name("no/such/dir.bin"), fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(UTF8ToUnicode(Dir.string()), fmOpenRead), EFOpenError);
}

TEST_F(TempDir, FileStreamCreatesTruncatesSeeksAndSizes) {
  const UnicodeString F = Name("f.bin");
  {
    TFileStream S(F, fmCreate);
    S.WriteBuffer("0123456789", 10);
    EXPECT_EQ(S.Size(), 10);
    EXPECT_EQ(S.Seek(-3, soEnd), 7);
    char C[3];
    S.ReadBuffer(C, 3);
    EXPECT_EQ(std::string(C, 3), "789");
    // SetSize truncates the file on disk, so the file then holds 0123.
    S.SetSize(4);
    EXPECT_EQ(S.Size(), 4);
  }
  EXPECT_EQ(Slurp("f.bin"), "0123");
  { TFileStream S(F, fmCreate); }
  EXPECT_EQ(Slurp("f.bin"), "");
}

TEST_F(TempDir, AReaderThatDeniesWritingKeepsWritersOut) {
  const UnicodeString F = Name("shared.bin");
  WriteFileAnsi(F, "original");
  {
    // Two readers that both deny writing coexist; any writer is refused, WriteFileAnsi included,
    // yet reading the whole file still works.
    TFileStream Reader(F, fmOpenRead, fmShareDenyWrite);
    TFileStream SecondReader(F, fmOpenRead, fmShareDenyWrite);
    EXPECT_THROW(TFileStream(F, fmOpenWrite), EFOpenError);
    EXPECT_THROW(TFileStream(F, fmCreate), EFCreateError);
    EXPECT_THROW(WriteFileAnsi(F, "replacement"), EFCreateError);
    EXPECT_EQ(ReadFileBytes(F).size(), 8u);
  }
  EXPECT_EQ(Slurp("shared.bin"), "original");
  EXPECT_EQ(EntryCount(), 1u); // the refused replacement left no temporary file
  {
    // A reader sharing with everyone does not block the replacement.
    TFileStream Reader(F, fmOpenRead, fmShareDenyNone);
    WriteFileAnsi(F, "replacement");
  }
  EXPECT_EQ(Slurp("shared.bin"), "replacement");
}

TEST_F(TempDir, ReadFileBytesReadsAtMostMaxBytes) {
  WriteFileAnsi(Name("a.txt"), "abcdef");
  struct Case {
    int64_t Max;
    std::string Expected;
  } Cases[] = {{0, ""}, {3, "abc"}, {6, "abcdef"}, {100, "abcdef"}, {INT64_MAX, "abcdef"}};
  for (const auto& C : Cases) {
    // Max caps the bytes read: 0 gives nothing, 3 gives abc, and anything from 6 up, INT64_MAX
    // included, gives the whole file.
    const TBytes B = ReadFileBytes(Name("a.txt"), C.Max);
    EXPECT_EQ(std::string(B.begin(), B.end()), C.Expected) << C.Max;
  }
  EXPECT_THROW(ReadFileBytes(Name("none.txt")), EFOpenError);
}

TEST_F(TempDir, WriteHelpersStoreTheContentUnchanged) {
  const TBytes Bytes = {0x00, 0xFF, 0x0D, 0x0A, 0x80};
  WriteFileBytes(Name("b.bin"), Bytes);
  EXPECT_EQ(Slurp("b.bin"), std::string("\x00\xFF\r\n\x80", 5));
  WriteFileAnsi(Name("a.txt"), std::string("\x80\x81 caf\xE9", 7));
  EXPECT_EQ(Slurp("a.txt"), std::string("\x80\x81 caf\xE9", 7));
  WriteFileText(Name("u.txt"), u"A\u20AC\U0001F600");
  EXPECT_EQ(Slurp("u.txt"), std::string("A\x00\xAC\x20\x3D\xD8\x00\xDE", 8)); // UTF-16LE, no mark
  for (const char* Leaf : {"b.bin", "a.txt", "u.txt"}) {
    // Writing an empty block still creates or replaces each file, now of size 0, and leaves only
    // the three files.
    WriteFileBytes(Name(Leaf), {});
    EXPECT_TRUE(fs::exists(Dir / Leaf));
    EXPECT_EQ(fs::file_size(Dir / Leaf), 0u) << Leaf;
  }
  EXPECT_EQ(EntryCount(), 3u);
}

TEST_F(TempDir, ReplacingAFileKeepsItsPermissionsAndFollowsLinks) {
  WriteFileAnsi(Name("target.txt"), "one");
  fs::permissions(Dir / "target.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(Dir / "target.txt", Dir / "link.txt");
  // Writing through the link replaces the target's content; the link stays a link and the target
  // keeps its rw-r----- mode.
  WriteFileAnsi(Name("link.txt"), "two");
  EXPECT_TRUE(fs::is_symlink(Dir / "link.txt"));
  EXPECT_EQ(Slurp("target.txt"), "two");
  EXPECT_EQ(fs::status(Dir / "target.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(TempDir, AFailedReplacementLeavesTheFolderAsItWas) {
  fs::create_directory(Dir / "sub");
  // Replacing a folder with a file is refused and the folder stays, with no temporary file beside
  // it.
  EXPECT_THROW(WriteFileAnsi(Name("sub"), "x"), EFCreateError); // a folder cannot be replaced by a file
  EXPECT_TRUE(fs::is_directory(Dir / "sub"));
  EXPECT_EQ(EntryCount(), 1u);
  // Root ignores the folder's write permission, so the read-only-folder case runs only for other
  // users; without write permission no temporary file can be made, the write fails and kept.txt
  // keeps its content.
  if (::geteuid() != 0) {
    WriteFileAnsi(Name("kept.txt"), "kept");
    fs::permissions(Dir, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_THROW(WriteFileAnsi(Name("kept.txt"), "lost"), EFCreateError);
    fs::permissions(Dir, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(Slurp("kept.txt"), "kept");
  }
}

TEST_F(TempDir, MemStreamFileRoundTrip) {
  TMemStream M;
  // 70000 bytes take the memory block well past its first doublings, so the round trip covers a
  // large file.
  const TBytes Data = Pattern(70000);
  M.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  M.SaveToFile(Name("m.bin"));
  TMemStream Back;
  Back.LoadFromFile(Name("m.bin"));
  ASSERT_EQ(Back.Size(), 70000);
  EXPECT_EQ(0, std::memcmp(Back.Buffer(), Data.data(), Data.size()));
  EXPECT_THROW(Back.LoadFromFile(Name("none")), EFOpenError);
}

TEST_F(TempDir, CommitNewNeverReplacesAFile) {
  {
    TAtomicFileStream File(Name("backup.bin"), 0640);
    File.WriteBuffer("first", 5);
    // CommitNew creates the file only when the name is free and reports whether it did; the mode
    // given, 0640, applies to the new file.
    EXPECT_TRUE(File.CommitNew());
  }
  EXPECT_EQ(Slurp("backup.bin"), "first");
  EXPECT_EQ(fs::status(Dir / "backup.bin").permissions() & (fs::perms::group_write | fs::perms::others_all),
            fs::perms::none)
      << "a new file takes the mode asked for";
  {
    TAtomicFileStream File(Name("backup.bin"));
    File.WriteBuffer("second", 6);
    // The name now exists, so CommitNew returns false, leaves first in place and removes its
    // temporary file.
    EXPECT_FALSE(File.CommitNew());
  }
  EXPECT_EQ(Slurp("backup.bin"), "first");
  EXPECT_EQ(EntryCount(), 1u) << "the temporary file is gone";
}
