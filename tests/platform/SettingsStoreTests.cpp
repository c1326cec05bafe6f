// The settings store: registry export text read and written back, case-insensitive names, values of
// other types and other keys kept as they are, damaged files refused with the line, and saves that
// never lose the previous file (a crash between write and rename, a write that fails for lack of room).
#include "ScopedEnv.h"
#include "platform/OSError.h"
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own folder, built from the process id and the test's name and removed before
// use and after, so remains of an earlier run or a forked child's temporary file cannot reach
// another test; the store file lies two folders deeper, so Save must create the folders it needs.
class SettingsStore : public ::testing::Test {
protected:
  void SetUp() override {
    FFolder = fs::temp_directory_path() /
              ("tt-store-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FFolder);
    FFile = FFolder / "Brinmoor" / "DKT" / "4.reg";
  }
  // The save hook is global, not tied to a store; clearing it here keeps one test's failing hook
  // out of every later test.
  void TearDown() override {
    SetSettingsStoreSaveHook(nullptr);
    fs::remove_all(FFolder);
  }

  // Reads the file's exact bytes in binary mode, so the tests compare line endings and encodings
  // byte for byte.
  static std::string Read(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }
  static void Write(const fs::path& Path, const std::string& Bytes) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
  }
  // Files in the store's folder besides the store itself (left-over temporary files).
  std::vector<std::string> Strays() const {
    std::vector<std::string> Names;
    // directory_iterator throws when the folder does not exist, so Strays is only called after a
    // save has created it.
    for (const auto& Entry : fs::directory_iterator(FFile.parent_path()))
      if (Entry.path() != FFile) Names.push_back(Entry.path().filename().string());
    return Names;
  }
  // A saved store with two values, and its bytes.
  std::string SaveOriginal() {
    TSettingsStore Store(FFile);
    Store.WriteText(u"Database", u"DKT.fdb");
    Store.WriteInteger(u"Region", 3);
    Store.Save();
    return Read(FFile);
  }

  fs::path FFolder, FFile;
};

// Builds a UTF-16LE file image: the byte-order mark FF FE, then each code unit low byte first, so
// u'A' (0x0041) becomes the bytes 41 00.
std::string Utf16LE(const std::u16string& Text) {
  std::string Bytes = "\xFF\xFE";
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<char>(C & 0xFF));
    Bytes.push_back(static_cast<char>(C >> 8));
  }
  return Bytes;
}

} // namespace

TEST_F(SettingsStore, ValuesSurviveASaveWithTheirTypes) {
  TSettingsStore Store(FFile);
  EXPECT_FALSE(Store.Open()) << "no file yet: the key does not exist";
  Store.WriteText(u"Database", u"DKT.fdb");
  Store.WriteInteger(u"Region", 3);
  Store.WriteInteger(u"Negative", -2);
  Store.WriteText(u"Quoted \"name\"", u"C:\\path \"with\" quotes");
  Store.WriteText(u"Lines", u"first\r\nsecond");
  Store.WriteText(u"Umlauts", u"Gr\u00FC\u00DFe \u20AC \U0001F600");
  Store.WriteText(u"Empty", u"");
  // 0xD800 alone is an unpaired surrogate, which UTF-8 cannot encode; the case table below still
  // expects it back exactly, carried as a hex(1) value.
  Store.WriteText(u"Lone", std::u16string{u'a', char16_t(0xD800), u'b'});
  Store.Save();

  const std::string Text = Read(FFile);
  EXPECT_TRUE(Text.starts_with("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Brinmoor\\DKT\\4]\n"));
  EXPECT_NE(Text.find("\"Database\"=\"DKT.fdb\"\n"), std::string::npos);
  EXPECT_NE(Text.find("\"Region\"=dword:00000003\n"), std::string::npos);
  // A dword is written as eight hex digits of its 32-bit two's complement, so -2 becomes fffffffe
  // and reads back as -2.
  EXPECT_NE(Text.find("\"Negative\"=dword:fffffffe\n"), std::string::npos);
  EXPECT_NE(Text.find("\"Lines\"=hex(1):"), std::string::npos) << "a line break cannot stand between quotes";

  TSettingsStore Again(FFile);
  ASSERT_TRUE(Again.Open());
  // Eight values were written under eight distinct names, so eight must come back with none lost
  // or merged.
  ASSERT_EQ(Again.Values().size(), 8u);
  struct TCase { std::u16string Name; TSettingsValueType Type; std::u16string Text; int32_t Integer; };
  const TCase Cases[] = {
    {u"Database", svtText, u"DKT.fdb", 0},
    {u"Region", svtInteger, u"", 3},
    {u"Negative", svtInteger, u"", -2},
    {u"Quoted \"name\"", svtText, u"C:\\path \"with\" quotes", 0},
    {u"Lines", svtText, u"first\r\nsecond", 0},
    {u"Umlauts", svtText, u"Gr\u00FC\u00DFe \u20AC \U0001F600", 0},
    {u"Empty", svtText, u"", 0},
    {u"Lone", svtText, std::u16string{u'a', char16_t(0xD800), u'b'}, 0}, // UTF-8 cannot carry it; hex(1) can
  };
  for (const TCase& Case : Cases) {
    const TSettingsValue* V = Again.Find(Case.Name);
    ASSERT_NE(V, nullptr) << UnicodeToUTF8(Case.Name);
    EXPECT_EQ(V->Type, Case.Type) << UnicodeToUTF8(Case.Name);
    EXPECT_EQ(V->Text, Case.Text) << UnicodeToUTF8(Case.Name);
    EXPECT_EQ(V->Integer, Case.Integer) << UnicodeToUTF8(Case.Name);
  }
  // Formatting the store that was read must reproduce the saved bytes exactly, so write, read,
  // write is stable.
  EXPECT_EQ(Again.FormatText(), Text) << "reading and writing again changes nothing";
}

