// Ordered indexes (mitOrderedUnique, mitOrderedNonUnique): AVL trees of nodes embedded in the records,
// with parent links so that traversal and removal need no stack. Balance bytes run from abNeg2 to abPos2;
// the code works on them as -2..+2 (right subtree height minus left subtree height).
#include "dataset/MemIndexes.h"
#include "dataset/MemIndexKeys.h"

#include "base/Exceptions.h"

using namespace MemIndexKeys;

namespace {

inline int Bal(const TAVLNode* N) {
  return static_cast<int>(N->Balance) - abEq;
}
inline void SetBal(TAVLNode* N, int B) {
  N->Balance = static_cast<TAVLBalance>(B + abEq);
}
// The balance of a subtree leaning to side Dir by one level.
inline int Lean(int Dir) {
  return Dir == 0 ? -1 : 1;
}

inline TAVLNode* TreeNodeOf(const TMemIndexDescriptor& Index, TMemRecord* Rec) {
  return reinterpret_cast<TAVLNode*>(Index.NodeOf(Rec));
}

// Points the link that held Old (a child slot of Parent, or the root) at New.
void ReplaceLink(TMemIndexDescriptor& Index, TAVLNode* Parent, TAVLNode* Old, TAVLNode* New) {
  if (!Parent)
    Index.Root = New;
  else
    Parent->Child[Parent->Child[0] == Old ? 0 : 1] = New;
  if (New) New->Parent = Parent;
}

// Lifts N's child on side Dir above N; returns the child. Balances are left to the caller.
TAVLNode* Rotate(TMemIndexDescriptor& Index, TAVLNode* N, int Dir) {
  TAVLNode* C = N->Child[Dir];
  TAVLNode* Inner = C->Child[1 - Dir];
  ReplaceLink(Index, N->Parent, N, C);
  N->Child[Dir] = Inner;
  if (Inner) Inner->Parent = N;
  C->Child[1 - Dir] = N;
  N->Parent = C;
  return C;
}

// Restores N, whose balance is +-2 leaning to side Dir. Returns the new subtree root and whether the
// subtree's height is one less than before the rotation (always the case after an insertion).
TAVLNode* Rebalance(TMemIndexDescriptor& Index, TAVLNode* N, int Dir, bool& HeightDropped) {
  TAVLNode* C = N->Child[Dir];
  const int S = Lean(Dir);
  if (Bal(C) == -S) { // inner grandchild heavy: double rotation
    TAVLNode* G = C->Child[1 - Dir];
    Rotate(Index, C, 1 - Dir);
    Rotate(Index, N, Dir);
    const int BG = Bal(G);
    SetBal(N, BG == S ? -S : 0);
    SetBal(C, BG == -S ? S : 0);
    SetBal(G, 0);
    HeightDropped = true;
    return G;
  }
  Rotate(Index, N, Dir);
  if (Bal(C) == 0) { // only after a removal
    SetBal(N, S);
    SetBal(C, -S);
    HeightDropped = false;
  } else {
    SetBal(N, 0);
    SetBal(C, 0);
    HeightDropped = true;
  }
  return C;
}

void Attach(TMemIndexDescriptor& Index, TAVLNode* Node, TAVLNode* Parent, int Dir) {
  Node->Child[0] = Node->Child[1] = nullptr;
  Node->Parent = Parent;
  SetBal(Node, 0);
  if (!Parent) {
    Index.Root = Node;
    return;
  }
  Parent->Child[Dir] = Node;
  // Walk up while subtrees grow; stop at the first node that was unbalanced before or gets rotated.
  for (TAVLNode* N = Node; Parent; N = Parent, Parent = Parent->Parent) {
    const int Side = Parent->Child[1] == N ? 1 : 0;
    const int B = Bal(Parent) + Lean(Side);
    if (B == 0) {
      SetBal(Parent, 0);
      return;
    }
    if (B == 1 || B == -1) {
      SetBal(Parent, B);
      continue;
    }
    SetBal(Parent, B);
    bool Dropped;
    Rebalance(Index, Parent, Side, Dropped);
    return;
  }
}

template <class K> bool TreeAdd(TMemIndexDescriptor& Index, TMemRecord* Rec, const void* Key, bool Unique) {
  const typename K::TView V = K::FromKey(Key);
  TAVLNode* Parent = nullptr;
  int Dir = 0;
  for (TAVLNode* N = Index.Root; N; N = N->Child[Dir]) {
    const int C = K::Compare(V, K::FromSlot(Index.KeyOfNode(N)));
    if (C == 0 && Unique) return false;
    Dir = C < 0 ? 0 : (C > 0 ? 1 : (K::EqualGoesLeft ? 0 : 1));
    Parent = N;
  }
  Attach(Index, TreeNodeOf(Index, Rec), Parent, Dir);
  ++Index.RecordCount;
  return true;
}
template <class K> bool TreeAddUnique(TMemIndexDescriptor& Index, TMemRecord* Rec, const void* Key) {
  return TreeAdd<K>(Index, Rec, Key, true);
}
template <class K> bool TreeAddNonUnique(TMemIndexDescriptor& Index, TMemRecord* Rec, const void* Key) {
  return TreeAdd<K>(Index, Rec, Key, false);
}

// Retraces after the subtree on side Dir of P lost one level of height.
void RetraceRemoval(TMemIndexDescriptor& Index, TAVLNode* P, int Dir) {
  while (P) {
    const int B = Bal(P) - Lean(Dir);
    TAVLNode* Top = P;
    if (B == 1 || B == -1) { // was balanced: height unchanged
      SetBal(P, B);
      return;
    }
    if (B == 0) {
      SetBal(P, 0);
    } else {
      SetBal(P, B);
      bool Dropped;
      Top = Rebalance(Index, P, 1 - Dir, Dropped);
      if (!Dropped) return;
    }
    TAVLNode* Up = Top->Parent;
    if (Up) Dir = Up->Child[1] == Top ? 1 : 0;
    P = Up;
  }
}

void TreeDelete(TMemIndexDescriptor& Index, TMemRecord* Rec) {
  TAVLNode* X = TreeNodeOf(Index, Rec);
  if (!X->Parent && Index.Root != X) return; // not in the tree
  TAVLNode* RetraceFrom;
  int RetraceDir;
  if (X->Child[0] && X->Child[1]) {
    // The in-order successor takes X's place, links and balance.
    TAVLNode* Y = TreeExtreme(X->Child[1], 0);
    if (Y->Parent == X) {
      RetraceFrom = Y;
      RetraceDir = 1;
    } else {
      TAVLNode* YP = Y->Parent;
      YP->Child[0] = Y->Child[1];
      if (Y->Child[1]) Y->Child[1]->Parent = YP;
      Y->Child[1] = X->Child[1];
      Y->Child[1]->Parent = Y;
      RetraceFrom = YP;
      RetraceDir = 0;
    }
    Y->Child[0] = X->Child[0];
    Y->Child[0]->Parent = Y;
    Y->Balance = X->Balance;
    ReplaceLink(Index, X->Parent, X, Y);
  } else {
    TAVLNode* Ch = X->Child[0] ? X->Child[0] : X->Child[1];
    RetraceFrom = X->Parent;
    RetraceDir = RetraceFrom && RetraceFrom->Child[1] == X ? 1 : 0;
    ReplaceLink(Index, X->Parent, X, Ch);
  }
  X->Child[0] = X->Child[1] = X->Parent = nullptr;
  X->Balance = abEq;
  --Index.RecordCount;
  RetraceRemoval(Index, RetraceFrom, RetraceDir);
}

template <class K>
TAVLNode* FindNonUnique(const TMemIndexDescriptor& Index, typename K::TView V, TMemSearchMethod Method) {
  TAVLNode* Found = nullptr;
  if (Method == msfNearestPrevious) { // last key <= value
    for (TAVLNode* N = Index.Root; N;) {
      if (K::Compare(V, K::FromSlot(Index.KeyOfNode(N))) >= 0) {
        Found = N;
        N = N->Child[1];
      } else {
        N = N->Child[0];
      }
    }
    return Found;
  }
  int FoundCompare = 0;
  for (TAVLNode* N = Index.Root; N;) { // first key >= value
    const int C = K::Compare(V, K::FromSlot(Index.KeyOfNode(N)));
    if (C <= 0) {
      Found = N;
      FoundCompare = C;
      N = N->Child[0];
    } else {
      N = N->Child[1];
    }
  }
  if (Method == msfPointQuery && FoundCompare != 0) return nullptr;
  return Found;
}

template <class K, bool Unique>
TMemRecord* TreeFind(TMemIndexDescriptor& Index, const void* Key, TMemSearchMethod Method) {
  const typename K::TView V = K::FromKey(Key);
  TAVLNode* N = Unique ? TreeFindUnique<K>(Index, V, Method) : FindNonUnique<K>(Index, V, Method);
  return N ? Index.RecordOfNode(N) : nullptr;
}

template <bool Unique>
TMemRecord* TreeFindAnsiBuf(TMemIndexDescriptor& Index, const uint8_t* Buffer, int32_t Length,
                            TMemSearchMethod Method) {
  TT_ASSERT(Length >= 0);
  const std::string_view Key(reinterpret_cast<const char*>(Buffer),
                             Length > 0 ? static_cast<size_t>(Length) : 0);
  return TreeFind<TAnsiStringKey, Unique>(Index, &Key, Method);
}

TMemRecord* TreeFirst(TMemIndexDescriptor& Index) {
  return Index.Root ? Index.RecordOfNode(TreeExtreme(Index.Root, 0)) : nullptr;
}
TMemRecord* TreeLast(TMemIndexDescriptor& Index) {
  return Index.Root ? Index.RecordOfNode(TreeExtreme(Index.Root, 1)) : nullptr;
}
TMemRecord* TreeNext(TMemIndexDescriptor& Index, TMemRecord* Rec) {
  TAVLNode* N = TreeNeighbour(TreeNodeOf(Index, Rec), 1);
  return N ? Index.RecordOfNode(N) : nullptr;
}
TMemRecord* TreePrevious(TMemIndexDescriptor& Index, TMemRecord* Rec) {
  TAVLNode* N = TreeNeighbour(TreeNodeOf(Index, Rec), 0);
  return N ? Index.RecordOfNode(N) : nullptr;
}

// Multi-field indexes can be declared but not filled, so their tree stays empty.
bool MultiFieldAdd(TMemIndexDescriptor&, TMemRecord*, const void*) {
  TT_ASSERT_MSG(false, "NOT CORRECTLY IMPLEMENTED YET");
  return false;
}
TMemRecord* MultiFieldFind(TMemIndexDescriptor&, const void*, TMemSearchMethod) {
  return nullptr;
}

} // namespace

