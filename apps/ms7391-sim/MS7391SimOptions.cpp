// Checks of the emulator's options and the table it starts with, loaded through the denomination model
// so that the emulated memory holds exactly what the program would write for that device.
#include "ms7391-sim/MS7391SimOptions.h"

#include "platform/Streams.h"
#include "scale/Denom7391.h"
#include "scale/Denom7391TableFile.h"
#include "scale/MS7391MemoryMap.h"

#include <cmath>

namespace {

[[noreturn]] void Fail(const std::string& Utf8) {
  throw ESimulatorError(UTF8ToUnicode(Utf8));
}

std::string Quoted(const std::string& S) {
  return "\"" + S + "\"";
}

} // namespace

uint16_t SimVersionWord(int32_t DeviceCode, double Version) {
  const double Hundredths = std::round(Version * 100);
  if (!(Hundredths >= 0 && Hundredths <= 0x0FFF))
    Fail("version " + std::to_string(Version) + " out of range (0 to 40.95)");
  const auto Word = static_cast<uint16_t>(Hundredths);
  return DeviceCode == 7391 ? Word : static_cast<uint16_t>(0x1000 | Word);
}

void CheckSimOptions(const TMS7391SimOptions& Options) {
  if (MachineDataAddress(Options.DeviceCode) < 0)
    Fail("unknown device code " + std::to_string(Options.DeviceCode) + " (use 7391, 7363 or 7377)");
  SimVersionWord(Options.DeviceCode, Options.Version);
  const TMS7391SimFaults& F = Options.Faults;
  if (Options.RebootDelayMs < 0 || F.ExtraLatencyMs < 0 || F.SplitMax < 0 || F.CorruptReadEvery < 0 ||
      F.CorruptReadOnly < 0)
    Fail("delays, piece sizes and fault intervals cannot be negative");
  if (!Options.TableImage.empty() && Options.TableImage.size() != TableImageSize)
    Fail("a table image has " + std::to_string(TableImageSize) + " bytes, not " +
         std::to_string(Options.TableImage.size()));
}

std::vector<uint8_t> LoadSimTableImage(const TMS7391SimOptions& Options) {
  CheckSimOptions(Options);
  if (!Options.TableImage.empty()) return Options.TableImage;
  if (Options.TableFile.empty()) return std::vector<uint8_t>(TableImageSize, 0);
  IMemDataSet DS;
  try {
    DS = LoadTableFile(UTF8ToUnicode(Options.TableFile));
  } catch (const ETableFileError& E) {
    Fail(E.what());
  } catch (const std::exception& E) {
    // The stream reader's own texts say what is wrong with the bytes; the file name says where.
    Fail(Quoted(Options.TableFile) + ": " + E.what());
  }
  TBytes Image = TDenom7391::ToBytes(DS, DS->GetTimestamp(), Options.DeviceCode);
  if (Image.size() != TableImageSize) Fail("no table image for device code " + std::to_string(Options.DeviceCode));
  return Image;
}
