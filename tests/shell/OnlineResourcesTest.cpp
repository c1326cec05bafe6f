// Downloads of the official and firmware archives against a server on 127.0.0.1 and local files: what
// replaces the archive file and what leaves it alone, the request's agent name and cache headers,
// links resolved against the download base, and the texts read back from the archives.
#include "DownloadTestSupport.h"
#include "ShellTestSupport.h"

#include "dataset/DataSetIO.h"
#include "scale/Denom7391.h"
#include "shell/OnlineResources.h"
#include "scale/MS7391Codes.h"
#include "shell/ZipArchive.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace {

// One active coin record and a list name, so the list is not empty; the test of refused archives
// expects an empty dataset to be rejected with "holds no denominations".
IMemDataSet SmallTable() {
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(u"EUROAREA");
  auto* Coin = static_cast<TDenom7391*>(DS->AddRecord());
  Coin->SetKey(static_cast<int32_t>(0x8196B215u)); // EUR coin 0.50, active
  Coin->SetWeightRef1(7.8);
  Coin->SetSDRef1(0.025);
  return DS;
}

// Builds the four members a region archive carries: the dataset, the version text whose leading
// date becomes the list date (ReadOfficialListOfRegion reads it back as its Date), and two
// language texts. The language texts let DenominationsTextOf show its exact match and its
// fallback.
TTestBytes OfficialArchive(const std::string& Version = "2019-05-21 Euro area") {
  return MakeZip({{"denoms.mds", DataSetToBytes(SmallTable())},
                  {"denoms.txt", Bytes(Version)},
                  {"denoms2_enEN.txt", Bytes("Euro area, English")},
                  {"denoms2_deDE.txt", Bytes("Euroraum, Deutsch \xC3\xA4")}});
}

// Only enEN and nlNL texts, so a request for frFR has to fall back to the English text, as
// TheFirmwareArchiveIsRefreshedLikeTheList expects.
TTestBytes FirmwareArchive() {
  return MakeZip({{"firmwares_enEN.txt", Bytes("Firmware 2.10")}, {"firmwares_nlNL.txt", Bytes("Firmware 2.10 NL")}});
}

// The translation table of the tests: the links and the unknown-version text.
std::map<UnicodeString, UnicodeString> Texts = {
    {u"RegionLink_9", u"official/region3.zip"},
    {u"FirmwareLink", u"official/firmware.zip"},
    {u"Unknown_Version", u"Unknown version"},
};

// An unknown key comes back unchanged, so a missing RegionLink_<n> resolves to a file named after
// the key itself; LinksAreResolvedAgainstTheDownloadBase relies on that.
UnicodeString Lookup(const UnicodeString& Key) {
  const auto It = Texts.find(Key);
  return It == Texts.end() ? Key : It->second;
}

// Bounds each transfer so a hung server fails the test instead of blocking it;
// ASlowServerRunsIntoTheTimeOut lowers the total bound further on the fixture's copy.
THttpOptions QuickOptions() {
  THttpOptions O;
  O.ConnectTimeoutMs = 10000;
  O.TotalTimeoutMs = 20000;
  return O;
}

// Answers of the test server.
THttpTestRoute Ok(TTestBytes Body, const std::string& Type = "application/zip") {
  // Only the body and type are set; status, reason and the other fields keep THttpTestRoute's
  // defaults (200 "OK", no stall, no Location, the body's own length).
  THttpTestRoute R;
  R.Body = std::move(Body);
  R.ContentType = Type;
  return R;
}

THttpTestRoute Answer(int Status, const std::string& Reason, TTestBytes Body, const std::string& Type) {
  // Starts from Ok so body and content type are filled first; only status and reason are
  // overwritten.
  THttpTestRoute R = Ok(std::move(Body), Type);
  R.Status = Status;
  R.Reason = Reason;
  return R;
}

