// Memory layouts and fixed addresses of the scale's memory map, per device code.
#include "scale/MS7391MemoryMap.h"

#include "base/Exceptions.h"
#include "base/Format.h"

// Each layout lists the area addresses in TDKTMemoryLayout's field order, with -1 for an area the
// device lacks. All three codes share the region-name and date addresses; 7391, for example, has
// denominations at 0 and packages at 15600, but no vouchers, overlays or bank area.
TDKTMemoryLayout MemoryLayoutOf(int32_t DeviceCode) {
  switch (DeviceCode) {
  case 7363:
    return {0, 15600, 27600, -1, -1, RegionNameAddress, TableDateTimeAddress};
  case 7377:
    return {0, 14000, 26000, 31760, 32400, RegionNameAddress, TableDateTimeAddress};
  case 7391:
    return {0, 15600, -1, -1, -1, RegionNameAddress, TableDateTimeAddress};
  default:
    return NoMemoryLayout;
  }
}

// Any code but the three known ones gives -1, which a caller must check before using it as an
// address.
int32_t MachineDataAddress(int32_t DeviceCode) {
  switch (DeviceCode) {
  case 7363:
    return 0x7E00;
  case 7377:
  case 7391:
    return 0x8000;
  default:
    return -1;
  }
}

// Example: ID 2 gives 0x8031 + 2 x 1044 = 34905. ID 31 passes the check and gives 65181.
uint16_t StartOfCountBlock(uint8_t ID) {
  if (ID >= CountBlockSlots)
    throw ERangeError(Format("Count block %d out of range (0 to %d)", {ID, CountBlockSlots - 1}));
  return static_cast<uint16_t>(CountBlockBase + CountBlockSize * ID);
}

// The arrays are static, so the returned span stays valid after the call.
std::span<const uint8_t> PackageKindsOf(int32_t DeviceCode, uint8_t Typ) {
  static const uint8_t CoinOne[] = {250}, NoteOne[] = {253};
  static const uint8_t CoinAll[] = {250, 251}, NoteAll[] = {253, 254, 255};
  const bool OnePerKind = DeviceCode == 7363 || DeviceCode == 7377;
  if (Typ == 1) return OnePerKind ? std::span<const uint8_t>(CoinOne) : std::span<const uint8_t>(CoinAll);
  if (Typ == 2) return OnePerKind ? std::span<const uint8_t>(NoteOne) : std::span<const uint8_t>(NoteAll);
  return {};
}

// Example for 7391: the region name sits at 32752 and packages start at 15600. That leaves 17152
// bytes, which hold 857 whole 20-byte records, so the end is 15600 + 17140 = 32740.
int32_t PackageAreaEnd(const TDKTMemoryLayout& Layout) {
  if (Layout.Packages < 0) return -1;
  if (Layout.VouchersTokens != -1) return Layout.VouchersTokens;
  const int32_t Top = Layout.RegionName >= 0 ? Layout.RegionName : TableImageSize;
  return Layout.Packages + (Top - Layout.Packages) / DenomRecordSize * DenomRecordSize;
}
