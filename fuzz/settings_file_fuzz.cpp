// libFuzzer target for the settings file reader: any bytes either read as registry export text or
// are refused with ESettingsFileError; text that was read must write out and read back to the same
// values, and writing that again must give the same text.
#include "platform/SettingsStore.h"

#include <cstdlib>
#include <string_view>

namespace {

bool SameValues(const TSettingsStore& A, const TSettingsStore& B) {
  if (A.Values().size() != B.Values().size()) return false;
  for (size_t I = 0; I < A.Values().size(); ++I) {
    const TSettingsValue& X = A.Values()[I];
    const TSettingsValue& Y = B.Values()[I];
    if (X.Name != Y.Name || X.Type != Y.Type || X.Text != Y.Text || X.Integer != Y.Integer || X.RawData != Y.RawData)
      return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TSettingsStore Store("unused.reg");
  try {
    Store.ParseText(std::string_view(reinterpret_cast<const char*>(Data), Size));
  } catch (const ESettingsFileError&) {
    if (!Store.Values().empty()) std::abort();
    return 0;
  }
  const std::string Text = Store.FormatText();
  TSettingsStore Again("unused.reg");
  Again.ParseText(Text); // what we write must read back
  if (!SameValues(Store, Again)) std::abort();
  if (Again.FormatText() != Text) std::abort();
  return 0;
}
