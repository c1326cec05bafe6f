// Reading ZIP archives from memory: stored and deflated members, exact names, the archive's size and
// comment limits, and the fixed texts for damaged, encrypted and otherwise compressed members.
#include "DownloadTestSupport.h"
#include "ShellTestSupport.h"

#include "shell/OnlineResources.h"
#include "shell/ZipArchive.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Text that deflate shrinks, so that the member really is deflated.
TTestBytes Repetitive(size_t Length) {
  TTestBytes B(Length);
  for (size_t I = 0; I < Length; ++I)
    B[I] = static_cast<uint8_t>("denomination "[I % 13]);
  return B;
}

// Runs Action and returns the UTF-8 text of the EZipException it throws, or "(no error)" when it
// returns normally. Any other exception passes through and fails the test, so a different kind of
// failure is never mistaken for a ZIP error.
std::string ErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EZipException& E) {
    return UnicodeToUTF8(E.Message());
  }
  return "(no error)";
}

TTestBytes TwoMembers() {
  // Builds one stored member followed by one deflated member; Names() is expected to list them in
  // this written order.
  return MakeZip({{"stored.txt", Bytes("plain text"), zmStore}, {"deflated.txt", Repetitive(5000), zmDeflate}});
}

} // namespace

TEST(ZipArchive, StoredAndDeflatedMembersComeOutAsTheyWent) {
  const TTestBytes Zip = TwoMembers();
  // The archive is checked first for method 0 (stored) and method 8 (deflate), so each extraction
  // below really goes down its own path.
  ASSERT_EQ(MethodOf(Zip, "stored.txt"), 0);
  ASSERT_EQ(MethodOf(Zip, "deflated.txt"), 8);
  const TZipFileReader Reader(Zip);
  EXPECT_EQ(Reader.Extract("stored.txt"), Bytes("plain text"));
  EXPECT_EQ(Reader.Extract("deflated.txt"), Repetitive(5000));
  EXPECT_EQ(Reader.Names(), (std::vector<AnsiString>{"stored.txt", "deflated.txt"}));
}

TEST(ZipArchive, MembersAreFoundByTheirExactName) {
  const TZipFileReader Reader(MakeZip({{"denoms.txt", Bytes("2019-05-21 x"), zmStore}}));
  EXPECT_TRUE(Reader.Contains("denoms.txt"));
  // Lookup is case-sensitive and needs the whole name, so a prefix of the name is not enough.
  EXPECT_FALSE(Reader.Contains("DENOMS.TXT"));
  EXPECT_FALSE(Reader.Contains("denoms"));
  EXPECT_EQ(ErrorOf([&] { Reader.Extract("DENOMS.TXT"); }), "File not found in ZIP content: DENOMS.TXT");
  // The name carries an embedded NUL. "denoms.txt", NUL and 'x' make 12 bytes, and the 31-byte
  // prefix makes 43, so the lookup must not stop at the NUL and the message keeps the full name.
  EXPECT_EQ(ErrorOf([&] { Reader.Extract(std::string("denoms.txt\0x", 12)); }),
            std::string("File not found in ZIP content: denoms.txt\0x", 43));
}

TEST(ZipArchive, ArchivesOfTheWrongShapeAreRefused) {
  // One empty member with an empty name gives the reader's lower bound, so the archive one byte
  // shorter at the next step must be refused.
  const TTestBytes Good = MakeZip({{"", {}, zmStore}}); // the smallest archive there is
  ASSERT_EQ(Good.size(), TZipFileReader::MinArchiveSize);
  EXPECT_NO_THROW(TZipFileReader{Good});

  TTestBytes Short(Good.begin(), Good.end() - 1);
  EXPECT_EQ(ErrorOf([&] { TZipFileReader{Short}; }), "ZIP file is too small.");
  EXPECT_EQ(ErrorOf([] { TZipFileReader{TTestBytes{}}; }), "ZIP file is too small.");

  // The page is long enough to pass the size check but is no archive, so it fails as invalid
  // rather than too small.
  const std::string Page = "<html><head><title>404 Not Found</title></head><body>" + std::string(100, ' ') + "</body>";
  EXPECT_EQ(ErrorOf([&] { TZipFileReader{Bytes(Page)}; }), "ZIP file is invalid.");

  const TTestBytes Zip = TwoMembers();
  // Half of a valid archive keeps its start but loses the directory at its end.
  const TTestBytes Truncated(Zip.begin(), Zip.begin() + static_cast<long>(Zip.size() / 2));
  EXPECT_EQ(ErrorOf([&] { TZipFileReader{Truncated}; }), "ZIP file is invalid.");

  TTestBytes Garbage(200, 0x55);
  // Only the local-header signature is right and the rest is filler, so the first four bytes alone
  // must not make an archive valid.
  Garbage[0] = 'P', Garbage[1] = 'K', Garbage[2] = 3, Garbage[3] = 4;
  EXPECT_EQ(ErrorOf([&] { TZipFileReader{Garbage}; }), "ZIP file is invalid.");
}

