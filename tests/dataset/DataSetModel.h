// A data set with one index of every kind, driven by a byte string of operations and checked after
// every step against plain containers: the randomized model test and the fuzz target share it.
#pragma once

#include "dataset/MemDataSet.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Keeps FRecs in the data set's list order with each record's expected values; Run applies each
// operation to the data set and the model alike, then Verify compares them through lookups and
// walks of every index.
class TDataSetModelCheck {
public:
  // Fields and their indexes, in schema order.
  enum : int32_t { fHash, fTree, fMulti, fAnsiHash, fUniMulti, fStatic, fWord, fByte, fDouble, FieldCount };

  TDataSetModelCheck() {
    // The schema lists the fields in the order of the enum above; the static index on X is added
    // separately and its number kept for Walk.
    FDS = CreateDataSet(u"Model", u"H:int#T:int*N:int+S:astr#U:str+X:int;W:word*B:byte#D:dbl;");
    FStaticIndex = FDS->AddIndex(u"X", fStatic, mitOrderedNonUniqueStatic);
  }

  // Runs the operations encoded in Data; returns an empty string or the first disagreement.
  std::string Run(const uint8_t* Data, size_t Size) {
    // Each operation is one byte whose value modulo 9 picks the action, followed by its argument
    // bytes; Next yields 0 past the end, so a cut-off operation still runs with zero arguments.
    size_t I = 0;
    auto Next = [&]() -> uint8_t { return I < Size ? Data[I++] : 0; };
    while (I < Size) {
      const uint8_t Op = Next();
      switch (Op % 9) {
      case 0:
      case 1: AddRecord(Next()); break;
      case 2: SetInt(Next(), Next(), Next()); break;
      case 3: SetString(Next(), Next(), Next()); break;
      case 4: SetNull(Next(), Next(), true); break;
      case 5: SetNull(Next(), Next(), false); break;
      case 6: Delete(Next()); break;
      case 7: SortBy(Next()); break;
      case 8:
        // Clears only for operation bytes of 128 or more, so clearing is rarer than the other
        // actions.
        if (Op >= 128) Clear();
        break;
      }
      if (!FError.empty()) return FError;
      // The model is checked after every step, so the first disagreement is reported at the step
      // that caused it.
      Verify();
      if (!FError.empty()) return FError;
    }
    return FError;
  }

private:
  // An empty optional means the field is null; the double field's slot holds the integer V while
  // the record holds V / 2, which keeps the same order.
  struct TModelRec {
    TMemRecord* Rec;
    std::optional<int64_t> Int[FieldCount]; // integer and double fields (doubles hold v / 2)
    std::optional<UnicodeString> Str[FieldCount];
  };

  // The fields SetInt may write; values are 0 to 11, which keeps collisions frequent.
  static constexpr int32_t IntFields[] = {fHash, fTree, fMulti, fStatic, fWord, fByte, fDouble};
  // Fields whose index refuses a value another record already holds.
  static constexpr bool Unique(int32_t F) {
    return F == fHash || F == fTree || F == fAnsiHash || F == fWord || F == fByte;
  }
  static bool IsString(int32_t F) { return F == fAnsiHash || F == fUniMulti; }

  void Fail(const std::string& What) {
    if (FError.empty()) FError = What;
  }

  // Wraps B over the current records; null when there are none, which turns every record operation
  // into a no-op.
  TModelRec* Pick(uint8_t B) { return FRecs.empty() ? nullptr : &FRecs[B % FRecs.size()]; }

  void AddRecord(uint8_t Where) {
    // At most 48 records are kept.
    if (FRecs.size() >= 48) return;
    // Sometimes insert before an existing record, as AddRecord (Before) does.
    TModelRec* Before = (Where & 1) && !FRecs.empty() ? Pick(Where >> 1) : nullptr;
    TMemRecord* R = FDS->AddRecord(Before ? Before->Rec : nullptr);
    TModelRec M{R, {}, {}};
    // The position is taken from Before before the insert shifts the vector; the new record starts
    // with every field null in the model, which Verify checks against GetNull.
    if (Before) FRecs.insert(FRecs.begin() + (Before - FRecs.data()), M);
    else FRecs.push_back(M);
  }

