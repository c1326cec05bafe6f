// Build-time generator of the shipped download archives: reads the readable lists of this folder
// (region<n>.csv, firmware.txt) and writes region<n>.zip ("denoms.mds", "denoms.txt" and one
// "denoms2_<code>.txt" per language) and firmware.zip ("firmwares_<code>.txt") into the output folder.
// The tables are made with the program's own denomination model and checked against the scale's
// record and image layouts, so a list that the scale could not hold fails the build.
#include "base/DateTime.h"
#include "base/Exceptions.h"
#include "dataset/DataSetIO.h"
#include "scale/Denom7391.h"
#include "scale/Denom7391Official.h"
#include "scale/MS7391Codes.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each region and firmware source must carry a non-empty "@<code>=" setting for every code here,
// and each one becomes an archive member in this order.
const char* const Languages[] = {"enEN", "deDE", "nlNL", "frFR"};
// BuildTable writes the table image for each of these devices and reads it back, so a list that
// one device cannot hold fails the build.
const int32_t DeviceCodes[] = {7391, 7363, 7377};

// One parsed source file, kept so that errors can name the file and, for table lines, the line.
struct TSource {
  fs::path File;
  std::map<std::string, std::string> Settings; // the "@key=value" lines
  std::vector<std::vector<std::string>> Rows;  // the table lines, split at ";"
  // Same index as Rows: the 1-based file line of each row, used in error messages.
  std::vector<int> RowLines;
};

// The message reads "file:line: message"; a Line of 0 leaves out the line, which is how faults in
// whole-file settings are reported.
[[noreturn]] void Fail(const fs::path& File, int Line, const std::string& Message) {
  throw std::runtime_error(File.string() + (Line > 0 ? ":" + std::to_string(Line) : "") + ": " + Message);
}

std::vector<std::string> Split(const std::string& Line, char Separator) {
  std::vector<std::string> Parts;
  std::string Part;
  std::istringstream In(Line);
  while (std::getline(In, Part, Separator))
    Parts.push_back(Part);
  // getline drops a trailing empty field, so it is added back: "a;b;" gives "a", "b" and "".
  if (!Line.empty() && Line.back() == Separator) Parts.emplace_back();
  return Parts;
}

// The file is opened in binary mode, so a trailing CR is stripped by hand and CRLF files read like
// LF files. Blank and '#' lines are skipped, '@' lines become settings, a "currency;" header line
// is skipped, and every other line is a table row.
TSource ReadSource(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  if (!In) Fail(File, 0, "cannot be read");
  TSource S;
  S.File = File;
  std::string Line;
  for (int N = 1; std::getline(In, Line); ++N) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty() || Line[0] == '#') continue;
    if (Line[0] == '@') {
      const size_t Eq = Line.find('=');
      if (Eq == std::string::npos) Fail(File, N, "a setting needs \"=\"");
      std::string Value = Line.substr(Eq + 1);
      // Quotes keep leading spaces, as the padded region names need.
      if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"') Value = Value.substr(1, Value.size() - 2);
      // The key is the text between '@' and the first '=', so "@date=..." gives "date"; a repeated
      // key keeps its last value.
      S.Settings[Line.substr(1, Eq - 1)] = Value;
    } else if (Line.rfind("currency;", 0) != 0) {
      S.Rows.push_back(Split(Line, ';'));
      S.RowLines.push_back(N);
    }
  }
  return S;
}

// An empty value counts as missing, so "@name=" fails just as an absent name does.
const std::string& Setting(const TSource& S, const std::string& Key) {
  const auto It = S.Settings.find(Key);
  if (It == S.Settings.end() || It->second.empty()) Fail(S.File, 0, "\"@" + Key + "=\" is missing");
  return It->second;
}

TDateTime DateSetting(const TSource& S) {
  const std::string& Text = Setting(S, "date");
  const TDateTime D = OfficialDateOfText(Text);
  // A result of 0 is taken as text that OfficialDateOfText rejected.
  if (D == 0) Fail(S.File, 0, "\"@date=" + Text + "\" is no date the program accepts");
  return D;
}

double Number(const TSource& S, int Line, const std::string& Text, bool Optional) {
  if (Text.empty()) {
    if (Optional) return 0;
    Fail(S.File, Line, "a number is missing");
  }
  size_t Used = 0;
  double V = 0;
  try {
    V = std::stod(Text, &Used);
  } catch (const std::exception&) {
    Used = 0;
  }
  // The whole text must be used and the value must not be negative; !(V >= 0) also rejects NaN.
  // "1.5g" fails because only 3 of its 4 characters are used.
  if (Used != Text.size() || !(V >= 0)) Fail(S.File, Line, "\"" + Text + "\" is no number");
  return V;
}

