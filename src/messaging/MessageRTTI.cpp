// Type records built from the classes' registration tables, and the property-by-property copy behind
// Clone. Records are made once under the lock and never removed, so clones after the first cost one
// locked lookup plus the copies.
#include "messaging/MessageRTTI.h"

#include "base/Exceptions.h"
#include "base/Format.h"

#include <cstring>

namespace {

[[noreturn]] void RaiseUnsupported() { throw Exception(std::string_view("Property type not supported for cloning.")); }

// These kinds are copied whole through the type's CopyValue; AssignObject handles tkInterface the
// same way.
bool IsValueKind(TTypeKind Kind) {
  switch (Kind) {
  case tkInteger:
  case tkChar:
  case tkEnumeration:
  case tkWChar:
  case tkFloat:
  case tkString:
  case tkLString:
  case tkWString:
  case tkUString:
  case tkInt64:
  case tkVariant:
    return true;
  default:
    return false;
  }
}

} // namespace

// A TGUID is copied as its raw bytes.
void TGUIDProperty::Copy(const void* SrcField, void* DstField) const { std::memcpy(DstField, SrcField, sizeof(TGUID)); }

const TGUIDProperty& GUIDProperty() {
  // One shared instance is built on the first call; every property that uses it points at this
  // same object.
  static const TGUIDProperty Instance;
  return Instance;
}

void TTypeRecord::AddProperty(std::string_view PropertyName, TFieldAccessor GetSetOffset, const TCustomProperty& AType) {
  if (TypeKind != tkClass) throw Exception(Format("Type is not a classtype [%s]", {TypeName}));
  TPropertyRecord P;
  P.FName = std::string(PropertyName);
  // PropInfo stays null, which is how ByClassTypeLocked knows to pass this property on to records
  // made later. The copy goes through CustomType.
  P.AType = &TypeInfoOf<TGUID>();
  P.CustomType = &AType;
  P.Field = GetSetOffset;
  Properties.push_back(std::move(P));
  // The call recurses, so every descendant record made so far gets the property. Records built
  // later take it from their parent's record.
  for (TTypeRecord* Child : ChildTypes) Child->AddProperty(PropertyName, GetSetOffset, AType);
}

TTypedObject* TTypeRecord::CreateInstance() const {
  // The nearest factory up the chain is called with this record's class, so a parent's factory
  // creates the derived class.
  for (const TTypeRecord* R = this; R; R = R->ParentType)
    if (R->Factory) return R->Factory(*ClassType);
  throw Exception(Format("No factory found for type [%s]", {TypeName}));
}

const TPropertyRecord* TTypeRecord::FindProperty(std::string_view Name) const {
  // The first match wins; inherited properties come first in the list.
  for (const TPropertyRecord& P : Properties)
    if (P.FName == Name) return &P;
  return nullptr;
}

TTypeRecord* TMessageRTTI::ByClassType(TClass AClass) {
  if (!AClass) return nullptr;
  // The lock covers the whole build, including the recursion into ancestors; that is why the
  // Locked variants never lock again.
  std::lock_guard<std::mutex> Lock(FLock);
  return ByClassTypeLocked(AClass);
}

TTypeRecord* TMessageRTTI::ByTypeInfo(const TTypeInfo& Info) {
  std::lock_guard<std::mutex> Lock(FLock);
  return ByTypeInfoLocked(Info);
}

TTypeRecord* TMessageRTTI::ByClassTypeLocked(TClass AClass) {
  if (auto It = FTypes.find(AClass); It != FTypes.end()) return It->second.get();
  auto Owned = std::make_unique<TTypeRecord>();
  TTypeRecord* R = Owned.get();
  R->TypeKind = tkClass;
  R->TypeName = AClass->ClassName();
  R->ClassType = AClass;
  R->Info = &AClass->Type();
  // The record is stored before its parent is built, so a lookup during that build finds it and
  // does not make a second one.
  FTypes.emplace(AClass, std::move(Owned));

  if (AClass->Parent()) {
    R->ParentType = ByClassTypeLocked(AClass->Parent());
    // Being listed in the parent's ChildTypes lets a later AddProperty on the parent reach this
    // record.
    R->ParentType->ChildTypes.push_back(R);
  }
  // Exposed properties in declaration order, inherited ones first.
  std::vector<TClass> Chain;
  // For C derived from B derived from A, Chain is [C, B, A]; the reverse walk adds A's, then B's,
  // then C's properties.
  for (TClass C = AClass; C; C = C->Parent()) Chain.push_back(C);
  for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
    for (const TPropertyInfo& Info : (*It)->Properties()) {
      TPropertyRecord P;
      P.FName = Info.Name;
      P.PropInfo = &Info;
      P.AType = Info.Type;
      P.CustomType = Info.CustomType;
      P.Field = Info.Field;
      R->Properties.push_back(std::move(P));
    }
  }
  // Custom properties added at run time to the parent's record.
  if (R->ParentType)
    for (const TPropertyRecord& P : R->ParentType->Properties)
      if (P.CustomType && !P.PropInfo) R->Properties.push_back(P);
  return R;
}