  // The value of record M in field F as the index orders it.
  static bool Conflicts(const std::vector<TModelRec>& Recs, const TModelRec* Self, int32_t F, int64_t V) {
    // True when a record other than Self holds V in F, so writing a record's own value again is no
    // conflict.
    for (const auto& O : Recs)
      if (&O != Self && O.Int[F] && *O.Int[F] == V) return true;
    return false;
  }
  static bool Conflicts(const std::vector<TModelRec>& Recs, const TModelRec* Self, int32_t F, const UnicodeString& V) {
    for (const auto& O : Recs)
      if (&O != Self && O.Str[F] && *O.Str[F] == V) return true;
    return false;
  }

  void SetInt(uint8_t RecB, uint8_t FieldB, uint8_t ValB) {
    TModelRec* M = Pick(RecB);
    if (!M) return;
    const int32_t F = IntFields[FieldB % std::size(IntFields)];
    const int64_t V = ValB % 12;
    // The expected outcome is worked out before the set: only a unique field whose value another
    // record holds must raise.
    const bool Expect = Unique(F) && Conflicts(FRecs, M, F, V);
    bool Raised = false;
    try {
      switch (F) {
      case fWord: M->Rec->SetWordField(F, static_cast<uint16_t>(V)); break;
      case fByte: M->Rec->SetByteField(F, static_cast<uint8_t>(V)); break;
      // Stores 0, 0.5 and so on up to 5.5.
      case fDouble: M->Rec->SetDoubleField(F, static_cast<double>(V) / 2); break;
      default: M->Rec->SetIntField(F, static_cast<int32_t>(V)); break;
      }
    } catch (const EDatasetException&) {
      Raised = true;
    }
    // A set that raised leaves the model unchanged, so Verify then also checks that the record
    // kept its old value.
    if (Raised != Expect) return Fail("SetInt field " + std::to_string(F) + (Expect ? " should" : " should not") + " raise");
    if (!Raised) Assign(*M, F, V);
  }

  void SetString(uint8_t RecB, uint8_t FieldB, uint8_t ValB) {
    TModelRec* M = Pick(RecB);
    if (!M) return;
    // Odd FieldB writes the ansi hash field and even the non-unique string field; a ValB of 12
    // modulo 13 writes the empty string, which is a value, not null.
    const int32_t F = FieldB & 1 ? fAnsiHash : fUniMulti;
    const UnicodeString V = ValB % 13 == 12 ? UnicodeString() : u"v" + IntToStr(ValB % 12);
    const bool Expect = Unique(F) && Conflicts(FRecs, M, F, V);
    bool Raised = false;
    try {
      if (F == fAnsiHash) M->Rec->SetAnsiStringField(F, UnicodeToAnsi(V));
      else M->Rec->SetUnicodeStringField(F, V);
    } catch (const EDatasetException&) {
      Raised = true;
    }
    if (Raised != Expect) return Fail("SetString" + std::string(Expect ? " should" : " should not") + " raise");
    if (!Raised) Assign(*M, F, V);
  }

  void SetNull(uint8_t RecB, uint8_t FieldB, bool Null) {
    TModelRec* M = Pick(RecB);
    if (!M) return;
    const int32_t F = FieldB % FieldCount;
    const bool HasValue = IsString(F) ? M->Str[F].has_value() : M->Int[F].has_value();
    // Making a field null never raises; the model drops the value and the record leaves FOrder.
    if (Null) {
      M->Rec->SetNull(F, true);
      if (IsString(F)) Unassign(*M, F, M->Str[F]), M->Str[F].reset();
      else Unassign(*M, F, M->Int[F]), M->Int[F].reset();
      return;
    }
    // Giving a null field a value enters the stored zero into the indexes.
    bool Expect = false;
    // Only a field that was null and is unique can clash, with another record already holding 0 or
    // the empty string.
    if (!HasValue && Unique(F))
      Expect = IsString(F) ? Conflicts(FRecs, M, F, UnicodeString()) : Conflicts(FRecs, M, F, int64_t(0));
    bool Raised = false;
    try {
      M->Rec->SetNull(F, false);
    } catch (const EDatasetException&) {
      Raised = true;
    }
    if (Raised != Expect) return Fail("SetNull(false) field " + std::to_string(F) + " raise mismatch");
    // A field that already had a value keeps it, so the model changes only when it was null.
    if (!Raised && !HasValue) {
      if (IsString(F)) Assign(*M, F, UnicodeString());
      else Assign(*M, F, int64_t(0));
    }
  }

