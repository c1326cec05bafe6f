// The registration tables of typed classes: splitting a class's entries by kind and the class-tree
// questions (name, ancestry) that dispatch and cloning ask.
#include "messaging/ClassInfo.h"

#include <type_traits>

const char* TypeKindName(TTypeKind Kind) {
  // The names follow the enumerators' order, so an enumerator added to TTypeKind needs its name at
  // the same position here.
  static const char* const Names[] = {"tkUnknown", "tkInteger",  "tkChar",   "tkEnumeration", "tkFloat",   "tkString",
                                      "tkSet",     "tkClass",    "tkMethod", "tkWChar",       "tkLString", "tkWString",
                                      "tkVariant", "tkArray",    "tkRecord", "tkInterface",   "tkInt64",   "tkDynArray",
                                      "tkUString", "tkClassRef", "tkPointer", "tkProcedure"};
  // Any value at or past the end of the table, say 22, reads as "tkUnknown".
  return Kind < std::size(Names) ? Names[Kind] : "tkUnknown";
}

const char* TTypedObject::ClassName() const noexcept { return ClassType().ClassName(); }

bool TTypedObject::InheritsFrom(const TClassInfo& AClass) const noexcept { return ClassType().InheritsFrom(AClass); }

TClassInfo::TClassInfo(const char* AName, TClass AParent, TTypedObject* (*ACreate)(),
                       std::initializer_list<TClassMember> Members)
    : Create(ACreate), FName(AName), FParent(AParent) {
  // Each entry goes to the list of its variant alternative, so every list keeps declaration order;
  // a service keeps only its GUID.
  for (const TClassMember& M : Members) {
    std::visit(
        [this](const auto& Entry) {
          using E = std::decay_t<decltype(Entry)>;
          if constexpr (std::is_same_v<E, TPropertyInfo>) FProperties.push_back(Entry);
          else if constexpr (std::is_same_v<E, TMethodInfo>) FMethods.push_back(Entry);
          else FServices.push_back(Entry.ID);
        },
        M);
  }
  // Unlike TypeInfoOf, which names a type by its kind, this type is named after the class.
  FType.Kind = tkClass;
  FType.Name = AName;
}

bool TClassInfo::InheritsFrom(const TClassInfo& Other) const noexcept {
  // The walk starts at this class itself, so a class inherits from itself; classes match by table
  // address, not by name.
  for (TClass C = this; C; C = C->FParent)
    if (C == &Other) return true;
  return false;
}