TEST_F(SettingsStore, RegistryEditorExportIsReadAndUnknownPartsAreKept) {
  // As the registry editor exports: UTF-16LE with its mark, CR LF, hex values over several lines, a
  // second key, comments.
  const std::u16string Export =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Other]\r\n"
      u"\"Keep\"=\"me\"\r\n\r\n"
      u"[HKEY_CURRENT_USER\\SOFTWARE\\Brinmoor\\DKT\\4]\r\n"
      u"; a comment\r\n"
      u"\"region\"=dword:0000000A\r\n"
      u"\"Blob\"=hex:01,02,03,\\\r\n  04,05\r\n"
      u"\"Path\"=hex(2):25,00,48,00,00,00\r\n"
      u"@=\"default\"\r\n"
      u"\"Bar\"=\"text\"\r\n";
  Write(FFile, Utf16LE(Export));

  TSettingsStore Store(FFile);
  ASSERT_TRUE(Store.Open());
  // The key line spells SOFTWARE in capitals and the value was stored as region; both match
  // because keys and value names are compared without regard to case.
  const TSettingsValue* Region = Store.Find(u"REGION");
  ASSERT_NE(Region, nullptr) << "names are matched without regard to case";
  EXPECT_EQ(Region->Type, svtInteger);
  // dword digits are hexadecimal: 0000000A is 10.
  EXPECT_EQ(Region->Integer, 10);
  ASSERT_NE(Store.Find(u"Blob"), nullptr);
  EXPECT_EQ(Store.Find(u"Blob")->Type, svtOther);
  EXPECT_EQ(Store.Find(u"Path")->Type, svtOther);
  // The @ line is the key's default value, reached by the empty name.
  EXPECT_EQ(Store.Find(u"")->Text, u"default");
  EXPECT_EQ(Store.Find(u"Keep"), nullptr) << "values of another key are not ours";

  Store.WriteInteger(u"Region", 4);
  Store.WriteText(u"New", u"value");
  Store.Save();
  const std::string Text = Read(FFile);
  // Writing Region updates the entry stored as region in place, so the stored spelling stays and
  // no second entry appears.
  EXPECT_NE(Text.find("\"region\"=dword:00000004\n"), std::string::npos) << "the stored spelling stays";
  EXPECT_EQ(Text.find("\"Region\""), std::string::npos);
  // Values of unknown types are written back as read, continuation line included, with CR LF
  // turned into LF.
  EXPECT_NE(Text.find("\"Blob\"=hex:01,02,03,\\\n  04,05\n"), std::string::npos);
  EXPECT_NE(Text.find("\"Path\"=hex(2):25,00,48,00,00,00\n"), std::string::npos);
  // The foreign key and its values are kept in the output although Find does not see them.
  EXPECT_NE(Text.find("[HKEY_CURRENT_USER\\Software\\Other]\n\"Keep\"=\"me\"\n"), std::string::npos);
  EXPECT_NE(Text.find("\"New\"=\"value\"\n"), std::string::npos);
}

TEST_F(SettingsStore, OlderExportsInTheAnsiCodePageAreRead) {
  TSettingsStore Store(FFile);
  Store.ParseText("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brinmoor\\DKT\\4]\r\n\"Name\"=\"Gr\xFC\xDF" "e \x80\"\r\n");
  ASSERT_NE(Store.Find(u"Name"), nullptr);
  EXPECT_EQ(Store.Find(u"Name")->Text, u"Gr\u00FC\u00DFe \u20AC");
  EXPECT_NE(Store.FormatText().find("\"Name\"=\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\"\n"), std::string::npos)
      << "written back as UTF-8";
}

