// Downloads of the official and firmware archives, where the archives are found, and the texts read
// from them. A download is checked as an archive before it may replace the file of the last good one,
// and the file is replaced by a rename, so a reader never sees a half-written archive.
#include "shell/OnlineResources.h"

#include "base/DateTime.h"
#include "messaging/Logging.h"
#include "platform/DataFolders.h"
#include "scale/Denom7391.h"
#include "shell/ZipArchive.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Passed through Translate when a version cannot be read. Without a lookup the key itself is
// shown.
const char16_t* const UnknownVersionKey = u"Unknown_Version";

// A name shorter than the prefix never matches, because the compared substring then differs in
// length.
bool StartsWith(const AnsiString& S, AnsiStringView Prefix) {
  return S.compare(0, Prefix.size(), Prefix) == 0;
}

UnicodeString TextOfMember(const TZipFileReader& Zip, AnsiStringView Name) {
  const TBytes Bytes = Zip.Extract(Name);
  return UTF8ToUnicode(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

// For example, "denoms2_" and "deDE" give "denoms2_deDE.txt".
AnsiString LanguageMember(const char* Prefix, const UnicodeString& Language) {
  return AnsiString(Prefix) + UnicodeToAnsi(Language) + ".txt";
}

// Every member named with Prefix must come out whole.
void CheckMembers(const TZipFileReader& Zip, AnsiStringView Prefix) {
  // Extract's result is discarded. Only its exception matters, and it reaches the archive check's
  // caller.
  for (const AnsiString& Name : Zip.Names())
    if (StartsWith(Name, Prefix)) Zip.Extract(Name);
}

// A set ignores both duplicates and order, so two lists compare equal when they count the same
// currencies.
std::set<UnicodeString> CurrenciesOf(const IMemDataSet& List) {
  std::set<UnicodeString> Result;
  for (TMemRecord* R : List->All()) Result.insert(static_cast<const TDenom7391*>(R)->Currency());
  return Result;
}

// Joined in sorted order, for example {"CHF", "EUR"} gives "CHF, EUR". An empty set gives "no
// currency".
UnicodeString CurrencyText(const std::set<UnicodeString>& Currencies) {
  UnicodeString Text;
  for (const UnicodeString& C : Currencies) Text += (Text.empty() ? u"" : u", ") + C;
  return Text.empty() ? UnicodeString(u"no currency") : Text;
}

UnicodeString DateText(TDateTime Date) {
  return Date > 0 ? FormatDateTime(u"yyyy-mm-dd", Date) : UnicodeString(u"an unknown date");
}

// An empty path, or any failure to read or parse, gives an empty list. Callers test Denoms to tell
// the two apart.
TOfficialList ReadOfficialListOfFile(const fs::path& File) {
  if (File.empty()) return {};
  try {
    return ReadOfficialListFromArchive(ReadArchiveFile(File));
  } catch (const std::exception&) {
    return {};
  }
}

// Empty when Bytes can stand in for the region's denominations archive, else why not: it must hold a
// list of denominations with its version text, of the currencies the list shipped for the region has,
// and not older than the list in use. Otherwise an empty list, or another region's list served under
// this region's name, would replace a good one and the next merge would write it into the tables.
UnicodeString CheckDenominationsArchive(const TBytes& Bytes, int32_t Region) {
  // Any throw here, such as a missing member or a damaged archive, is caught by Refresh and
  // becomes the failure reason.
  const TZipFileReader Zip(Bytes);
  const IMemDataSet List = TDenom7391::LoadFromBytes(Zip.Extract(OfficialListMember));
  if (!TDenom7391::CheckDataset(List)) return U(OfficialListMember) + u" holds no denomination table";
  const TBytes Version = Zip.Extract(OfficialVersionMember);
  CheckMembers(Zip, "denoms2_");
  if (List->GetRecordCount() == 0) return U(OfficialListMember) + u" holds no denominations";
  // The currency comparison is skipped when the region ships no archive or the shipped one cannot
  // be read.
  const TOfficialList Shipped = ReadOfficialListOfFile(ShippedDenominationsArchive(Region));
  if (Shipped.Denoms && CurrenciesOf(Shipped.Denoms) != CurrenciesOf(List))
    return u"the list is of " + CurrencyText(CurrenciesOf(List)) + u", but region " + IntToStr(Region) +
           u" counts " + CurrencyText(CurrenciesOf(Shipped.Denoms)) + u" (a list of another region?)";
  const TDateTime Date = OfficialDateOfText(AnsiString(Version.begin(), Version.end()));
  const TOfficialList Current = ReadOfficialListOfRegion(Region);
  // The date check is skipped when no list is in use or its date is unknown. A list of the same
  // date passes.
  if (Current.Denoms && Current.Date > 0 && Date < Current.Date)
    return u"the list of " + DateText(Date) + u" is older than the list in use, of " + DateText(Current.Date);
  return {};
}

UnicodeString CheckFirmwareArchive(const TBytes& Bytes) {
  const TZipFileReader Zip(Bytes);
  const std::vector<AnsiString> Names = Zip.Names();
  if (std::none_of(Names.begin(), Names.end(), [](const AnsiString& Name) { return StartsWith(Name, "firmwares_"); }))
    return u"the archive holds no firmware text (firmwares_<language>.txt)";
  CheckMembers(Zip, "firmwares_");
  return {};
}

// The sizes are compared first, so a file of a different length is never read. Any error counts as
// different, and the file is then written again.
bool SameFileContent(const fs::path& File, const TBytes& Bytes) {
  std::error_code Error;
  if (!fs::is_regular_file(File, Error) || fs::file_size(File, Error) != Bytes.size()) return false;
  try {
    return ReadFileBytes(UTF8ToUnicode(File.string())) == Bytes;
  } catch (const std::exception&) {
    return false;
  }
}

// The steps run in this order: resolve the link, download within the size limit, check the
// archive, then keep, leave or replace the file. Every failure, thrown ones included, ends in
// Fail.
TDownloadOutcome Refresh(const UnicodeString& LinkKey, const std::string& FileName, const TTranslateLookup& Translate,
                         const UnicodeString& DownloadBase, bool NoDownload, const THttpOptions& Options,
                         const std::function<UnicodeString(const TBytes&)>& CheckArchive) {
  TDownloadOutcome Out;
  Out.File = DownloadedArchiveFile(FileName);
  // Fail captures Out by reference and returns a copy of it. The log names the URL once it is
  // resolved and the key before that.
  auto Fail = [&Out, &LinkKey](const UnicodeString& Reason) {
    Out.State = dlsFailed;
    Out.Reason = Reason;
    const UnicodeString What = Out.URL.empty() ? LinkKey : Out.URL;
    const UnicodeString Where = UTF8ToUnicode(Out.File.string());
    TLogging::Warning(u"Download of %s failed, %s is kept: %s", {What, Where, Reason});
    return Out;
  };
  try {
    // Translate maps the key to the link text. Without it, the key is used as the link.
    const UnicodeString Link = Translate ? Translate(LinkKey) : LinkKey;
    Out.URL = ResolveDownloadLink(Link, DownloadBase);
    if (Out.URL.empty()) return Fail(u"\"" + Link + u"\" is no address (key " + LinkKey + u")");
    // A longer answer cannot be an archive: the transfer ends as soon as it grows beyond that.
    THttpOptions Limited = Options;
    Limited.MaxBodyBytes = std::min<int64_t>(Options.MaxBodyBytes, MaxArchiveFileSize);
    const THttpResponse Answer = DownloadURL(Out.URL, Limited);
    if (!Answer.Succeeded) return Fail(UTF8ToUnicode(Answer.Error));
    // Any body above MaxArchiveFileSize fails here, whatever the transfer delivered.
    if (static_cast<int64_t>(Answer.Body.size()) > MaxArchiveFileSize)
      return Fail(u"the archive is longer than " + IntToStr(MaxArchiveFileSize) + u" bytes");
    if (const UnicodeString Why = CheckArchive(Answer.Body); !Why.empty()) return Fail(Why);
    // The download and the check still run; only the file is left alone.
    if (NoDownload) {
      Out.State = dlsKept;
      return Out;
    }
    // Identical bytes are not written again.
    if (SameFileContent(Out.File, Answer.Body)) {
      Out.State = dlsUnchanged;
      return Out;
    }
    // Creates any missing parent folders and does nothing when they exist.
    fs::create_directories(Out.File.parent_path());
    WriteFileBytes(UTF8ToUnicode(Out.File.string()), Answer.Body);
    Out.State = dlsReplaced;
    const UnicodeString Where = UTF8ToUnicode(Out.File.string());
    TLogging::Normal(u"Downloaded %s into %s", {Out.URL, Where});
    return Out;
  } catch (const std::exception& E) {
    return Fail(UTF8ToUnicode(E.what()));
  }
}

// The first folder in ProgramDataFolders' order that holds the file wins. The result is empty when
// none does.
fs::path ShippedFile(const fs::path& Leaf) {
  std::error_code Error;
  for (const fs::path& Folder : ProgramDataFolders())
    if (fs::is_regular_file(Folder / Leaf, Error)) return Folder / Leaf;
  return {};
}

// A downloaded file is preferred whenever it exists, even if it cannot be read.
// DenominationsArchiveFile weighs it against the shipped one.
fs::path DownloadedOrShipped(const std::string& Name, const fs::path& Shipped) {
  std::error_code Error;
  const fs::path Downloaded = DownloadedArchiveFile(Name);
  if (fs::is_regular_file(Downloaded, Error)) return Downloaded;
  return Shipped;
}

// TextOf is DenominationsTextOf or FirmwareTextOf. An empty path or a failed read gives the
// unknown-version text.
UnicodeString ReadVersion(const fs::path& File, const UnicodeString& Language, const TTranslateLookup& Translate,
                          UnicodeString (*TextOf)(const TBytes&, const UnicodeString&)) {
  try {
    if (!File.empty()) return TextOf(ReadArchiveFile(File), Language);
  } catch (const std::exception&) {
    // Shown as an unknown version below.
  }
  return Translate ? Translate(UnknownVersionKey) : UnicodeString(UnknownVersionKey);
}

} // namespace

// The absolute program data folder as a file URL, against which relative links resolve. It is
// empty when there is no such folder.
UnicodeString DefaultDownloadBase() {
  const fs::path Folder = ProgramDataFolder();
  return Folder.empty() ? UnicodeString() : UTF8ToUnicode(FileURL(fs::absolute(Folder), true));
}

THttpResponse DownloadURL(const UnicodeString& URL, const THttpOptions& Options) {
  return HttpGet(UnicodeToUTF8(URL), Options);
}

UnicodeString ResolveDownloadLink(const UnicodeString& Link, const UnicodeString& DownloadBase) {
  const std::string Ref = UnicodeToUTF8(Trim(Link));
  // A blank link gives an empty address, which Refresh reports as "is no address".
  if (Ref.empty()) return {};
  return UTF8ToUnicode(ResolveURL(UnicodeToUTF8(Trim(DownloadBase)), Ref));
}

TDownloadOutcome GetLatestDenominations(int32_t Region, const TTranslateLookup& Translate,
                                        const UnicodeString& DownloadBase, bool NoDownload,
                                        const THttpOptions& Options) {
  // Region 0 downloads nothing. Only File is set in the outcome returned.
  if (Region == 0) {
    TDownloadOutcome Out;
    Out.File = DownloadedArchiveFile(DenominationsArchiveName(Region));
    return Out;
  }
  // For region 7, the link key is "RegionLink_7" and the file is "denominations7.dat".
  return Refresh(u"RegionLink_" + IntToStr(Region), DenominationsArchiveName(Region), Translate, DownloadBase, NoDownload,
                 Options, [Region](const TBytes& Bytes) { return CheckDenominationsArchive(Bytes, Region); });
}

TDownloadOutcome GetLatestFirmware(const TTranslateLookup& Translate, const UnicodeString& DownloadBase,
                                   bool NoDownload, const THttpOptions& Options) {
  return Refresh(u"FirmwareLink", FirmwareArchiveName, Translate, DownloadBase, NoDownload, Options,
                 CheckFirmwareArchive);
}

bool NoDownloadRequested(int argc, const char* const* argv) {
  // Only the first argument is looked at, and it must be exactly "NODOWNLOAD", case included.
  return argc > 1 && argv[1] && std::string_view(argv[1]) == "NODOWNLOAD";
}

std::string DenominationsArchiveName(int32_t Region) {
  return "denominations" + std::to_string(Region) + ".dat";
}

fs::path DownloadedArchiveFile(const std::string& Name) {
  return UserDataFolder() / Name;
}

// Region 3 maps to "official/region3.zip" in the first program data folder holding it.
fs::path ShippedDenominationsArchive(int32_t Region) {
  if (Region <= 0) return {};
  return ShippedFile(fs::path("official") / ("region" + std::to_string(Region) + ".zip"));
}

fs::path ShippedFirmwareArchive() {
  return ShippedFile(fs::path("official") / "firmware.zip");
}

// Region numbers come from shipped "region<N>.zip" files and downloaded "denominations<N>.dat"
// files. The set sorts them and drops duplicates.
std::vector<int32_t> KnownRegions() {
  std::set<int32_t> Regions;
  // The number between Prefix and Suffix of a file name, 0 when the name is not of that form.
  auto NumberIn = [](const std::string& Name, std::string_view Prefix, std::string_view Suffix) {
    // The name must be longer than prefix plus suffix, so at least one digit lies between them.
    if (Name.size() <= Prefix.size() + Suffix.size() || !Name.starts_with(Prefix) || !Name.ends_with(Suffix)) return 0;
    const std::string Digits = Name.substr(Prefix.size(), Name.size() - Prefix.size() - Suffix.size());
    // At most three digits, so stoi cannot overflow; "region007.zip" gives 7. The caller then
    // keeps only 1 to 255.
    if (Digits.size() > 3 || Digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(Digits);
  };
  auto Scan = [&](const fs::path& Folder, std::string_view Prefix, std::string_view Suffix) {
    std::error_code Error;
    // The scan stops at the first error, so a missing folder adds nothing.
    for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error))
      if (const int N = NumberIn(It->path().filename().string(), Prefix, Suffix); N > 0 && N <= 255 && It->is_regular_file(Error))
        Regions.insert(N);
  };
  for (const fs::path& Folder : ProgramDataFolders()) Scan(Folder / "official", "region", ".zip");
  Scan(UserDataFolder(), "denominations", ".dat");
  return {Regions.begin(), Regions.end()};
}