namespace MemIndexKeys {

int CompareAnsiOrdinal(std::string_view A, std::string_view B) {
  const size_t N = A.size() < B.size() ? A.size() : B.size();
  for (size_t I = 0; I < N; ++I)
    if (A[I] != B[I]) return static_cast<uint8_t>(A[I]) < static_cast<uint8_t>(B[I]) ? -1 : 1;
  return Sign(A.size(), B.size());
}

int CompareUnicodeOrdinal(std::u16string_view A, std::u16string_view B) {
  const size_t N = A.size() < B.size() ? A.size() : B.size();
  for (size_t I = 0; I < N; ++I)
    if (A[I] != B[I]) return A[I] < B[I] ? -1 : 1;
  return Sign(A.size(), B.size());
}

void InstallTreeFunctions(TMemIndexDescriptor& Index) {
  Index.Root = nullptr;
  Index.RecordCount = 0;
  Index.DeleteFunction = TreeDelete;
  Index.FirstFunction = TreeFirst;
  Index.LastFunction = TreeLast;
  Index.NextFunction = TreeNext;
  Index.PreviousFunction = TreePrevious;
  Index.FindBufFunction = FindBufNotSupported;
  if (Index.IndexFieldType == mftNone) {
    TT_ASSERT(Index.IndexType == mitOrderedUnique);
    Index.AddFunction = MultiFieldAdd;
    Index.FindFunction = MultiFieldFind;
    return;
  }
  const bool Unique = Index.IndexType == mitOrderedUnique;
  const bool Known = DispatchKeyType(Index.IndexFieldType, [&]<class K>() {
    Index.AddFunction = Unique ? TreeAddUnique<K> : TreeAddNonUnique<K>;
    Index.FindFunction = Unique ? TreeFind<K, true> : TreeFind<K, false>;
  });
  TT_ASSERT_MSG(Known, "INTERNAL ERROR");
  if (Index.IndexFieldType == mftAnsiString)
    Index.FindBufFunction = Unique ? TreeFindAnsiBuf<true> : TreeFindAnsiBuf<false>;
}

} // namespace MemIndexKeys
