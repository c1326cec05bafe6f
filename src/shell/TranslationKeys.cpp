// The list of translation keys, grouped by the screen or the code that asks for them.
#include "shell/TranslationKeys.h"

#include <iterator>
#include <string_view>

namespace {

constexpr std::u16string_view FixedKeys[] = {
    // The table itself: each language's own name.
    u"LangEN",
    // Main window: caption, menus, navigation bar, status bar, help.
    u"Tabletender_Title", u"File", u"Preferences", u"Exit", u"Edit", u"Currencies", u"Help", u"About", u"Support",
    u"Debug", u"Disconnected", u"Connected", u"Busy", u"Updating_Lists", u"ServiceSupportURL2",
    // Preferences page.
    u"Settings", u"Software_Settings", u"Language", u"Region", u"Versions", u"Denomination_List", u"Firmware",
    u"Firmwares", u"NoRegionTitle", u"NoRegionText", u"Save", u"Undo", u"Need_Restart", u"NoRegion_MustSpecify",
    u"Unknown_Version", u"FirmwareDownloadLink",
    // Downloads.
    u"FirmwareLink",
    // About page.
    u"Tabletender", u"Version_App", u"Copyright", u"Online", u"Manual", u"ServiceSupport", u"CheckForUpdates",
    u"OnlineURL", u"ManualURL", u"ServiceSupportURL", u"CheckForUpdatesURL", u"CheckForUpdatesURL_Tabletender",
    // Data-set grids.
    u"ExplainRightMouseButtonHint",
    // Table files and the merge with the official list, with the captions of its questions.
    u"Merge_OK", u"Merge_OK_Package250", u"Merge_No_Common_Currency_%s", u"Invalid_Denominations_File", u"Confirm", u"Yes", u"No",
    // Currency page.
    u"Currency_Table", u"Currency", u"CC_Checques", u"Brinmoor_7391", u"Denominations", u"DenominationActive_%s",
    u"Backup", u"Restore", u"SaveToMS", u"LoadFromMS", u"Changed_Not_Saved", u"WTVersion", u"Coin", u"Note",
    u"Active", u"Type", u"Value", u"Version", u"Weight", u"Official", u"Roll", u"Bag", u"Bundle", u"Clip", u"Sleeve",
    u"Mixed", u"Description", u"Content", u"Weight Cal.", u"S.D. Cal.", u"Device_%d_YouNeedVersion_%s_YouHave_%s",
    // Currency page: progress, results and guidance of reads and writes, and leaving with unsaved changes.
    u"Progress_Reading_%d_%d", u"Progress_Writing_%d_%d", u"Progress_Verifying_%d_%d", u"Progress_WaitingForScale",
    u"Write_Done_Backup_%s", u"Write_Verified", u"Write_Failed_Disconnected",
    u"Transfer_Failed_Disconnected", u"Write_Failed_Restore_%s", u"Transfer_Failed_%s", u"File_Not_Saved_%s_%s",
    u"Unsaved_Changes_Question", u"Discard", u"Cancel",
};

} // namespace

UnicodeString RegionNameKey(int32_t Region) {
  return u"Region_" + IntToStr(Region);
}

UnicodeString RegionLinkKey(int32_t Region) {
  return u"RegionLink_" + IntToStr(Region);
}

UnicodeString LoadStatusKey(int32_t Status) {
  return u"Load_Status_" + IntToStr(Status);
}

UnicodeString MinWriteVersionKey(int32_t DeviceCode) {
  return u"MinWriteVersion_" + IntToStr(DeviceCode);
}

std::vector<UnicodeString> ProgramTranslationKeys() {
  std::vector<UnicodeString> Keys(std::begin(FixedKeys), std::end(FixedKeys));
  for (int32_t Region = 1; Region <= RegionCount; ++Region) {
    Keys.push_back(RegionNameKey(Region));
    Keys.push_back(RegionLinkKey(Region));
  }
  for (int32_t Status = 0; Status <= 3; ++Status) Keys.push_back(LoadStatusKey(Status));
  for (int32_t Code : ScaleDeviceCodes) Keys.push_back(MinWriteVersionKey(Code));
  return Keys;
}