fs::path DenominationsArchiveFile(int32_t Region) {
  if (Region <= 0) return {};
  const fs::path Shipped = ShippedDenominationsArchive(Region);
  const fs::path Chosen = DownloadedOrShipped(DenominationsArchiveName(Region), Shipped);
  // Chosen equal to Shipped means there is no download. An empty Shipped leaves nothing to compare
  // against.
  if (Chosen == Shipped || Shipped.empty()) return Chosen;
  // A program update ships a newer list than an old download: the newer list wins. A download that
  // cannot be read gives way to the shipped list as well.
  const TOfficialList Downloaded = ReadOfficialListOfFile(Chosen), Own = ReadOfficialListOfFile(Shipped);
  // On equal dates the download stays.
  if (Own.Denoms && (!Downloaded.Denoms || Downloaded.Date < Own.Date)) return Shipped;
  return Chosen;
}

fs::path FirmwareArchiveFile() {
  return DownloadedOrShipped(FirmwareArchiveName, ShippedFirmwareArchive());
}

// Reads with MaxArchiveFileSize as the bound, the same limit a download is held to.
TBytes ReadArchiveFile(const fs::path& File) {
  return ReadFileBytes(UTF8ToUnicode(File.string()), MaxArchiveFileSize);
}

// Tries the member in the requested language, then the English one, then the version member.
UnicodeString DenominationsTextOf(const TBytes& Archive, const UnicodeString& Language) {
  const TZipFileReader Zip(Archive);
  if (const AnsiString Own = LanguageMember("denoms2_", Language); Zip.Contains(Own)) return TextOfMember(Zip, Own);
  if (Zip.Contains("denoms2_enEN.txt")) return TextOfMember(Zip, "denoms2_enEN.txt");
  return TextOfMember(Zip, OfficialVersionMember);
}