  void Delete(uint8_t RecB) {
    TModelRec* M = Pick(RecB);
    if (!M) return;
    // The record after M in list order, or null for the last, is what NextAndFree must return; it
    // is read before M's entries are removed.
    TMemRecord* Expected = M + 1 < FRecs.data() + FRecs.size() ? (M + 1)->Rec : nullptr;
    for (int32_t F = 0; F < FieldCount; ++F) {
      if (IsString(F)) Unassign(*M, F, M->Str[F]);
      else Unassign(*M, F, M->Int[F]);
    }
    TMemRecord* Got = M->Rec->NextAndFree();
    if (Got != Expected) Fail("NextAndFree returned the wrong neighbour");
    // The model entry is erased only after the record is freed, since M points into the vector.
    FRecs.erase(FRecs.begin() + (M - FRecs.data()));
  }

  void SortBy(uint8_t FieldB) {
    const int32_t F = FieldB % FieldCount;
    // The model uses a stable sort, so Verify's list-order check requires Sort to keep records
    // with equal keys in their previous relative order.
    FDS->Sort(F);
    // Stored values regardless of null: a null sorts as zero or empty.
    std::stable_sort(FRecs.begin(), FRecs.end(), [F](const TModelRec& A, const TModelRec& B) {
      if (IsString(F)) return A.Str[F].value_or(UnicodeString()) < B.Str[F].value_or(UnicodeString());
      return A.Int[F].value_or(0) < B.Int[F].value_or(0);
    });
  }

  void Clear() {
    FDS->Clear();
    FRecs.clear();
    // FOrder is emptied too, since it holds pointers to the freed records.
    for (auto& O : FOrder) O.clear();
  }

  // Order of the non-unique trees: integers go after equal keys, strings before them.
  template <class T> void Assign(TModelRec& M, int32_t F, const T& V) {
    // The old entry is removed first, so the search below never meets M itself.
    if constexpr (std::is_same_v<T, UnicodeString>) {
      Unassign(M, F, M.Str[F]);
      M.Str[F] = V;
    } else {
      Unassign(M, F, M.Int[F]);
      M.Int[F] = V;
    }
    if (F == fMulti || F == fUniMulti) {
      auto& O = FOrder[F];
      auto Key = [&](TMemRecord* R) { return Find(R); };
      size_t Pos = 0;
      // Integers skip every key <= V and strings only keys < V: with integer keys 3, 5, 5, 7 a new
      // 5 goes to position 3, while with "v3", "v5", "v5" a new "v5" goes to position 1.
      while (Pos < O.size()) {
        // Records enter FOrder only after their value is stored and leave it before the value is
        // reset, so the optional dereferenced here holds a value.
        const TModelRec& Other = *Key(O[Pos]);
        const bool Before = F == fMulti ? *Other.Int[F] <= M.Int[F].value() : *Other.Str[F] < M.Str[F].value();
        if (!Before) break;
        ++Pos;
      }
      O.insert(O.begin() + static_cast<std::ptrdiff_t>(Pos), M.Rec);
    }
  }
  template <class T> void Unassign(TModelRec& M, int32_t F, const std::optional<T>& Old) {
    // Only the non-unique trees need an entry removed; the other indexes are checked from the
    // stored values themselves.
    if (Old && (F == fMulti || F == fUniMulti)) std::erase(FOrder[F], M.Rec);
  }

  TModelRec* Find(TMemRecord* R) {
    for (auto& M : FRecs)
      if (M.Rec == R) return &M;
    return nullptr;
  }

  std::vector<TMemRecord*> Walk(int32_t Index) {
    std::vector<TMemRecord*> V;
    // Index -1 walks the record list; the walk stops after one more record than the model holds,
    // so a cycle cannot loop forever and an overlong chain still fails the comparison.
    for (TMemRecord* R = FDS->First(Index); R && V.size() <= FRecs.size(); R = R->Next(Index)) V.push_back(R);
    return V;
  }

  // Records whose field F has a value, in key order (ties by list position unless Ties is given).
  std::vector<TMemRecord*> Sorted(int32_t F, bool ByAddress) {
    std::vector<const TModelRec*> V;
    for (const auto& M : FRecs)
      if (IsString(F) ? M.Str[F].has_value() : M.Int[F].has_value()) V.push_back(&M);
    // Equal keys keep list order, or go by record address when ByAddress is set, which is how the
    // static index is expected to order them.
    std::stable_sort(V.begin(), V.end(), [&](const TModelRec* A, const TModelRec* B) {
      if (IsString(F) ? *A->Str[F] != *B->Str[F] : *A->Int[F] != *B->Int[F])
        return IsString(F) ? *A->Str[F] < *B->Str[F] : *A->Int[F] < *B->Int[F];
      return ByAddress && std::less<>()(A->Rec, B->Rec);
    });
    std::vector<TMemRecord*> R;
    for (auto* M : V) R.push_back(M->Rec);
    return R;
  }

