// The scale's 64 KiB memory map: the table image at 0x0000-0x7FFF with its areas per device code, the
// machine data and the stored count blocks above it.
#pragma once

#include <cstdint>
#include <span>

// Device addresses of the table areas; -1 means the device has no such area.
struct TDKTMemoryLayout {
  int32_t Donominations; // (spelled so)
  int32_t Packages;
  int32_t VouchersTokens;
  int32_t Overlays;
  int32_t BankRef;
  int32_t RegionName;
  int32_t DateTime;

  constexpr bool operator==(const TDKTMemoryLayout&) const = default;
};

inline constexpr TDKTMemoryLayout NoMemoryLayout = {-1, -1, -1, -1, -1, -1, -1};

// Layout of device code 7363, 7377 or 7391; any other code (0 included) gives NoMemoryLayout.
TDKTMemoryLayout MemoryLayoutOf(int32_t DeviceCode);

inline constexpr uint16_t TableImageSize = 0x8000;    // 0x0000-0x7FFF, read and written as one unit
inline constexpr uint16_t RegionNameAddress = 0x7FF0; // 8 single-byte characters
inline constexpr uint16_t RegionNameLength = 8;
inline constexpr uint16_t TableDateTimeAddress = 0x7FF8; // 6 BCD bytes
inline constexpr uint16_t TableDateTimeLength = 6;
inline constexpr int DenomRecordSize = 20;

// Machine data: 49 bytes at 0x7E00 on 7363, at 0x8000 on 7377 and 7391; -1 for other codes.
inline constexpr uint16_t MachineDataLength = 49;
int32_t MachineDataAddress(int32_t DeviceCode);

inline constexpr uint16_t CountBlockBase = 0x8031;
inline constexpr uint16_t CountBlockSize = 1044;
inline constexpr int CountBlockSlots = 32;
// Block 31 starts at 65181 and would end past 0xFFFF; block 30 is the highest that fits whole.
inline constexpr int LastWholeCountBlock = 30;
// 0x8031 + 1044 x ID; raises ERangeError for ID 32 and above.
uint16_t StartOfCountBlock(uint8_t ID);

// Where the package records of a table end: at VouchersTokens on devices with that area; otherwise
// at the last whole record below the region name, since a record cut by the name and date would be
// read with those bytes as its package contents. -1 for a layout without a package area. The image
// writer stops its package records there and the table read reads no further.
int32_t PackageAreaEnd(const TDKTMemoryLayout& Layout);

// Package kinds stored per denomination of type Typ (1 coin, 2 note) on a device: 7363 and 7377 keep
// one (250 or 253), the others two for a coin (250, 251) and three for a note (253, 254, 255).
// Empty for other types.
std::span<const uint8_t> PackageKindsOf(int32_t DeviceCode, uint8_t Typ);