THttpTestRoute Redirect(const std::string& Location) {
  // An empty text body with status 302; the Location may be a path on the same server or a whole
  // URL, such as the file URL the redirect test hands over.
  THttpTestRoute R = Answer(302, "Found", {}, "text/plain");
  R.Location = Location;
  return R;
}

THttpTestRoute Stalled(TTestBytes Body, int32_t StallMs) {
  // The server waits StallMs before answering, so a total timeout shorter than that ends the
  // transfer first.
  THttpTestRoute R = Ok(std::move(Body));
  R.StallMs = StallMs;
  return R;
}

THttpTestRoute CutShort(TTestBytes Body, int64_t Announced) {
  // Announces a Content-Length larger than the body, so the client sees the connection close
  // before the promised length arrives.
  THttpTestRoute R = Ok(std::move(Body));
  R.DeclaredLength = Announced;
  return R;
}

// Members are built in declaration order: the temporary folder first, then the environment
// overrides that point into it, then the server. They are torn down in reverse, so the server
// stops and the variables are restored before the folder goes. XDG_DATA_HOME sends downloads into
// the folder, the shipped data folder is redirected to an empty place, and no_proxy "*" keeps a
// proxy set in the environment out of the way of the local server.
class OnlineResources : public ::testing::Test {
protected:
  TTempFolder Dir;
  TScopedEnv DataHome{"XDG_DATA_HOME", (Dir.Path() / "home").string()};
  TScopedEnv Shipped{"TABLETENDER_DATA_DIR", (Dir.Path() / "shipped").string()};
  TScopedEnv NoProxy{"no_proxy", "*"};
  THttpTestServer Server;
  THttpOptions Quick = QuickOptions();

  // The downloaded archive of a region under the redirected data home; region 9 gives
  // denominations9.dat, region 8 gives denominations8.dat, so each region keeps its own file.
  fs::path DenomsFile(int Region = 9) const {
    return Dir.Path() / "home" / "Tabletender" / ("denominations" + std::to_string(Region) + ".dat");
  }
  fs::path FirmwareFile() const { return Dir.Path() / "home" / "Tabletender" / "firmwareversion.dat"; }

  TDownloadOutcome Denominations(bool NoDownload = false) {
    // Region 9's link in Texts is official/region3.zip, so with the base /dl/ the request goes to
    // /dl/official/region3.zip, the path every test routes. Quick is read at call time, so a test
    // may change it first.
    return GetLatestDenominations(9, Lookup, U(Server.URL("/dl/")), NoDownload, Quick);
  }

  // An older archive already in place (region 9: one the program does not ship).
  TTestBytes PlaceOldArchive() {
    // A valid archive with an earlier date than OfficialArchive's default, so a newer download is
    // allowed to replace it and an older one is refused.
    const TTestBytes Old = OfficialArchive("2018-01-02 old");
    WriteTestFile(DenomsFile(), Old);
    return Old;
  }

  void ExpectKept(const TDownloadOutcome& Out, const TTestBytes& Old, const std::string& ReasonPart) {
    // A failed download must say why (the reason contains ReasonPart) and leave the archive
    // byte-identical to what was there before.
    EXPECT_EQ(Out.State, dlsFailed);
    EXPECT_NE(UnicodeToUTF8(Out.Reason).find(ReasonPart), std::string::npos) << UnicodeToUTF8(Out.Reason);
    EXPECT_EQ(ReadTestFile(DenomsFile()), Old);
  }
};

} // namespace

