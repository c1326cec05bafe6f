// Hash indexes (mitUnorderedUnique): power-of-two bucket tables of nodes embedded in the records, each
// node keeping its key's hash so that resizing never recomputes one. Byte keys use the 256 buckets as
// a direct array. The data set walks hash indexes in list order, so only Add, Find and Delete live here.
#include "dataset/MemIndexes.h"
#include "dataset/MemIndexKeys.h"

#include "base/Exceptions.h"
#include "base/Hash.h"

#include <bit>

using namespace MemIndexKeys;

namespace {

inline THashNode* HashNodeOf(const TMemIndexDescriptor& Index, TMemRecord* Rec) {
  return reinterpret_cast<THashNode*>(Index.NodeOf(Rec));
}

// The mask needs a power-of-two Buckets. The table grows once the record count reaches the bucket
// count. It shrinks to a quarter only while that quarter is above MinimumSize. With MinimumSize
// 256: 2048 buckets give ShrinkSize 512, while 1024 buckets give 256/4 ≤ 256, so ShrinkSize is -1
// and the table never shrinks.
void SetSizes(TMemIndexDescriptor& Index, int32_t Buckets) {
  Index.HashAndMask = Buckets - 1;
  Index.GrowSize = Buckets;
  Index.ShrinkSize = Index.MinimumSize >= Buckets / 4 ? -1 : Buckets / 4;
}

template <class K> bool HashAdd(TMemIndexDescriptor& Index, TMemRecord* Rec, const void* Key) {
  // Growth is checked before the duplicate test, so an Add rejected as a duplicate can still
  // double the table.
  if (Index.RecordCount >= Index.GrowSize) HashResize(Index, (Index.HashAndMask + 1) * 2);
  const typename K::TView V = K::FromKey(Key);
  const uint32_t Hash = K::Hash(V);
  if (FindHashNode<K>(Index, V, Hash)) return false;
  THashNode* Node = HashNodeOf(Index, Rec);
  // The bucket is taken after any resize so it uses the current mask; the new node is pushed onto
  // the head of its chain.
  THashNode*& Head = Index.HashTable[Hash & static_cast<uint32_t>(Index.HashAndMask)];
  Node->Hash = Hash;
  Node->Next = Head;
  Head = Node;
  ++Index.RecordCount;
  return true;
}

template <class K> TMemRecord* HashFind(TMemIndexDescriptor& Index, const void* Key, TMemSearchMethod) {
  return HashFindKey<K>(Index, K::FromKey(Key));
}

TMemRecord* HashFindAnsiBuf(TMemIndexDescriptor& Index, const uint8_t* Buffer, int32_t Length,
                            TMemSearchMethod Method) {
  TT_ASSERT(Length >= 0);
  // A negative Length becomes an empty key here, so the buffer is hashed exactly like a stored
  // ANSI key.
  const std::string_view Key(reinterpret_cast<const char*>(Buffer),
                             Length > 0 ? static_cast<size_t>(Length) : 0);
  return HashFind<TAnsiStringKey>(Index, &Key, Method);
}

// Unlinks the node when it is in its bucket; true when it was.
bool Unlink(TMemIndexDescriptor& Index, THashNode* Node) {
  // Only the bucket picked by the node's stored hash is searched. Walking a pointer to the link
  // lets a head node and an inner node be removed the same way.
  for (THashNode** Link = &Index.HashTable[Node->Hash & static_cast<uint32_t>(Index.HashAndMask)]; *Link;
       Link = &(*Link)->Next)
    if (*Link == Node) {
      *Link = Node->Next;
      Node->Next = nullptr;
      return true;
    }
  return false;
}

void HashDelete(TMemIndexDescriptor& Index, TMemRecord* Rec) {
  // A record the index never linked, such as one refused as a duplicate, leaves the count
  // unchanged.
  if (!Unlink(Index, HashNodeOf(Index, Rec))) return;
  --Index.RecordCount;
  // Shrinking 2048 buckets at 511 records gives 512 buckets with GrowSize 512, so the next Add
  // does not grow the table again at once.
  if (Index.RecordCount < Index.ShrinkSize) HashResize(Index, Index.ShrinkSize);
}

// Byte keys: the byte is the bucket; the table stays at 256 buckets.
bool ByteAdd(TMemIndexDescriptor& Index, TMemRecord* Rec, const void* Key) {
  const uint8_t B = Load<uint8_t>(Key);
  // With 256 buckets and mask 255 each byte has its own slot, so an occupied slot means a
  // duplicate. At 256 buckets ShrinkSize is -1, so HashDelete never resizes this table.
  THashNode*& Slot = Index.HashTable[B & static_cast<uint32_t>(Index.HashAndMask)];
  if (Slot) return false;
  THashNode* Node = HashNodeOf(Index, Rec);
  Node->Hash = B;
  Node->Next = nullptr;
  Slot = Node;
  ++Index.RecordCount;
  return true;
}

TMemRecord* ByteFind(TMemIndexDescriptor& Index, const void* Key, TMemSearchMethod) {
  THashNode* N = Index.HashTable[Load<uint8_t>(Key) & static_cast<uint32_t>(Index.HashAndMask)];
  // No key comparison is needed because a slot holds only records with its byte.
  return N ? Index.RecordOfNode(N) : nullptr;
}

} // namespace