TEST_F(SettingsStore, DamagedFilesAreRefusedWithTheirLine) {
  const std::string Head = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Brinmoor\\DKT\\4]\n";
  struct TCase { std::string Bytes; std::string Expected; };
  const TCase Cases[] = {
    {"", "empty file"},
    {"\n\n", "empty file"},
    {"[HKEY_CURRENT_USER\\Software\\Brinmoor\\DKT\\4]\n\"A\"=\"b\"\n", "line 1:"},
    {"Windows Registry Editor Version 5.00\n\"A\"=\"b\"\n", "line 2: value outside a key"},
    {Head + "[HKEY_CURRENT_USER\\Software\n", "line 3: unterminated key"},
    {Head + "\"A\"=\"\xC3\x28\"\n", "not UTF-8"},
    {"\xFF\xFE\x41", "odd length"},
    {std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "unpaired surrogate"},
  };
  for (const TCase& Case : Cases) {
    TSettingsStore Store(FFile);
    try {
      Store.ParseText(Case.Bytes);
      ADD_FAILURE() << "accepted: " << Case.Bytes;
    } catch (const ESettingsFileError& E) {
      EXPECT_NE(std::string(E.what()).find(Case.Expected), std::string::npos) << E.what();
      EXPECT_TRUE(Store.Values().empty());
    }
  }

  Write(FFile, "garbage\n" + Head);
  TSettingsStore Store(FFile);
  try {
    Store.Open();
    ADD_FAILURE() << "a damaged file opened";
  } catch (const ESettingsFileError& E) {
    EXPECT_NE(std::string(E.what()).find(FFile.string() + ": line 1:"), std::string::npos) << E.what();
  }
}

// A single value line that cannot be parsed does not refuse the file: it is recorded in
// UnreadLines with its line number and reason, given no name, and written back verbatim in its
// place, while the lines around it are read normally.
TEST_F(SettingsStore, AnUnreadableLineIsKeptVerbatimAndTheRestIsRead) {
  const std::string Head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Brinmoor\\DKT\\4]\n";
  struct TCase { std::string Line; std::string Reason; };
  const TCase Cases[] = {
    {"\"Region\"=dword:123456789a", "a dword value needs 1 to 8"},
    {"\"A\"=dword:12x4", "a dword value needs 1 to 8"},
    {"\"A\"=dword:", "a dword value needs 1 to 8"},
    {"\"A\"=\"unterminated", "unterminated text"},
    {"\"A\"=\"b\" tail", "characters after"},
    {"A=\"b\"", "a value must begin"},
    {"\"A\" \"b\"", "\"=\" expected"},
    {"  this is not a value  ", "a value must begin"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Line);
    const std::string Text = Head + "\"Database\"=\"shop.fdb\"\n" + Case.Line + "\n\"Language\"=\"frFR\"\n";
    Write(FFile, Text);
    TSettingsStore Store(FFile);
    ASSERT_TRUE(Store.Open());
    ASSERT_EQ(Store.UnreadLines().size(), 1u);
    EXPECT_EQ(Store.UnreadLines()[0].Line, 5u);
    EXPECT_NE(Store.UnreadLines()[0].Reason.find(Case.Reason), std::string::npos) << Store.UnreadLines()[0].Reason;
    ASSERT_NE(Store.Find(u"Database"), nullptr);
    EXPECT_EQ(Store.Find(u"Database")->Text, u"shop.fdb");
    ASSERT_NE(Store.Find(u"Language"), nullptr);
    // In the first case the unread line starts with "Region", yet no value of that name may exist.
    EXPECT_EQ(Store.Find(u"Region"), nullptr) << "an unread line has no name";
    EXPECT_EQ(Store.FormatText(), Text) << "written back exactly, in its place";

    // Saving with a new value keeps the line as well.
    Store.WriteInteger(u"Region", 2);
    Store.Save();
    const std::string Saved = Read(FFile);
    // The unread line must still stand between Database and Language after a save that added
    // Region.
    EXPECT_NE(Saved.find("\n" + Case.Line + "\n\"Language\""), std::string::npos) << Saved;
    TSettingsStore Again(FFile);
    ASSERT_TRUE(Again.Open());
    EXPECT_EQ(Again.Find(u"Region")->Integer, 2);
    // Reopening finds the same single unread line, because it was written back unchanged.
    EXPECT_EQ(Again.UnreadLines().size(), 1u);
  }
}