TEST_F(OnlineResources, AnArchiveAnsweredWith200ReplacesTheFileByteForByte) {
  // The archive placed first is older, so the download counts as newer and must replace it.
  const TTestBytes Archive = OfficialArchive();
  Server.Route("/dl/official/region3.zip", Ok(Archive));
  PlaceOldArchive();

  const TDownloadOutcome Out = Denominations();
  EXPECT_EQ(Out.State, dlsReplaced) << UnicodeToUTF8(Out.Reason);
  EXPECT_EQ(Out.URL, U(Server.URL("/dl/official/region3.zip")));
  EXPECT_EQ(Out.File, DenomsFile());
  EXPECT_EQ(ReadTestFile(DenomsFile()), Archive);

  const std::vector<THttpTestRequest> Requests = Server.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  // The request must carry this agent name and ask every cache on the way not to answer from
  // storage; header names are compared in lower case as the server records them.
  EXPECT_EQ(Requests[0].Headers.at("user-agent"), "Viva Dazuvizadi");
  EXPECT_EQ(Requests[0].Headers.at("cache-control"), "no-cache");
  EXPECT_EQ(Requests[0].Headers.at("pragma"), "no-cache");

  // The same answer again leaves the file alone and says so.
  EXPECT_EQ(Denominations().State, dlsUnchanged);
  // The second download returns the same bytes; the outcome reports dlsUnchanged and the file
  // keeps its content.
  EXPECT_EQ(ReadTestFile(DenomsFile()), Archive);
}

TEST_F(OnlineResources, AFailedDownloadKeepsTheArchiveAndSaysWhy) {
  const TTestBytes Archive = OfficialArchive();
  // The first half of the archive (for a 1000-byte archive, bytes 0 to 499) loses the central
  // directory at its end, so it cannot be opened as a ZIP. The cast gives the iterator offset a
  // signed type.
  const TTestBytes Truncated(Archive.begin(), Archive.begin() + static_cast<long>(Archive.size() / 2));
  // The HTML page answered with 200 is padded with spaces so that it is read as a ZIP and refused
  // as invalid, whereas the empty body is refused earlier as too small. The cut-short case
  // announces the whole archive's length but sends only half.
  struct TCase {
    const char* Name;
    THttpTestRoute Route;
    const char* Reason;
  } Cases[] = {
      {"404 with an HTML page", Answer(404, "Not Found", Bytes("<html>gone</html>"), "text/html"), "404"},
      {"500 with an archive", Answer(500, "Internal Server Error", Archive, "application/zip"), "500"},
      {"200 with an HTML page", Ok(Bytes("<html>" + std::string(200, ' ') + "</html>"), "text/html"),
       "ZIP file is invalid."},
      {"200 with a truncated archive", Ok(Truncated), "ZIP file is invalid."},
      {"200 with an empty body", Ok({}), "ZIP file is too small."},
      {"a connection closed before the announced length",
       CutShort(Truncated, static_cast<int64_t>(Archive.size())), "transfer closed"},
      {"an archive without the list", Ok(MakeZip({{"denoms.txt", Bytes("2019-05-21 list missing")}})),
       "File not found in ZIP content: denoms.mds"},
      {"an archive without the version text", Ok(MakeZip({{"denoms.mds", DataSetToBytes(SmallTable())}})),
       "File not found in ZIP content: denoms.txt"},
  };
  // One old archive serves all cases; each case must leave it intact, so a case that overwrites it
  // would also break the cases after it.
  const TTestBytes Old = PlaceOldArchive();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Server.Route("/dl/official/region3.zip", C.Route);
    ExpectKept(Denominations(), Old, C.Reason);
  }
}

TEST_F(OnlineResources, ASlowServerRunsIntoTheTimeOut) {
  Server.Route("/dl/official/region3.zip", Stalled(OfficialArchive(), 60000));
  const TTestBytes Old = PlaceOldArchive();
  // Set after the fixture made Quick and before the call that reads it: 300 ms against a 60000 ms
  // stall. The substring "imed out" matches the message whether it starts with an upper or a lower
  // case letter.
  Quick.TotalTimeoutMs = 300;
  ExpectKept(Denominations(), Old, "imed out");
}

