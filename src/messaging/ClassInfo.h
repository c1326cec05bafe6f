// Registration tables of message and handler classes: each class declares its run-time name, parent,
// factory, exposed properties (with their kinds and field accessors), exposed methods, processing
// bindings and service GUIDs in one static table. Cloning, dispatch by name and GetServices read them.
#pragma once

#include "base/Counted.h"
#include "base/Currency.h"
#include "base/GUID.h"
#include "base/Set.h"
#include "base/Text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

class TClassInfo;
class TBaseMessage;

// Kinds of property types, as the copy rules of Clone distinguish them.
enum TTypeKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
  tkClassRef,
  tkPointer,
  tkProcedure,
};

const char* TypeKindName(TTypeKind Kind);

// Base of every object whose class has a registration table.
class TTypedObject {
public:
  TTypedObject() = default;
  TTypedObject(const TTypedObject&) = delete;
  TTypedObject& operator=(const TTypedObject&) = delete;
  virtual ~TTypedObject() = default;

  virtual const TClassInfo& ClassType() const noexcept = 0;
  const char* ClassName() const noexcept;
  bool InheritsFrom(const TClassInfo& AClass) const noexcept;
};

using TClass = const TClassInfo*;
using TClassGetter = const TClassInfo& (*)();

// What the type information knows of one C++ type used as a property (or element) type, with the
// operations that copying a value of it needs. One instance per type, from TypeInfoOf<T>().
struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  const char* Name = "";
  size_t Size = 0;
  // Copy-assigns a value (null when the type cannot be copied).
  void (*CopyValue)(const void* Src, void* Dst) = nullptr;
  // tkClass (an owning std::unique_ptr to a typed object): its declared class, reading and replacing
  // the object (SetObject takes ownership and frees the old one).
  TClassGetter DeclaredClass = nullptr;
  TTypedObject* (*GetObject)(const void* Field) = nullptr;
  void (*SetObject)(void* Field, TTypedObject* Obj) = nullptr;
  // tkDynArray (std::vector): the element type and element access.
  const TTypeInfo& (*ElementType)() = nullptr;
  size_t ElementSize = 0;
  size_t (*ArrayLength)(const void* Field) = nullptr;
  void (*ArraySetLength)(void* Field, size_t Length) = nullptr;
  void* (*ArrayElement)(void* Field, size_t Index) = nullptr;
  const void* (*ArrayElementConst)(const void* Field, size_t Index) = nullptr;
};

// The address of a property's backing field inside an object of the declaring class (or a subclass).
using TFieldAccessor = void* (*)(TTypedObject* Obj);

// A processing method bound to a message class: code and the object it runs on.
struct TMessageEvent {
  using TCode = void (*)(void* Object, TBaseMessage* Msg);
  TCode Code = nullptr;
  void* Object = nullptr;
  // The class the method declares for its parameter; a message of another class is never passed.
  TClass ParamClass = nullptr;

  void operator()(TBaseMessage* Msg) const { Code(Object, Msg); }
  explicit operator bool() const noexcept { return Code != nullptr; }
};

class TCustomProperty;

struct TPropertyInfo {
  const char* Name;
  const TTypeInfo* Type;
  TFieldAccessor Field;
  // Set for properties copied by a custom-property class (GUIDs) instead of by their kind.
  const TCustomProperty* CustomType = nullptr;
};

// An exposed or attribute-bound method of a handler class; every such method takes one message.
struct TMethodInfo {
  const char* Name;
  TMessageEvent::TCode Code; // called with the handler as a TTypedObject*
  TClassGetter ParamClass;
  bool Exposed = true;                // findable by name
  TClassGetter AttributeClass = nullptr; // the message class of a ProcessAttribute, if it carries one
};

struct TServiceInfo {
  TGUID ID;
};

using TClassMember = std::variant<TPropertyInfo, TMethodInfo, TServiceInfo>;