TEST(ZipArchive, AnArchiveCommentMayHoldUpTo32Bytes) {
  const std::vector<TZipEntry> Members{{"a.txt", Bytes("a"), zmStore}};
  const TZipFileReader Reader(MakeZip(Members, std::string(32, 'c')));
  EXPECT_EQ(Reader.Extract("a.txt"), Bytes("a"));
  // One byte more of comment than the limit turns an otherwise good archive into an invalid one.
  EXPECT_EQ(ErrorOf([&] { TZipFileReader{MakeZip(Members, std::string(33, 'c'))}; }), "ZIP file is invalid.");
}

TEST(ZipArchive, EncryptedAndOtherwiseCompressedMembersAreRefused) {
  TTestBytes Zip = MakeZip({{"secret.txt", Bytes("hidden"), zmStore},
                            {"bzip.txt", Bytes("other method"), zmStore},
                            {"fine.txt", Bytes("fine"), zmStore}});
  // Both members are patched after building, so the reader opens the archive without complaint and
  // the refusal comes only from Extract on that member.
  MarkEncrypted(Zip, "secret.txt");
  SetMethod(Zip, "bzip.txt", 12);
  const TZipFileReader Reader(Zip);
  EXPECT_EQ(ErrorOf([&] { Reader.Extract("secret.txt"); }), "File is encrypted: secret.txt");
  EXPECT_EQ(ErrorOf([&] { Reader.Extract("bzip.txt"); }), "ZIP unsupported compression method: 12.");
  // A refused member does not spoil the reader for the other members.
  EXPECT_EQ(Reader.Extract("fine.txt"), Bytes("fine"));
}

TEST(ZipArchive, DamagedMembersAreInvalid) {
  // A stored member whose directory sizes disagree.
  TTestBytes Sizes = MakeZip({{"a.txt", Bytes("abcdef"), zmStore}});
  // Offset 24 of a ZIP central directory entry is the uncompressed size, little-endian; setting
  // its low byte to 7 against 6 stored bytes makes the sizes disagree.
  Sizes[CentralEntryOffset(Sizes, "a.txt") + 24] = 7; // uncompressed size
  EXPECT_EQ(ErrorOf([&] { TZipFileReader(Sizes).Extract("a.txt"); }), "ZIP file is invalid.");

  // Deflated data that no longer inflates to what the directory says.
  TTestBytes Data = MakeZip({{"d.txt", Repetitive(5000), zmDeflate}});
  const size_t Start = MemberDataOffset(Data, "d.txt");
  // XOR with a nonzero constant changes each of the first 20 data bytes; the reader gives the same
  // text whether inflating fails or yields the wrong bytes.
  for (size_t I = Start; I < Start + 20; ++I)
    Data[I] ^= 0xA5;
  EXPECT_EQ(ErrorOf([&] { TZipFileReader(Data).Extract("d.txt"); }), "ZIP file is invalid.");
}

TEST(ZipArchive, ArchiveFilesAreReadUpTo1MiB) {
  TTempFolder Dir;
  // The member alone runs 1000 bytes past the limit, so the file is bigger than the limit.
  TTestBytes Big(MaxArchiveFileSize + 1000);
  for (size_t I = 0; I < Big.size(); ++I)
    Big[I] = static_cast<uint8_t>(I * 2654435761u >> 13);
  const TTestBytes Zip = MakeZip({{"big.bin", Big, zmStore}});
  WriteTestFile(Dir.Path() / "big.zip", Zip);
  // ReadArchiveFile cuts the file at MaxArchiveFileSize bytes instead of failing; the cut archive
  // has lost its directory end, so the reader then refuses it as invalid.
  const TBytes Read = ReadArchiveFile(Dir.Path() / "big.zip");
  EXPECT_EQ(static_cast<int64_t>(Read.size()), MaxArchiveFileSize);
  EXPECT_EQ(ErrorOf([&] { TZipFileReader{Read}; }), "ZIP file is invalid.");
}