  void Verify() {
    if (FDS->GetRecordCount() != static_cast<int32_t>(FRecs.size())) return Fail("record count");
    std::vector<TMemRecord*> List;
    for (const auto& M : FRecs) List.push_back(M.Rec);
    if (Walk(-1) != List) return Fail("list order");
    for (int32_t F = 0; F < FieldCount; ++F)
      for (const auto& M : FRecs) {
        const bool Null = IsString(F) ? !M.Str[F] : !M.Int[F];
        if (M.Rec->GetNull(F) != Null) return Fail("null state of field " + std::to_string(F));
      }
    // Unique indexes: every probe finds the model's record.
    for (int32_t F : {fHash, fTree, fWord, fByte}) {
      // Values 0 to 11 are the only ones SetInt writes, so probing each one finds every stored key
      // and confirms that absent keys return null.
      const int32_t Index = FDS->GetIndexByField(F);
      for (int64_t V = 0; V < 12; ++V) {
        TMemRecord* Want = nullptr;
        for (const auto& M : FRecs)
          if (M.Int[F] == V) Want = M.Rec;
        TMemRecord* Got = F == fWord   ? FDS->ByWord(Index, static_cast<uint16_t>(V))
                          : F == fByte ? FDS->ByByte(Index, static_cast<uint8_t>(V))
                                       : FDS->ByInteger(Index, static_cast<int32_t>(V));
        if (Got != Want) return Fail("point lookup in unique index of field " + std::to_string(F));
      }
      // The index must count only the records whose field is not null.
      if (FDS->GetIndexDescriptor(Index).RecordCount != static_cast<int32_t>(Sorted(F, false).size()))
        return Fail("index record count of field " + std::to_string(F));
    }
    // Probes "v0" to "v11" and the empty string, the thirteen strings SetString can write.
    for (int32_t V = 0; V < 13; ++V) {
      const UnicodeString Key = V == 12 ? UnicodeString() : u"v" + IntToStr(V);
      TMemRecord* Want = nullptr;
      for (const auto& M : FRecs)
        if (M.Str[fAnsiHash] == Key) Want = M.Rec;
      if (FDS->ByAnsiString(FDS->GetIndexByField(fAnsiHash), UnicodeToAnsi(Key)) != Want)
        return Fail("ansi hash lookup");
    }
    // Ordered indexes walk in key order; the non-unique ones keep the placement of equal keys.
    if (Walk(FDS->GetIndexByField(fTree)) != Sorted(fTree, false)) return Fail("unique tree order");
    if (Walk(FDS->GetIndexByField(fWord)) != Sorted(fWord, false)) return Fail("word tree order");
    if (Walk(FDS->GetIndexByField(fMulti)) != FOrder[fMulti]) return Fail("non-unique integer tree order");
    if (Walk(FDS->GetIndexByField(fUniMulti)) != FOrder[fUniMulti]) return Fail("non-unique string tree order");
    if (Walk(FStaticIndex) != Sorted(fStatic, true)) return Fail("static index order");
    // Nearest searches on the unique tree.
    const int32_t TreeIndex = FDS->GetIndexByField(fTree);
    // Keys run 0 to 11, so probes -1 and 12 lie outside them: below every key Prev must be null
    // and above every key Next must be null; Next is the first key >= V and Prev the last key <=
    // V.
    for (int32_t V = -1; V <= 12; ++V) {
      TMemRecord *Next = nullptr, *Prev = nullptr;
      for (TMemRecord* R : Sorted(fTree, false)) {
        const int64_t K = *Find(R)->Int[fTree];
        if (K >= V && !Next) Next = R;
        if (K <= V) Prev = R;
      }
      if (FDS->ByInteger(TreeIndex, V, msfNearestNext) != Next) return Fail("nearest next");
      if (FDS->ByInteger(TreeIndex, V, msfNearestPrevious) != Prev) return Fail("nearest previous");
    }
  }

  IMemDataSet FDS;
  int32_t FStaticIndex = -1;
  std::vector<TModelRec> FRecs;
  // Indexed by field number; only the fMulti and fUniMulti slots are used, each holding the
  // expected walk of its tree.
  std::vector<TMemRecord*> FOrder[FieldCount];
  // Holds the first disagreement found; Run stops as soon as it is set.
  std::string FError;
};