TEST_F(OnlineResources, RedirectsAreFollowedButNeverIntoLocalFiles) {
  const TTestBytes Archive = OfficialArchive();
  Server.Route("/dl/official/region3.zip", Redirect("/moved/r3.zip"));
  Server.Route("/moved/r3.zip", Ok(Archive));
  const TDownloadOutcome Out = Denominations();
  EXPECT_EQ(Out.State, dlsReplaced) << UnicodeToUTF8(Out.Reason);
  EXPECT_EQ(ReadTestFile(DenomsFile()), Archive);
  // EffectiveURL reports where the redirect led, not the address first asked for.
  EXPECT_EQ(DownloadURL(U(Server.URL("/dl/official/region3.zip")), Quick).EffectiveURL, Server.URL("/moved/r3.zip"));

  WriteTestFile(Dir.Path() / "local.zip", Archive);
  // A redirect to a file: URL must be refused; RedirectProtocolsFor, tested at the end of this
  // file, allows only http and https.
  Server.Route("/dl/official/region3.zip",
               Redirect(FileURL(Dir.Path() / "local.zip")));
  EXPECT_EQ(Denominations().State, dlsFailed);
}

TEST_F(OnlineResources, RegionZeroFetchesNothing) {
  // Region 0 means no region chosen: nothing is requested and the outcome carries no URL.
  const TDownloadOutcome Out = GetLatestDenominations(0, Lookup, U(Server.URL("/dl/")), false, Quick);
  EXPECT_EQ(Out.State, dlsSkipped);
  EXPECT_TRUE(Out.URL.empty());
  EXPECT_TRUE(Server.Requests().empty());
}

TEST_F(OnlineResources, NoDownloadMakesTheRequestsAndKeepsBothFiles) {
  Server.Route("/dl/official/region3.zip", Ok(OfficialArchive()));
  Server.Route("/dl/official/firmware.zip", Ok(FirmwareArchive()));
  const TTestBytes Old = PlaceOldArchive();
  EXPECT_EQ(Denominations(true).State, dlsKept);
  EXPECT_EQ(GetLatestFirmware(Lookup, U(Server.URL("/dl/")), true, Quick).State, dlsKept);
  // With NoDownload both requests are still made (two recorded), but neither file is written: the
  // old list stays and no firmware file appears.
  EXPECT_EQ(Server.Requests().size(), 2u);
  EXPECT_EQ(ReadTestFile(DenomsFile()), Old);
  EXPECT_FALSE(fs::exists(FirmwareFile()));

  // NoDownloadRequested takes argc and argv; it is expected to be true only when argv[1] is
  // exactly "NODOWNLOAD" with no further arguments, in upper case.
  const char* WithFlag[] = {"tabletender", "NODOWNLOAD"};
  const char* Lower[] = {"tabletender", "nodownload"};
  const char* Second[] = {"tabletender", "x", "NODOWNLOAD"};
  const char* Alone[] = {"tabletender"};
  EXPECT_TRUE(NoDownloadRequested(2, WithFlag));
  EXPECT_FALSE(NoDownloadRequested(2, Lower));
  EXPECT_FALSE(NoDownloadRequested(3, Second));
  EXPECT_FALSE(NoDownloadRequested(1, Alone));
}

TEST_F(OnlineResources, TheFirmwareArchiveIsRefreshedLikeTheList) {
  const TTestBytes Archive = FirmwareArchive();
  Server.Route("/dl/official/firmware.zip", Ok(Archive));
  const TDownloadOutcome Out = GetLatestFirmware(Lookup, U(Server.URL("/dl/")), false, Quick);
  EXPECT_EQ(Out.State, dlsReplaced) << UnicodeToUTF8(Out.Reason);
  EXPECT_EQ(ReadTestFile(FirmwareFile()), Archive);
  // nlNL has its own text; frFR has none and gets the enEN text.
  EXPECT_EQ(ReadFirmwareVersion(u"nlNL", Lookup), u"Firmware 2.10 NL");
  EXPECT_EQ(ReadFirmwareVersion(u"frFR", Lookup), u"Firmware 2.10");
}