class TClassInfo {
public:
  TClassInfo(const char* AName, TClass AParent, TTypedObject* (*ACreate)(), std::initializer_list<TClassMember> Members);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const char* ClassName() const noexcept { return FName; }
  TClass Parent() const noexcept { return FParent; }
  // The parameterless constructor; null for classes that cannot be made that way.
  TTypedObject* (*Create)() = nullptr;
  bool InheritsFrom(const TClassInfo& Other) const noexcept;

  // Declared by this class alone, in declaration order.
  const std::vector<TPropertyInfo>& Properties() const noexcept { return FProperties; }
  const std::vector<TMethodInfo>& Methods() const noexcept { return FMethods; }
  const std::vector<TGUID>& Services() const noexcept { return FServices; }
  // The type information of the class as a property type.
  const TTypeInfo& Type() const noexcept { return FType; }

private:
  const char* FName;
  TClass FParent;
  std::vector<TPropertyInfo> FProperties;
  std::vector<TMethodInfo> FMethods;
  std::vector<TGUID> FServices;
  TTypeInfo FType;
};

// ---- type deduction for property types ----

namespace ClassInfoDetail {

template <class T> struct IsUniquePtr : std::false_type {};
template <class T> struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {
  using Element = T;
};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {
  using Element = T;
};
template <class T> struct IsCountedPtr : std::false_type {};
template <class T> struct IsCountedPtr<TCountedPtr<T>> : std::true_type {};
template <class T> struct IsVariant : std::false_type {};
template <class... T> struct IsVariant<std::variant<T...>> : std::true_type {};
template <class T> struct IsSet : std::false_type {};
template <class T> struct IsSet<TSet<T>> : std::true_type {};
template <class T> struct IsFunction : std::false_type {};
template <class T> struct IsFunction<std::function<T>> : std::true_type {};

template <class T> constexpr bool IsTypedObjectPtr() {
  if constexpr (IsUniquePtr<T>::value) return std::is_base_of_v<TTypedObject, typename IsUniquePtr<T>::Element>;
  else return false;
}

// Copy assignment that also compiles: std::vector declares it even for elements that cannot be copied.
template <class T> struct IsCopyable : std::bool_constant<std::is_copy_assignable_v<T>> {};
template <class T> struct IsCopyable<std::unique_ptr<T>> : std::false_type {};
template <class T, class A> struct IsCopyable<std::vector<T, A>> : IsCopyable<T> {};
template <class... T> struct IsCopyable<std::variant<T...>> : std::conjunction<IsCopyable<T>...> {};

template <class T> constexpr TTypeKind KindOf() {
  if constexpr (std::is_same_v<T, bool> || std::is_enum_v<T>) return tkEnumeration;
  else if constexpr (std::is_same_v<T, char>) return tkChar;
  else if constexpr (std::is_same_v<T, char16_t> || std::is_same_v<T, wchar_t>) return tkWChar;
  else if constexpr (std::is_integral_v<T>) return sizeof(T) == 8 ? tkInt64 : tkInteger;
  else if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, Currency>) return tkFloat;
  else if constexpr (std::is_same_v<T, AnsiString>) return tkLString;
  else if constexpr (std::is_same_v<T, UnicodeString>) return tkUString;
  else if constexpr (IsCountedPtr<T>::value) return tkInterface;
  else if constexpr (IsTypedObjectPtr<T>()) return tkClass;
  else if constexpr (IsVector<T>::value) return tkDynArray;
  else if constexpr (IsVariant<T>::value) return tkVariant;
  else if constexpr (IsSet<T>::value) return tkSet;
  else if constexpr (IsFunction<T>::value || std::is_member_function_pointer_v<T>) return tkMethod;
  else if constexpr (std::is_function_v<std::remove_pointer_t<T>> && std::is_pointer_v<T>) return tkProcedure;
  else if constexpr (std::is_same_v<T, TClass>) return tkClassRef;
  else if constexpr (std::is_pointer_v<T> || IsUniquePtr<T>::value) return tkPointer;
  else if constexpr (std::is_array_v<T>) return tkArray;
  else if constexpr (std::is_class_v<T>) return tkRecord;
  else return tkUnknown;
}

