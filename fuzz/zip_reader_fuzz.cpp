// libFuzzer target for the archive reading path: any bytes (up to the 1 MiB an archive file is read
// to) are opened as a ZIP archive; every member is extracted, and the official list, its date and the
// version texts are read as the program reads downloaded archives. Refusals must be EZipException (or
// the stream reader's errors for a damaged list, which the list reading catches); anything else, a
// crash or a leak is a finding.
#include "shell/OnlineResources.h"
#include "shell/ZipArchive.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (static_cast<int64_t>(Size) > MaxArchiveFileSize) return 0;
  const std::vector<uint8_t> Bytes(Data, Data + Size);
  try {
    const TZipFileReader Reader(Bytes);
    for (const AnsiString& Name : Reader.Names()) {
      try {
        const std::vector<uint8_t> Member = Reader.Extract(Name);
        if (Member.size() > TZipFileReader::MaxMemberSize) std::abort();
      } catch (const EZipException&) {
      }
    }
  } catch (const EZipException&) {
  }
  try {
    DenominationsTextOf(Bytes, u"deDE");
  } catch (const EZipException&) {
  }
  try {
    FirmwareTextOf(Bytes, u"enEN");
  } catch (const EZipException&) {
  }
  const TOfficialList List = ReadOfficialListFromArchive(Bytes);
  if (List.Date != 0 && List.VersionText.empty()) std::abort();
  return 0;
}