TEST_F(OnlineResources, LinksAreResolvedAgainstTheDownloadBase) {
  // A local folder as the base, as the program ships it.
  const fs::path Folder = Dir.Path() / "base dir";
  const TTestBytes Shipped = OfficialArchive();
  WriteTestFile(Folder / "official" / "region3.zip", Shipped);
  // FileURL with true gives a folder URL ending in a slash with the space escaped, so links can be
  // appended to it directly.
  const UnicodeString Base = U(FileURL(Folder, true));
  EXPECT_EQ(UnicodeToUTF8(Base).find(' '), std::string::npos);
  const TDownloadOutcome Local = GetLatestDenominations(9, Lookup, Base, false, Quick);
  EXPECT_EQ(Local.State, dlsReplaced) << UnicodeToUTF8(Local.Reason);
  EXPECT_EQ(ReadTestFile(DenomsFile()), Shipped);

  // An absolute address in the text ignores the base.
  const TTestBytes Elsewhere = OfficialArchive("2020-02-02 elsewhere");
  Server.Route("/elsewhere.zip", Ok(Elsewhere));
  // Texts is shared by every test of this file, so the added key is erased again right after its
  // use.
  Texts[u"RegionLink_8"] = U(Server.URL("/elsewhere.zip"));
  EXPECT_EQ(GetLatestDenominations(8, Lookup, Base, false, Quick).State, dlsReplaced);
  EXPECT_EQ(ReadTestFile(DenomsFile(8)), Elsewhere);
  EXPECT_EQ(ReadTestFile(DenomsFile(9)), Shipped) << "each region keeps its own archive";
  Texts.erase(u"RegionLink_8");

  // A missing key resolves to a file that is not there.
  const TDownloadOutcome Missing = GetLatestDenominations(5, Lookup, Base, false, Quick);
  EXPECT_EQ(Missing.State, dlsFailed);
  // Lookup returns the key itself, so the failed URL is the base followed by "RegionLink_5".
  EXPECT_EQ(UnicodeToUTF8(Missing.URL), FileURL(Folder, true) + "RegionLink_5");

  // Standard relative resolution: a base without a final slash loses its last segment, a link
  // starting with a slash replaces the whole path, and an absolute link ignores the base, even an
  // empty one.
  struct {
    const char* Base;
    const char* Link;
    const char* Expected;
  } Cases[] = {
      {"http://host/a/b/", "official/region1.zip", "http://host/a/b/official/region1.zip"},
      {"http://host/a/b", "official/region1.zip", "http://host/a/official/region1.zip"},
      {"http://host/a/", "/root.zip", "http://host/root.zip"},
      {"file:///usr/share/tabletender/", "official/firmware.zip", "file:///usr/share/tabletender/official/firmware.zip"},
      {"file:///x/", "https://example.org/list.zip", "https://example.org/list.zip"},
      {"", "https://example.org/list.zip", "https://example.org/list.zip"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(UnicodeToUTF8(ResolveDownloadLink(U(C.Link), U(C.Base))), C.Expected) << C.Base << " + " << C.Link;
  EXPECT_TRUE(ResolveDownloadLink(u"", u"http://host/").empty());
}

TEST_F(OnlineResources, VersionTextsFollowTheLanguageFallbacks) {
  const TTestBytes Archive = OfficialArchive();
  // Exact language first, then enEN, then the language-free denoms.txt; with none of them
  // DenominationsTextOf throws, while FirmwareTextOf gives an empty text.
  EXPECT_EQ(DenominationsTextOf(Archive, u"deDE"), u"Euroraum, Deutsch \u00E4");
  EXPECT_EQ(DenominationsTextOf(Archive, u"frFR"), u"Euro area, English");
  EXPECT_EQ(DenominationsTextOf(MakeZip({{"denoms.mds", Bytes("x")}, {"denoms.txt", Bytes("2019-05-21 v")}}), u"frFR"),
            u"2019-05-21 v");
  EXPECT_THROW(DenominationsTextOf(MakeZip({{"denoms.mds", Bytes("x")}}), u"enEN"), EZipException);
  EXPECT_EQ(FirmwareTextOf(MakeZip({{"readme.txt", Bytes("nothing")}}), u"enEN"), u"");

  // Reading from the files: nothing there, then the shipped copy, then the downloaded one. Region 9
  // is one the program does not ship.
  EXPECT_EQ(ReadDenominationsVersion(9, u"enEN", Lookup), u"Unknown version");
  WriteTestFile(Dir.Path() / "shipped" / "official" / "region9.zip",
                MakeZip({{"denoms.mds", Bytes("x")}, {"denoms.txt", Bytes("2019-05-21 shipped")}}));
  EXPECT_EQ(DenominationsArchiveFile(9), Dir.Path() / "shipped" / "official" / "region9.zip");
  EXPECT_EQ(ReadDenominationsVersion(9, u"enEN", Lookup), u"2019-05-21 shipped");
  // A downloaded archive that is a readable ZIP but has no version text is still preferred over
  // the shipped copy here, and its version then reads as unknown.
  WriteTestFile(DenomsFile(9), MakeZip({{"denoms.mds", Bytes("x")}}));
  EXPECT_EQ(DenominationsArchiveFile(9), DenomsFile(9));
  EXPECT_EQ(ReadDenominationsVersion(9, u"enEN", Lookup), u"Unknown version");
}

TEST_F(OnlineResources, TheOfficialListAndItsDateComeFromTheArchive) {
  WriteTestFile(Dir.Path() / "shipped" / "official" / "region9.zip", OfficialArchive());
  const TOfficialList List = ReadOfficialListOfRegion(9);
  ASSERT_TRUE(List.Denoms);
  EXPECT_EQ(List.Denoms->GetName(), u"EUROAREA");
  EXPECT_EQ(List.Denoms->GetRecordCount(), 1);
  // The date comes from the leading date of denoms.txt in the shipped copy.
  EXPECT_EQ(List.Date, EncodeDate(2019, 5, 21));

  // Region 8 has neither a shipped nor a downloaded archive, so no dataset is returned.
  EXPECT_FALSE(ReadOfficialListOfRegion(8).Denoms);
  WriteTestFile(DenomsFile(9), Bytes("<html>not an archive</html>"));
  // A downloaded file that is not an archive is passed over and the shipped copy's date is
  // returned.
  EXPECT_EQ(ReadOfficialListOfRegion(9).Date, EncodeDate(2019, 5, 21)) << "a download that cannot be read gives way";
}

namespace {

// A list of one GBP coin, a currency region 9's shipped list does not count.
TTestBytes PoundArchive(const std::string& Version) {
  IMemDataSet DS = TDenom7391::CreateDataset();
  // The name is used as it stands; only the currency of its record is examined.
  DS->SetName(u"  GREATB");
  auto* Coin = static_cast<TDenom7391*>(DS->AddRecord());
  uint16_t Code = 0;
  EXPECT_TRUE(TryEncodeCurrencyCode(u"GBP", Code));
  // The GBP code is shifted left by 8 bits and combined with the constant's bits to form the key.
  Coin->SetKey(static_cast<int32_t>(0x81800021u | static_cast<uint32_t>(Code) << 8)); // the 1 pound coin, active
  Coin->SetWeightRef1(8.75);
  Coin->SetSDRef1(0.05);
  return MakeZip({{"denoms.mds", DataSetToBytes(DS)}, {"denoms.txt", Bytes(Version)}});
}

} // namespace

// Each case is a download the region must refuse: no records, a currency other than region 9's, or
// a date older than the list already in use (the downloaded one, not the older shipped one). An
// undated list counts as older.
TEST_F(OnlineResources, AnArchiveThatCannotBeTheRegionsListIsRefused) {
  // Region 9 ships a euro list of 2015; the list downloaded before is of 2018.
  WriteTestFile(Dir.Path() / "shipped" / "official" / "region9.zip", OfficialArchive("2015-01-01 shipped"));
  const TTestBytes Old = PlaceOldArchive();
  struct TCase {
    const char* Name;
    TTestBytes Archive;
    const char* Reason;
  } Cases[] = {
      {"an empty list",
       MakeZip({{"denoms.mds", DataSetToBytes(TDenom7391::CreateDataset())}, {"denoms.txt", Bytes("2020-01-01 empty")}}),
       "denoms.mds holds no denominations"},
      {"another region's list", PoundArchive("2020-01-01 pounds"), "the list is of GBP, but region 9 counts EUR"},
      {"an older list", OfficialArchive("2017-06-01 older"), "the list of 2017-06-01 is older than the list in use, of 2018-01-02"},
      {"a list without a date", OfficialArchive("undated"), "the list of an unknown date is older"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Server.Route("/dl/official/region3.zip", Ok(C.Archive));
    ExpectKept(Denominations(), Old, C.Reason);
  }
  // A list of the same date is taken (a list republished with a mended description).
  Server.Route("/dl/official/region3.zip", Ok(OfficialArchive("2018-01-02 republished")));
  // A list with the same date as the one in use is accepted, so equal dates pass the age check.
  EXPECT_EQ(Denominations().State, dlsReplaced);
}

TEST_F(OnlineResources, AFirmwareArchiveWithoutFirmwareTextsIsRefused) {
  // A firmware archive must contain at least one firmware text; without one it is refused and no
  // firmware file is written.
  Server.Route("/dl/official/firmware.zip", Ok(MakeZip({{"readme.txt", Bytes("nothing for you")}})));
  const TDownloadOutcome Out = GetLatestFirmware(Lookup, U(Server.URL("/dl/")), false, Quick);
  EXPECT_EQ(Out.State, dlsFailed);
  EXPECT_NE(UnicodeToUTF8(Out.Reason).find("no firmware text"), std::string::npos) << UnicodeToUTF8(Out.Reason);
  EXPECT_FALSE(fs::exists(FirmwareFile()));
}

// DenominationsArchiveFile picks between the shipped and the downloaded archive by date: the
// download wins when it is readable and not older; same date goes to the download.
TEST_F(OnlineResources, AShippedListNewerThanTheDownloadWins) {
  const fs::path Shipped = Dir.Path() / "shipped" / "official" / "region9.zip";
  struct {
    const char* Name;
    TTestBytes Downloaded;
    bool DownloadWins;
  } Cases[] = {
      {"older download", OfficialArchive("2018-01-02 old"), false},
      {"download of the same date", OfficialArchive("2019-05-21 same"), true},
      {"newer download", OfficialArchive("2020-01-01 new"), true},
      {"download that cannot be read", Bytes("<html>gone</html>"), false},
  };
  WriteTestFile(Shipped, OfficialArchive("2019-05-21 shipped with the program"));
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteTestFile(DenomsFile(), C.Downloaded);
    EXPECT_EQ(DenominationsArchiveFile(9), C.DownloadWins ? DenomsFile() : Shipped);
  }
}

TEST_F(OnlineResources, AnAnswerLongerThanAnArchiveEndsWhileItIsReceived) {
  // 3 << 20 is 3145728 bytes, over the 1048576-byte limit named in the reason, so the transfer is
  // stopped while it is received and the old archive stays.
  Server.Route("/dl/official/region3.zip", Ok(TTestBytes(3 << 20, 'x')));
  const TTestBytes Old = PlaceOldArchive();
  ExpectKept(Denominations(), Old, "the answer is longer than 1048576 bytes");
}

TEST(Http, ASecureRequestIsNeverRedirectedIntoTheClear) {
  // The scheme is compared without regard to case; an https start allows only https redirects,
  // anything else, file: included, allows http and https, never file.
  EXPECT_EQ(RedirectProtocolsFor("https://example.org/list.zip"), "https");
  EXPECT_EQ(RedirectProtocolsFor("HTTPS://example.org/list.zip"), "https");
  EXPECT_EQ(RedirectProtocolsFor("http://example.org/list.zip"), "http,https");
  EXPECT_EQ(RedirectProtocolsFor("file:///usr/share/x.zip"), "http,https");
}
