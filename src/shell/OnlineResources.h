// The two archives the program refreshes from its download addresses: the official denomination list
// of the user's sales region and the firmware version texts. Addresses are translation texts resolved
// against the DownloadBase setting; downloaded archives live in the user's data folder, and the copies
// shipped with the program stand in until a download succeeded. A download replaces an archive only
// with an answer that is a success and a readable archive holding what the program reads from it.
#pragma once

#include "base/Text.h"
#include "platform/Streams.h"
#include "platform/Http.h"
#include "scale/Denom7391Official.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

// The text of a translation key, or the key itself when the table has none.
using TTranslateLookup = std::function<UnicodeString(const UnicodeString& Key)>;

// The downloaded denominations archive is kept per region ("denominations3.dat" for region 3): after a
// change of region, a download that fails must not leave the previous region's list in use.
std::string DenominationsArchiveName(int32_t Region);
inline constexpr const char* FirmwareArchiveName = "firmwareversion.dat";

enum TDownloadState : uint8_t {
  dlsSkipped,   // nothing to fetch (no region chosen)
  dlsReplaced,  // the archive file now holds the downloaded bytes
  dlsUnchanged, // the download matched the archive file byte for byte
  dlsKept,      // downloaded, but NODOWNLOAD keeps the archive file as it is
  dlsFailed,    // the archive file is as it was; Reason says why
};

struct TDownloadOutcome {
  TDownloadState State = dlsSkipped;
  UnicodeString URL;          // the address requested; empty when none was
  std::filesystem::path File; // the archive file in the user's data folder
  UnicodeString Reason;       // why a download failed
};

// The default of the DownloadBase setting: the file:// address of the shipped data folder, with a
// trailing slash, so that the links resolve to the archives shipped with the program and it works
// offline; empty when no data folder exists.
UnicodeString DefaultDownloadBase();

// GET of URL with the program's agent name, proxies and time-outs.
THttpResponse DownloadURL(const UnicodeString& URL, const THttpOptions& Options = {});

// The link text resolved against DownloadBase; an absolute address is used as it is.
UnicodeString ResolveDownloadLink(const UnicodeString& Link, const UnicodeString& DownloadBase);

// Refreshes the region's denominations archive from the address under "RegionLink_" + Region; region 0 fetches
// nothing. With NoDownload the download still happens and its result is discarded. An answer longer
// than MaxArchiveFileSize ends the transfer. The archive is refused when its list is empty, of other
// currencies than the list shipped for the region, or older than the list in use. Failures are
// logged as warnings and returned, never raised; the archive file then stays as it was.
TDownloadOutcome GetLatestDenominations(int32_t Region, const TTranslateLookup& Translate,
                                        const UnicodeString& DownloadBase, bool NoDownload,
                                        const THttpOptions& Options = {});
// Refreshes "firmwareversion.dat" from the address under "FirmwareLink"; an archive without a
// "firmwares_" member is refused.
TDownloadOutcome GetLatestFirmware(const TTranslateLookup& Translate, const UnicodeString& DownloadBase,
                                   bool NoDownload, const THttpOptions& Options = {});

// Whether the program's first argument is exactly "NODOWNLOAD".
bool NoDownloadRequested(int argc, const char* const* argv);

// The archive to read: the downloaded one in the user's data folder, else the copy shipped with the
// program ("official/region<n>.zip", "official/firmware.zip"); empty when there is neither. A
// downloaded list is read only while it is not older than the shipped one (a program update may ship
// a newer list) and can be read.
std::filesystem::path DenominationsArchiveFile(int32_t Region);
std::filesystem::path FirmwareArchiveFile();
// The shipped copies alone.
std::filesystem::path ShippedDenominationsArchive(int32_t Region);
std::filesystem::path ShippedFirmwareArchive();
// The regions that have an official list, shipped with the program or downloaded, in ascending order.
std::vector<int32_t> KnownRegions();
// The place of a downloaded archive (whether or not it exists).
std::filesystem::path DownloadedArchiveFile(const std::string& Name);

// The first MaxArchiveFileSize bytes of an archive file.
TBytes ReadArchiveFile(const std::filesystem::path& File);

// The texts the Preferences page shows, by the language code: the list's description
// ("denoms2_<code>.txt", else "denoms2_enEN.txt", else "denoms.txt") and the firmware description
// ("firmwares_<code>.txt", else "firmwares_enEN.txt", else empty). Any failure gives the translation
// of "Unknown_Version".
UnicodeString ReadDenominationsVersion(int32_t Region, const UnicodeString& Language,
                                       const TTranslateLookup& Translate);
UnicodeString ReadFirmwareVersion(const UnicodeString& Language, const TTranslateLookup& Translate);
// The same rules on archive bytes; raise EZipException when the bytes hold no such text.
UnicodeString DenominationsTextOf(const TBytes& Archive, const UnicodeString& Language);
UnicodeString FirmwareTextOf(const TBytes& Archive, const UnicodeString& Language);

// The official list and its date from the region's archive; no list when there is none or it cannot
// be read.
TOfficialList ReadOfficialListOfRegion(int32_t Region);
TOfficialList ReadOfficialListFromArchive(const TBytes& Archive);