// The value code whose value for the type is Value.
uint8_t ValueCodeOf(const TSource& S, int Line, uint8_t Typ, double Value) {
  // Raw values are scaled by 0.1 for coins and by 10 for notes, so a coin code whose raw value is
  // 50 matches 5. The tolerance is relative to Value, so a Value of 0 never matches and fails. The
  // first valid code that matches wins.
  const double Scale = Typ == itCoin ? 0.1 : 10;
  for (int Code = 0; Code < 256; ++Code) {
    const auto C = static_cast<uint8_t>(Code);
    if (IsValidValueCode(C) && std::fabs(ValueCodeToRaw(C) * Scale - Value) < 1e-9 * Value) return C;
  }
  Fail(S.File, Line, "the scale has no value code for " + std::to_string(Value));
}

// Weights as the scale's record holds them (whole milligrams, deviations in units of 0.00001 g), and as
// the record parser turns them into grams: a denomination the merge adds from this list through its
// device record then compares equal to the list, so a second merge finds nothing to change.
double AsRecordWeight(double Grams) {
  // 7.5004 g becomes 7500.4, which rounds to 7500 and gives 7.5.
  return std::nearbyint(Grams * 1000) * 0.001;
}
double AsRecordDeviation(double Grams) {
  // 0.0123456 g becomes 1234.56, which rounds to 1235 and gives 0.01235.
  return std::nearbyint(Grams * 100000) * 0.00001;
}

IMemDataSet BuildTable(const TSource& S) {
  const std::string& Name = Setting(S, "name");
  // Quotes around the value keep padding spaces, which count toward the 8 characters.
  if (Name.size() != 8) Fail(S.File, 0, "the list's name must have exactly 8 characters");
  IMemDataSet DS = TDenom7391::CreateDataset();
  DS->SetName(AnsiToUnicode(Name));
  DS->SetTimestamp(DateSetting(S));
  for (size_t I = 0; I < S.Rows.size(); ++I) {
    const std::vector<std::string>& Row = S.Rows[I];
    const int Line = S.RowLines[I];
    // Only fields 0 to 6 are read: currency, type, value, then weight and deviation for the first
    // and second reference.
    if (Row.size() != 8) Fail(S.File, Line, "a table line has 8 fields");
    uint16_t Currency = 0;
    if (!TryEncodeCurrencyCode(AnsiToUnicode(Row[0]), Currency)) Fail(S.File, Line, "bad currency " + Row[0]);
    uint8_t Typ = 0;
    if (Row[1] == "coin") Typ = itCoin;
    else if (Row[1] == "note") Typ = itNote;
    else Fail(S.File, Line, "the type is \"coin\" or \"note\"");
    const uint8_t Code = ValueCodeOf(S, Line, Typ, Number(S, Line, Row[2], false));
    // Active: the region's own currency is counted by default.
    const auto Key = static_cast<int32_t>((static_cast<uint32_t>(Typ ^ 0x80) << 24) | 0x00800000u |
                                          (static_cast<uint32_t>(Currency) << 8) | Code);
    // The key packs the flipped type into the top byte, the active bit, the currency in bits 8 to
    // 23 and the value code in the low byte. A second row with the same currency, type and value
    // therefore fails.
    if (TDenom7391::FindKey(*DS, Key)) Fail(S.File, Line, "the denomination is listed twice");
    auto* D = static_cast<TDenom7391*>(DS->AddRecord());
    D->SetKey(Key);
    D->SetWeightRef1(AsRecordWeight(Number(S, Line, Row[3], false)));
    D->SetSDRef1(AsRecordDeviation(Number(S, Line, Row[4], false)));
    // The calibration weights always start at zero; only the reference weights come from the list.
    D->SetWeightCal1(0);
    D->SetSDCal1(0);
    // The second reference is optional, and an empty field stores 0.
    D->SetWeightRef2(AsRecordWeight(Number(S, Line, Row[5], true)));
    D->SetSDRef2(AsRecordDeviation(Number(S, Line, Row[6], true)));
    D->SetWeightCal2(0);
    D->SetSDCal2(0);
    D->SetSelectedActive(true);
    // The record is serialised into a scratch buffer only to test that its weights fit; the bytes
    // are then discarded.
    uint8_t Blob[DenomRecordSize];
    if (!D->ToBlob(0, TDenom7391Buffer(Blob))) Fail(S.File, Line, "the weights do not fit the scale's record");
  }
  if (DS->GetRecordCount() == 0) Fail(S.File, 0, "the list is empty");
  // Every device must be able to hold the whole list; this also puts it into device order.
  for (const int32_t Device : DeviceCodes) {
    // The image is written with the list's timestamp and parsed back with the timestamp flag. A
    // null result or a lower count means that device lost records.
    const TBytes Image = TDenom7391::ToBytes(DS, DS->GetTimestamp(), Device);
    const IMemDataSet Back = TDenom7391::LoadFromBin(Image, {dbfWithTimestamp});
    if (!Back || Back->GetRecordCount() != DS->GetRecordCount())
      Fail(S.File, 0, "the list does not fit the table image of device " + std::to_string(Device));
  }
  return DS;
}

TBytes TextBytes(const std::string& Text) {
  // The bytes are copied unchanged, with no terminator and no change of encoding.
  return TBytes(Text.begin(), Text.end());
}