template <class T> void CopyValue(const void* Src, void* Dst) { *static_cast<T*>(Dst) = *static_cast<const T*>(Src); }

template <class T> TTypedObject* GetObject(const void* Field) { return static_cast<const T*>(Field)->get(); }
template <class T> void SetObject(void* Field, TTypedObject* Obj) {
  using E = typename IsUniquePtr<T>::Element;
  static_cast<T*>(Field)->reset(static_cast<E*>(Obj));
}

template <class T> size_t ArrayLength(const void* Field) { return static_cast<const T*>(Field)->size(); }
template <class T> void ArraySetLength(void* Field, size_t N) {
  auto& V = *static_cast<T*>(Field);
  V.clear();
  V.resize(N);
}
template <class T> void* ArrayElement(void* Field, size_t I) { return &(*static_cast<T*>(Field))[I]; }
template <class T> const void* ArrayElementConst(const void* Field, size_t I) {
  return &(*static_cast<const T*>(Field))[I];
}

} // namespace ClassInfoDetail

// The type information of T as a property or element type.
template <class T> const TTypeInfo& TypeInfoOf() {
  using namespace ClassInfoDetail;
  static const TTypeInfo Info = [] {
    TTypeInfo I;
    I.Kind = KindOf<T>();
    I.Name = TypeKindName(I.Kind);
    I.Size = sizeof(T);
    if constexpr (IsCopyable<T>::value) I.CopyValue = &ClassInfoDetail::CopyValue<T>;
    if constexpr (IsTypedObjectPtr<T>()) {
      using E = typename IsUniquePtr<T>::Element;
      I.DeclaredClass = &E::StaticClass;
      I.GetObject = &ClassInfoDetail::GetObject<T>;
      I.SetObject = &ClassInfoDetail::SetObject<T>;
    }
    if constexpr (IsVector<T>::value && !std::is_same_v<T, std::vector<bool>>) {
      using E = typename IsVector<T>::Element;
      I.ElementType = &TypeInfoOf<E>;
      I.ElementSize = sizeof(E);
      I.ArrayLength = &ClassInfoDetail::ArrayLength<T>;
      if constexpr (std::is_default_constructible_v<E>) I.ArraySetLength = &ClassInfoDetail::ArraySetLength<T>;
      I.ArrayElement = &ClassInfoDetail::ArrayElement<T>;
      I.ArrayElementConst = &ClassInfoDetail::ArrayElementConst<T>;
    }
    return I;
  }();
  return Info;
}

// ---- table entries ----

template <class C, auto Member> TPropertyInfo MakePropertyInfo(const char* Name, const TCustomProperty* Custom = nullptr) {
  using TField = std::remove_reference_t<decltype(std::declval<C&>().*Member)>;
  return TPropertyInfo{Name, &TypeInfoOf<TField>(),
                       [](TTypedObject* Obj) -> void* { return &(static_cast<C*>(Obj)->*Member); }, Custom};
}

namespace ClassInfoDetail {
template <class F> struct MethodTraits;
template <class C, class M> struct MethodTraits<void (C::*)(M*)> {
  using Message = M;
};
} // namespace ClassInfoDetail

template <class C, auto Method> TMessageEvent::TCode MessageThunk() {
  using M = typename ClassInfoDetail::MethodTraits<decltype(Method)>::Message;
  static_assert(std::is_base_of_v<TBaseMessage, M>, "a processing method takes one message pointer");
  return [](void* Object, TBaseMessage* Msg) {
    // Reference casts: the object is never null, and GCC would otherwise warn on the null branch.
    (static_cast<C&>(*static_cast<TTypedObject*>(Object)).*Method)(static_cast<M*>(Msg));
  };
}