TTypeRecord* TMessageRTTI::ByTypeInfoLocked(const TTypeInfo& Info) {
  // A class has one record, keyed by its TClass; other types are keyed by their TTypeInfo address
  // in the same map.
  if (Info.Kind == tkClass && Info.DeclaredClass) return ByClassTypeLocked(&Info.DeclaredClass());
  if (auto It = FTypes.find(&Info); It != FTypes.end()) return It->second.get();
  auto Owned = std::make_unique<TTypeRecord>();
  TTypeRecord* R = Owned.get();
  R->TypeKind = Info.Kind;
  R->TypeName = Info.Name;
  R->Info = &Info;
  R->ElementSize = Info.ElementSize;
  FTypes.emplace(&Info, std::move(Owned));
  return R;
}

TTypedObject* TMessageRTTI::CloneObject(const TTypedObject* Source) {
  if (!Source) return nullptr;
  const TTypeRecord* R = ByClassType(&Source->ClassType());
  // The unique_ptr frees the new object if AssignObject throws.
  std::unique_ptr<TTypedObject> Result(R->CreateInstance());
  AssignObject(Source, Result.get());
  return Result.release();
}

void TMessageRTTI::AssignObject(const TTypedObject* Source, TTypedObject* Dest) {
  TT_ASSERT(Source && Dest);
  // The properties come from Dest's class, so a Source of a derived class has its extra properties
  // left out.
  const TTypeRecord* R = ByClassType(&Dest->ClassType());
  if (!Source->InheritsFrom(Dest->ClassType())) throw Exception(std::string_view("Invalid classtype in Assign."));
  auto* Src = const_cast<TTypedObject*>(Source);
  for (const TPropertyRecord& P : R->Properties) {
    const void* From = P.Field(Src);
    void* To = P.Field(Dest);
    if (P.CustomType) {
      P.CustomType->Copy(From, To);
      continue;
    }
    const TTypeInfo& T = *P.AType;
    if (IsValueKind(T.Kind) || T.Kind == tkInterface) {
      if (!T.CopyValue) RaiseUnsupported();
      T.CopyValue(From, To);
    } else if (T.Kind == tkClass) {
      // A nested object is deep-copied through CloneObject, which gives null for null.
      T.SetObject(To, CloneObject(T.GetObject(From)));
    } else if (T.Kind == tkDynArray) {
      CloneDynArray(From, To, *ByTypeInfo(T));
    } else {
      RaiseUnsupported();
    }
  }
}

void TMessageRTTI::CloneDynArray(const void* Source, void* Dest, const TTypeRecord& T) {
  TT_ASSERT(T.TypeKind == tkDynArray);
  const TTypeInfo& A = *T.Info;
  // Without element access, the array can only be copied whole.
  if (!A.ElementType) { // std::vector<bool>: plain values without element access
    if (!A.CopyValue) RaiseUnsupported();
    A.CopyValue(Source, Dest);
    return;
  }
  const TTypeInfo& E = A.ElementType();
  const size_t Length = A.ArrayLength(Source);
  if (E.Kind != tkClass && E.Kind != tkDynArray) {
    // Plain values are copied as bytes and managed ones (strings, interfaces, records holding them)
    // with their reference counts: both are what copying the vector does.
    if (!A.CopyValue) RaiseUnsupported();
    A.CopyValue(Source, Dest);
    return;
  }
  if (!A.ArraySetLength) RaiseUnsupported();
  // The destination is sized first, then filled element by element: class elements are cloned, and
  // nested arrays recurse with their own record.
  A.ArraySetLength(Dest, Length);
  if (E.Kind == tkClass) {
    for (size_t I = 0; I < Length; ++I)
      E.SetObject(A.ArrayElement(Dest, I), CloneObject(E.GetObject(A.ArrayElementConst(Source, I))));
  } else {
    const TTypeRecord& ER = *ByTypeInfo(E);
    for (size_t I = 0; I < Length; ++I) CloneDynArray(A.ArrayElementConst(Source, I), A.ArrayElement(Dest, I), ER);
  }
}

void* TMessageRTTI::PropertyField(TTypedObject& Obj, std::string_view Name, const TTypeInfo& Expected) {
  const TTypeRecord* R = ByClassType(&Obj.ClassType());
  const TPropertyRecord* P = R->FindProperty(Name);
  if (!P) throw Exception(Format("Property [%s] not found in class [%s]", {AnsiStringView(Name), R->TypeName}));
  // Type records are compared by address, so no conversion happens: asking for int64_t on an
  // int32_t property raises.
  if (P->AType != &Expected)
    throw Exception(Format("Property [%s] of class [%s] is not of the requested type", {AnsiStringView(Name), R->TypeName}));
  return P->Field(&Obj);
}