void CheckLanguages(const TSource& S) {
  // Setting fails on the first missing or empty language, before any table is built.
  for (const char* Code : Languages)
    Setting(S, Code);
}

// Writes the archive with fixed member times, so that the same sources give the same bytes.
void WriteZip(const fs::path& File, const std::vector<std::pair<std::string, TBytes>>& Members, TDateTime Date) {
  // Every member gets noon UTC of the list's date, so the same date always gives the same stamp.
  int Y, M, D;
  DecodeDate(Date, Y, M, D);
  std::tm T{};
  T.tm_year = Y - 1900;
  T.tm_mon = M - 1;
  T.tm_mday = D;
  T.tm_hour = 12;
  const time_t Stamp = timegm(&T);

  // The archive is built under ".tmp" and renamed only after zip_close succeeds, so the final name
  // never holds a partial archive.
  const fs::path Temp = File.string() + ".tmp";
  int Error = 0;
  zip_t* Zip = zip_open(Temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Error);
  if (!Zip) Fail(File, 0, "cannot be created");
  for (const auto& [Name, Data] : Members) {
    // With freep 0 the archive does not own Data; libzip reads it at zip_close, while the caller's
    // Members still hold it.
    zip_source_t* Source = zip_source_buffer(Zip, Data.data(), Data.size(), 0);
    const zip_int64_t Index = Source ? zip_file_add(Zip, Name.c_str(), Source, ZIP_FL_ENC_RAW) : -1;
    if (Index < 0) {
      // A failed add leaves the source with the caller. zip_discard then drops the archive without
      // writing it.
      zip_source_free(Source);
      zip_discard(Zip);
      Fail(File, 0, "cannot add " + Name);
    }
    const auto At = static_cast<zip_uint64_t>(Index);
    // Each member is deflated at level 9 and stamped with Stamp.
    zip_set_file_compression(Zip, At, ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(Zip, At, Stamp, 0);
  }
  if (zip_close(Zip) != 0) {
    Fail(File, 0, std::string("cannot be written: ") + zip_strerror(Zip));
  }
  fs::rename(Temp, File);
}

// The version text must begin with the list's date. The written list is read back and checked
// before it is archived. region3.csv becomes region3.zip, holding the list, the version and then
// one text per language.
void MakeRegionArchive(const fs::path& Csv, const fs::path& OutFolder) {
  const TSource S = ReadSource(Csv);
  CheckLanguages(S);
  const IMemDataSet DS = BuildTable(S);
  const std::string& Version = Setting(S, "version");
  if (OfficialDateOfText(Version) != DS->GetTimestamp())
    Fail(Csv, 0, "the version text must begin with the list's date and a space");

  std::vector<std::pair<std::string, TBytes>> Members;
  const TBytes List = DataSetToBytes(DS);
  const IMemDataSet Back = TDenom7391::LoadFromBytes(List);
  if (!TDenom7391::CheckDataset(Back) || Back->GetRecordCount() != DS->GetRecordCount())
    Fail(Csv, 0, "the written list does not read back");
  Members.emplace_back(OfficialListMember, List);
  Members.emplace_back(OfficialVersionMember, TextBytes(Version));
  for (const char* Code : Languages)
    Members.emplace_back(std::string("denoms2_") + Code + ".txt", TextBytes(Setting(S, Code)));
  WriteZip(OutFolder / (Csv.stem().string() + ".zip"), Members, DS->GetTimestamp());
}

// The firmware archive holds no table, only one text per language, stamped with the "@date"
// setting.
void MakeFirmwareArchive(const fs::path& Txt, const fs::path& OutFolder) {
  const TSource S = ReadSource(Txt);
  CheckLanguages(S);
  std::vector<std::pair<std::string, TBytes>> Members;
  for (const char* Code : Languages)
    Members.emplace_back(std::string("firmwares_") + Code + ".txt", TextBytes(Setting(S, Code)));
  WriteZip(OutFolder / "firmware.zip", Members, DateSetting(S));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE-FOLDER OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  try {
    const fs::path Source = argv[1], Out = argv[2];
    // The output folder is created first, because WriteZip does not create folders.
    fs::create_directories(Out);
    std::vector<fs::path> Lists;
    for (const fs::directory_entry& E : fs::directory_iterator(Source)) {
      const std::string Leaf = E.path().filename().string();
      if (Leaf.rfind("region", 0) == 0 && E.path().extension() == ".csv") Lists.push_back(E.path());
    }
    // Paths are sorted, so archives are made in a fixed order: "region10.csv" comes before
    // "region2.csv". The first failing list stops every list after it.
    std::sort(Lists.begin(), Lists.end());
    for (const fs::path& Csv : Lists)
      MakeRegionArchive(Csv, Out);
    // firmware.txt is required; if it is missing, ReadSource reports "cannot be read".
    MakeFirmwareArchive(Source / "firmware.txt", Out);
    return 0;
  } catch (const std::exception& E) {
    // The exit code is 2 for wrong arguments, 1 for any build failure and 0 once every archive is
    // written.
    std::fprintf(stderr, "%s: %s\n", argv[0], E.what());
    return 1;
  }
}
