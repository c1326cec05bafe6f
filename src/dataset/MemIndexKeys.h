// Key handling shared by the hash, tree and static index implementations: one traits type per key
// type reads keys from Add/Find arguments and from record slots, orders, hashes and tests them equal.
// The hash and tree searches and the tree walk live here too, so that the data set's typed lookups and
// index walks can run them inline instead of through the index's function pointers.
#pragma once

#include "dataset/MemTypes.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace MemIndexKeys {

template <class T> inline T Load(const void* P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

inline uint32_t LoadLE32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

template <class T> inline int Sign(const T& A, const T& B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// Hashes of the 4- and 8-byte keys work on the little-endian bytes of the stored value.
inline uint32_t Hash4(uint32_t V) {
  const uint32_t H = V ^ ((V >> 16) << 11) ^ (V >> 16);
  return H + (H >> 11);
}
inline uint32_t Hash8(const uint8_t* B) {
  const uint32_t Lo = LoadLE32(B), Hi = LoadLE32(B + 4), M = LoadLE32(B + 2);
  const uint32_t H = Lo ^ (M << 11) ^ (Lo >> 16) ^ Hi;
  return H + (H >> 11);
}
template <class T> inline void StoreLE(T V, uint8_t* Out) {
  for (size_t I = 0; I < sizeof(T); ++I)
    Out[I] = static_cast<uint8_t>(static_cast<uint64_t>(V) >> (8 * I));
}

uint32_t HashAnsi(std::string_view S);
uint32_t HashUnicode(std::u16string_view S);
int CompareAnsiOrdinal(std::string_view A, std::string_view B);
int CompareUnicodeOrdinal(std::u16string_view A, std::u16string_view B);

// Traits: TView is the key as compared; FromKey reads an Add/Find argument, FromSlot a stored value.
// EqualGoesLeft: where a non-unique tree puts a key equal to a node's key.
template <class TValue, class TBits> struct TNumericKey {
  using TView = TValue;
  static TView FromKey(const void* Key) { return Load<TValue>(Key); }
  static TView FromSlot(const void* Slot) { return Load<TValue>(Slot); }
  static int Compare(TView A, TView B) { return Sign(A, B); }
  // Raw-byte equality: +0.0 and -0.0 are different hash keys.
  static bool Equal(TView A, TView B) { return std::bit_cast<TBits>(A) == std::bit_cast<TBits>(B); }
  static uint32_t Hash(TView V) {
    if constexpr (sizeof(TValue) == 4) {
      return Hash4(std::bit_cast<uint32_t>(V));
    } else if constexpr (sizeof(TValue) == 8) {
      uint8_t B[8];
      StoreLE(std::bit_cast<uint64_t>(V), B);
      return Hash8(B);
    } else {
      const uint32_t W = static_cast<uint32_t>(std::bit_cast<TBits>(V));
      return W + (W >> 11);
    }
  }
  static constexpr bool EqualGoesLeft = false;
};

using TIntegerKey = TNumericKey<int32_t, uint32_t>;
using TInt64Key = TNumericKey<int64_t, uint64_t>;
using TSingleKey = TNumericKey<float, uint32_t>;
using TDoubleKey = TNumericKey<double, uint64_t>;
using TCurrencyKey = TNumericKey<int64_t, uint64_t>; // the scaled value
using TWordKey = TNumericKey<uint16_t, uint16_t>;
using TByteKey = TNumericKey<uint8_t, uint8_t>; // hashed directly by the byte table, not by Hash

struct TGUIDKey {
  using TView = TGUID;
  static TView FromKey(const void* Key) { return Load<TGUID>(Key); }
  static TView FromSlot(const void* Slot) { return Load<TGUID>(Slot); }
  static int Compare(const TView& A, const TView& B) {
    const auto C = A <=> B;
    return C < 0 ? -1 : (C > 0 ? 1 : 0);
  }
  static bool Equal(const TView& A, const TView& B) { return std::memcmp(&A, &B, sizeof(TGUID)) == 0; }
  static uint32_t Hash(const TView& G) {
    uint8_t B[16];
    StoreLE(G.D1, B);
    StoreLE(G.D2, B + 4);
    StoreLE(G.D3, B + 6);
    std::memcpy(B + 8, G.D4, 8);
    uint32_t H = LoadLE32(B) ^ LoadLE32(B + 4) ^ LoadLE32(B + 8) ^ LoadLE32(B + 12);
    H ^= H >> 16;
    return H + (H >> 11);
  }
  static constexpr bool EqualGoesLeft = true;
};

struct TAnsiStringKey {
  using TView = std::string_view;
  static TView FromKey(const void* Key) { return *static_cast<const std::string_view*>(Key); }
  static TView FromSlot(const void* Slot) { return StoredAnsiKey(Slot); }
  static int Compare(TView A, TView B) { return CompareAnsiOrdinal(A, B); }
  static bool Equal(TView A, TView B) { return A == B; }
  static uint32_t Hash(TView S) { return HashAnsi(S); }
  static constexpr bool EqualGoesLeft = true;
};

struct TUnicodeStringKey {
  using TView = std::u16string_view;
  static TView FromKey(const void* Key) { return *static_cast<const std::u16string_view*>(Key); }
  static TView FromSlot(const void* Slot) { return StoredUnicodeKey(Slot); }
  static int Compare(TView A, TView B) { return CompareUnicodeOrdinal(A, B); }
  static bool Equal(TView A, TView B) { return A == B; }
  static uint32_t Hash(TView S) { return HashUnicode(S); }
  static constexpr bool EqualGoesLeft = true;
};

// Calls F.template operator()<TKeyTraits>() for the traits of a key type; false for types that have
// none (Boolean, none).
template <class TFunc> bool DispatchKeyType(TMemAnyType Type, TFunc&& F) {
  switch (Type) {
  case mftInteger:
    F.template operator()<TIntegerKey>();
    return true;
  case mftInt64:
    F.template operator()<TInt64Key>();
    return true;
  case mftAnsiString:
    F.template operator()<TAnsiStringKey>();
    return true;
  case mftUnicodeString:
    F.template operator()<TUnicodeStringKey>();
    return true;
  case mftSingle:
    F.template operator()<TSingleKey>();
    return true;
  case mftDouble:
    F.template operator()<TDoubleKey>();
    return true;
  case mftCurrency:
    F.template operator()<TCurrencyKey>();
    return true;
  case mftGUID:
    F.template operator()<TGUIDKey>();
    return true;
  case mftWord:
    F.template operator()<TWordKey>();
    return true;
  case mftByte:
    F.template operator()<TByteKey>();
    return true;
  default:
    return false;
  }
}

// ---- searches and walks shared with the data set's inline paths ----------------------------------

template <class K>
inline THashNode* FindHashNode(const TMemIndexDescriptor& Index, typename K::TView Key, uint32_t Hash) {
  for (THashNode* N = Index.HashTable[Hash & static_cast<uint32_t>(Index.HashAndMask)]; N; N = N->Next)
    if (N->Hash == Hash && K::Equal(Key, K::FromSlot(Index.KeyOfNode(N)))) return N;
  return nullptr;
}

template <class K>
[[gnu::always_inline]] inline TMemRecord* HashFindKey(const TMemIndexDescriptor& Index,
                                                      typename K::TView Key) {
  THashNode* N = FindHashNode<K>(Index, Key, K::Hash(Key));
  return N ? Index.RecordOfNode(N) : nullptr;
}

inline TAVLNode* TreeExtreme(TAVLNode* N, int Dir) {
  while (N->Child[Dir])
    N = N->Child[Dir];
  return N;
}

// In-order neighbour: Dir 1 successor, Dir 0 predecessor.
inline TAVLNode* TreeNeighbour(TAVLNode* N, int Dir) {
  if (N->Child[Dir]) return TreeExtreme(N->Child[Dir], 1 - Dir);
  TAVLNode* P = N->Parent;
  while (P && P->Child[Dir] == N) {
    N = P;
    P = P->Parent;
  }
  return P;
}

// Neighbour of Rec in an index's order (Dir 1 next, 0 previous): trees inline, other kinds through
// their functions.
inline TMemRecord* IndexNeighbour(TMemIndexDescriptor& Index, TMemRecord* Rec, int Dir) {
  if (Index.IndexType == mitOrderedUnique || Index.IndexType == mitOrderedNonUnique) {
    TAVLNode* N = TreeNeighbour(reinterpret_cast<TAVLNode*>(Index.NodeOf(Rec)), Dir);
    return N ? Index.RecordOfNode(N) : nullptr;
  }
  return Dir ? Index.NextFunction(Index, Rec) : Index.PreviousFunction(Index, Rec);
}

// Search of a unique tree: the node with the key, else for the nearest methods its neighbour on the
// asked side of the place where the key would go.
template <class K>
inline TAVLNode* TreeFindUnique(const TMemIndexDescriptor& Index, typename K::TView V,
                                TMemSearchMethod Method) {
  TAVLNode* Last = nullptr;
  int C = 0;
  for (TAVLNode* N = Index.Root; N; N = N->Child[C < 0 ? 0 : 1]) {
    C = K::Compare(V, K::FromSlot(Index.KeyOfNode(N)));
    if (C == 0) return N;
    Last = N;
  }
  if (!Last) return nullptr;
  switch (Method) {
  case msfNearestNext:
    return C > 0 ? TreeNeighbour(Last, 1) : Last;
  case msfNearestPrevious:
    return C < 0 ? TreeNeighbour(Last, 0) : Last;
  default:
    return nullptr;
  }
}

// Per-kind installers called by InitIndexFunctions.
void InstallHashFunctions(TMemIndexDescriptor& Index);
void InstallTreeFunctions(TMemIndexDescriptor& Index);
void InstallStaticFunctions(TMemIndexDescriptor& Index);

// FindBufFunction of indexes without a buffer search.
TMemRecord* FindBufNotSupported(TMemIndexDescriptor& Index, const uint8_t* Buffer, int32_t Length,
                                TMemSearchMethod Method);

} // namespace MemIndexKeys