// Empty when the archive has neither a member in the requested language nor an English one.
UnicodeString FirmwareTextOf(const TBytes& Archive, const UnicodeString& Language) {
  const TZipFileReader Zip(Archive);
  if (const AnsiString Own = LanguageMember("firmwares_", Language); Zip.Contains(Own))
    return TextOfMember(Zip, Own);
  if (Zip.Contains("firmwares_enEN.txt")) return TextOfMember(Zip, "firmwares_enEN.txt");
  return {};
}

UnicodeString ReadDenominationsVersion(int32_t Region, const UnicodeString& Language,
                                       const TTranslateLookup& Translate) {
  return ReadVersion(DenominationsArchiveFile(Region), Language, Translate, DenominationsTextOf);
}

UnicodeString ReadFirmwareVersion(const UnicodeString& Language, const TTranslateLookup& Translate) {
  return ReadVersion(FirmwareArchiveFile(), Language, Translate, FirmwareTextOf);
}

// ReadOfficialList gets its members by name from this archive. Any exception, whether from opening
// or from reading, gives an empty list.
TOfficialList ReadOfficialListFromArchive(const TBytes& Archive) {
  try {
    const TZipFileReader Zip(Archive);
    return ReadOfficialList([&Zip](AnsiStringView Name) { return Zip.Extract(Name); });
  } catch (const std::exception&) {
    return {};
  }
}

// The same as reading a file, but on the file DenominationsArchiveFile chooses for the region.
TOfficialList ReadOfficialListOfRegion(int32_t Region) {
  const fs::path File = DenominationsArchiveFile(Region);
  if (File.empty()) return {};
  try {
    return ReadOfficialListFromArchive(ReadArchiveFile(File));
  } catch (const std::exception&) {
    return {};
  }
}