// Saving through a symbolic link must write the link's target, keep the link and the target's mode
// of 0640, and leave nothing but the link in the store's folder.
TEST_F(SettingsStore, ASymbolicLinkIsWrittenThroughAndANewFileIsTheUsersAlone) {
  // Settings kept in a repository of dotfiles, linked into place.
  const fs::path Kept = FFolder / "dotfiles" / "4.reg";
  Write(Kept, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Brinmoor\\DKT\\4]\n");
  fs::permissions(Kept, fs::perms(0640));
  fs::create_directories(FFile.parent_path());
  fs::create_symlink(Kept, FFile);
  TSettingsStore Store(FFile);
  ASSERT_TRUE(Store.Open());
  Store.WriteInteger(u"Region", 4);
  Store.Save();
  EXPECT_TRUE(fs::is_symlink(FFile)) << "the link stays a link";
  EXPECT_NE(Read(Kept).find("\"Region\"=dword:00000004"), std::string::npos) << Read(Kept);
  EXPECT_EQ(fs::status(Kept).permissions() & fs::perms::all, fs::perms(0640)) << "its permissions stay";
  EXPECT_TRUE(Strays().empty());

  const fs::path Fresh = FFolder / "fresh" / "4.reg";
  TSettingsStore New(Fresh);
  New.WriteInteger(u"Region", 1);
  New.Save();
  // A store file that did not exist before is created with no group or other permission bits.
  EXPECT_EQ(fs::status(Fresh).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(SettingsStore, NamesWithControlCharactersAreRefused) {
  TSettingsStore Store(FFile);
  // A name holding a line break would break the one-value-per-line format; it is refused before
  // the store changes.
  EXPECT_THROW(Store.WriteText(u"two\nlines", u"x"), EArgumentException);
  EXPECT_TRUE(Store.Values().empty());
}

TEST_F(SettingsStore, AFailingSaveLeavesThePreviousFile) {
  const std::string Original = SaveOriginal();
  // The hook runs once the temporary file is written and before the rename; throwing there must
  // leave the old file's bytes untouched and remove the temporary file.
  SetSettingsStoreSaveHook([](const fs::path& Temporary) {
    EXPECT_TRUE(fs::exists(Temporary));
    throw EOSError(EIO, "simulated failure before the rename");
  });
  TSettingsStore Store(FFile);
  ASSERT_TRUE(Store.Open());
  Store.WriteInteger(u"Region", 4);
  EXPECT_THROW(Store.Save(), EOSError);
  EXPECT_EQ(Read(FFile), Original);
  EXPECT_TRUE(Strays().empty()) << "the temporary file is removed";
}

TEST_F(SettingsStore, ACrashBetweenWriteAndRenameLeavesThePreviousFile) {
  const std::string Original = SaveOriginal();
  // The crash runs in a forked child so SIGKILL ends only the child; no destructor or cleanup code
  // runs, exactly as in a real crash.
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // The process dies the hard way once the new content is complete on disk, before the rename.
    SetSettingsStoreSaveHook([](const fs::path&) { raise(SIGKILL); });
    TSettingsStore Store(FFile);
    Store.Open();
    Store.WriteInteger(u"Region", 4);
    Store.WriteText(u"Database", u"other.fdb");
    Store.Save();
    // _exit skips atexit handlers and destructors in the child; it is reached only if the hook
    // failed to kill it, which the parent then reports.
    _exit(0);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << "status " << Status;

  EXPECT_EQ(Read(FFile), Original);
  TSettingsStore Store(FFile);
  ASSERT_TRUE(Store.Open());
  EXPECT_EQ(Store.Find(u"Region")->Integer, 3);
  // The crash leaves its temporary file; the next save still works and replaces the store.
  EXPECT_EQ(Strays().size(), 1u);
  Store.WriteInteger(u"Region", 5);
  Store.Save();
  TSettingsStore Again(FFile);
  ASSERT_TRUE(Again.Open());
  EXPECT_EQ(Again.Find(u"Region")->Integer, 5);
}

TEST_F(SettingsStore, AFullDiskDuringTheWriteLeavesThePreviousFile) {
  const std::string Original = SaveOriginal();
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // A file-size limit below the new content makes write() fail part-way, as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    rlimit Limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &Limit);
    TSettingsStore Store(FFile);
    Store.Open();
    Store.WriteText(u"Big", std::u16string(4096, u'x'));
    // Exit codes tell the parent which way the save ended: 10 for EOSError, 11 for any other
    // exception, 12 for no exception.
    try {
      Store.Save();
    } catch (const EOSError&) {
      _exit(10);
    } catch (...) {
      _exit(11);
    }
    _exit(12);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 10) << "the save reports the failed write";
  EXPECT_EQ(Read(FFile), Original);
  EXPECT_TRUE(Strays().empty()) << "the temporary file is removed";
}

TEST_F(SettingsStore, DefaultFileFollowsXDGConfigHome) {
  // TScopedEnv sets the variable for this scope only; the default file is that folder plus
  // Brinmoor/DKT/4.reg.
  TScopedEnv ConfigHome("XDG_CONFIG_HOME", "/tmp/tt-config-home");
  EXPECT_EQ(TSettingsStore::DefaultFileName(), fs::path("/tmp/tt-config-home/Brinmoor/DKT/4.reg"));
}