template <class C, auto Method> TMethodInfo MakeMethodInfo(const char* Name) {
  using M = typename ClassInfoDetail::MethodTraits<decltype(Method)>::Message;
  return TMethodInfo{Name, MessageThunk<C, Method>(), &M::StaticClass, true, nullptr};
}

template <class C, auto Method, class TMsgClass> TMethodInfo MakeAttributedMethodInfo(const char* Name) {
  using M = typename ClassInfoDetail::MethodTraits<decltype(Method)>::Message;
  static_assert(std::is_base_of_v<M, TMsgClass>, "the attribute's class must be what the method takes");
  return TMethodInfo{Name, MessageThunk<C, Method>(), &M::StaticClass, false, &TMsgClass::StaticClass};
}

namespace ClassInfoDetail {
template <class C> TClass ParentOf() {
  if constexpr (std::is_same_v<typename C::inherited, TTypedObject>) return nullptr;
  else return &C::inherited::StaticClass();
}
template <class C> auto FactoryOf() -> TTypedObject* (*)() {
  if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>)
    return []() -> TTypedObject* { return new C(); };
  else return nullptr;
}
} // namespace ClassInfoDetail

// In the class body, first: declares the class's table. Leaves the access public.
#define TT_CLASS(Class, ParentClass)                                                                        \
public:                                                                                                     \
  using inherited = ParentClass;                                                                            \
  static const TClassInfo& StaticClass();                                                                   \
  const TClassInfo& ClassType() const noexcept override { return StaticClass(); }

// The table itself, in one source file (or inline in a header with TT_BEGIN_CLASS_INLINE):
//   TT_BEGIN_CLASS(TLogMessage)
//     TT_PROPERTY(SourceThreadID, FThreadID)
//     TT_METHOD(ProcessPingMessage)
//     TT_PROCESS(OnSerial, TSerialMessage)
//     TT_SERVICE(SID_SERIAL)
//   TT_END_CLASS
#define TT_BEGIN_CLASS_IMPL(Prefix, Class)                                                                  \
  Prefix const TClassInfo& Class::StaticClass() {                                                           \
    using ThisClass [[maybe_unused]] = Class;                                                               \
    static_assert(std::is_base_of_v<Class::inherited, Class>);                                              \
    static const TClassInfo Info(#Class, ClassInfoDetail::ParentOf<Class>(), ClassInfoDetail::FactoryOf<Class>(), {
#define TT_BEGIN_CLASS(Class) TT_BEGIN_CLASS_IMPL(, Class)
#define TT_BEGIN_CLASS_INLINE(Class) TT_BEGIN_CLASS_IMPL(inline, Class)
#define TT_END_CLASS                                                                                        \
  });                                                                                                       \
  return Info;                                                                                              \
  }
// A class without table entries.
#define TT_DEFINE_CLASS(Class) TT_BEGIN_CLASS(Class) TT_END_CLASS
#define TT_DEFINE_CLASS_INLINE(Class) TT_BEGIN_CLASS_INLINE(Class) TT_END_CLASS

#define TT_PROPERTY(Name, Field) MakePropertyInfo<ThisClass, &ThisClass::Field>(#Name),
// A property copied by a custom-property class, for example TT_CUSTOM_PROPERTY(Owner, FOwner, GUIDProperty()).
#define TT_CUSTOM_PROPERTY(Name, Field, Custom) MakePropertyInfo<ThisClass, &ThisClass::Field>(#Name, &(Custom)),
#define TT_METHOD(Method) MakeMethodInfo<ThisClass, &ThisClass::Method>(#Method),
#define TT_PROCESS(Method, MsgClass) MakeAttributedMethodInfo<ThisClass, &ThisClass::Method, MsgClass>(#Method),
#define TT_SERVICE(Guid) TServiceInfo{Guid},