void HashResize(TMemIndexDescriptor& Index, int32_t NewSize) {
  TT_ASSERT_MSG(NewSize >= 1 && NewSize >= Index.MinimumSize &&
                    std::has_single_bit(static_cast<uint32_t>(NewSize)),
                "HashResize invalid!");
  std::vector<THashNode*> Table(static_cast<size_t>(NewSize), nullptr);
  const uint32_t Mask = static_cast<uint32_t>(NewSize - 1);
  // Nodes move by their stored Hash and are pushed onto the head of their new bucket, which
  // reverses the order within a chain.
  for (THashNode* Head : Index.HashTable)
    for (THashNode* N = Head; N;) {
      THashNode* Next = N->Next;
      N->Next = Table[N->Hash & Mask];
      Table[N->Hash & Mask] = N;
      N = Next;
    }
  Index.HashTable.swap(Table);
  SetSizes(Index, NewSize);
}

namespace MemIndexKeys {

uint32_t HashAnsi(std::string_view S) {
  return MurmurHash3_x86_32(S.data(), S.size(), 0);
}

uint32_t HashUnicode(std::u16string_view S) {
  // Both branches hash the same little-endian byte sequence, so hash values do not depend on the
  // machine's byte order.
  if constexpr (std::endian::native == std::endian::little) {
    return MurmurHash3_x86_32(S.data(), S.size() * 2, 0);
  } else {
    std::string Bytes(S.size() * 2, '\0');
    for (size_t I = 0; I < S.size(); ++I) {
      Bytes[2 * I] = static_cast<char>(S[I] & 0xFF);
      Bytes[2 * I + 1] = static_cast<char>(S[I] >> 8);
    }
    return MurmurHash3_x86_32(Bytes.data(), Bytes.size(), 0);
  }
}

void InstallHashFunctions(TMemIndexDescriptor& Index) {
  // Every hash index starts empty at 256 buckets, which is also the floor that HashResize asserts.
  Index.MinimumSize = 256;
  Index.HashTable.assign(static_cast<size_t>(Index.MinimumSize), nullptr);
  SetSizes(Index, Index.MinimumSize);
  Index.RecordCount = 0;
  Index.DeleteFunction = HashDelete;
  Index.FindBufFunction = FindBufNotSupported;
  if (Index.IndexFieldType == mftByte) {
    Index.AddFunction = ByteAdd;
    Index.FindFunction = ByteFind;
    return;
  }
  // For types without traits nothing is installed and the assertion below fires.
  const bool Known = DispatchKeyType(Index.IndexFieldType, [&]<class K>() {
    Index.AddFunction = HashAdd<K>;
    Index.FindFunction = HashFind<K>;
  });
  TT_ASSERT_MSG(Known, "INTERNAL ERROR");
  if (Index.IndexFieldType == mftAnsiString) Index.FindBufFunction = HashFindAnsiBuf;
}

} // namespace MemIndexKeys
