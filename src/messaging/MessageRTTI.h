// Message type information and cloning: per class a lazily built type record listing its exposed
// properties (inherited first, custom GUID properties last) and its factory, and the generic copy that
// Clone of a message uses: values copied, objects and arrays deep-copied, interfaces shared.
#pragma once

#include "messaging/ClassInfo.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Copies one property whose kind alone would not say how (a GUID is a record to the kind rules).
class TCustomProperty {
public:
  virtual ~TCustomProperty() = default;
  virtual const char* Name() const noexcept = 0;
  virtual void Copy(const void* SrcField, void* DstField) const = 0;
};

// Copies the 16 bytes of a TGUID field.
class TGUIDProperty final : public TCustomProperty {
public:
  const char* Name() const noexcept override { return "TGUIDProperty"; }
  void Copy(const void* SrcField, void* DstField) const override;
};
const TGUIDProperty& GUIDProperty();

class TTypeRecord;

struct TPropertyRecord {
  std::string FName;
  const TPropertyInfo* PropInfo = nullptr; // null for custom properties added at run time
  const TTypeInfo* AType = nullptr;
  const TCustomProperty* CustomType = nullptr;
  // Reader and writer of the backing field (the field offsets of a plain field property).
  TFieldAccessor Field = nullptr;
};

// Creates an object of the requested class.
using TTypeFactory = std::function<TTypedObject*(const TClassInfo& AClass)>;

class TTypeRecord {
public:
  TTypeKind TypeKind = tkUnknown;
  std::string TypeName;
  TClass ClassType = nullptr;             // classes only
  const TTypeInfo* Info = nullptr;
  TTypeRecord* ParentType = nullptr;
  std::vector<TTypeRecord*> ChildTypes;
  std::vector<TPropertyRecord> Properties;
  TTypeFactory Factory;
  size_t ElementSize = 0;                 // dynamic arrays: one element's size

  // Adds a custom property here and to every derived record made so far. Raises "Type is not a
  // classtype [%s]" for a record that does not describe a class.
  void AddProperty(std::string_view PropertyName, TFieldAccessor GetSetOffset, const TCustomProperty& AType);
  // A new object of the record's class through the nearest factory; raises "No factory found for
  // type [%s]" when there is none.
  TTypedObject* CreateInstance() const;
  const TPropertyRecord* FindProperty(std::string_view Name) const;
};

class TMessageRTTI {
public:
  TMessageRTTI() = default;
  TMessageRTTI(const TMessageRTTI&) = delete;
  TMessageRTTI& operator=(const TMessageRTTI&) = delete;

  // The record of a class, built on first request (with its ancestors); null for null.
  TTypeRecord* ByClassType(TClass AClass);
  // The record of any property type (classes go through ByClassType).
  TTypeRecord* ByTypeInfo(const TTypeInfo& Info);

  // A new object equal to Source (null for null); the caller owns it.
  TTypedObject* CloneObject(const TTypedObject* Source);
  template <class T> std::unique_ptr<T> Clone(const T& Source) {
    return std::unique_ptr<T>(static_cast<T*>(CloneObject(&Source)));
  }
  // Copies every property of Source into Dest; Source must be of Dest's class or derived from it,
  // else "Invalid classtype in Assign.".
  void AssignObject(const TTypedObject* Source, TTypedObject* Dest);
  // Fills the array field Dest with a copy of the array field Source of type T.
  void CloneDynArray(const void* Source, void* Dest, const TTypeRecord& T);

  // Reading and writing an exposed property by name; the property's type must be T exactly.
  template <class T> const T& GetPropertyValue(const TTypedObject& Obj, std::string_view Name) {
    return *static_cast<const T*>(PropertyField(const_cast<TTypedObject&>(Obj), Name, TypeInfoOf<T>()));
  }
  template <class T> void SetPropertyValue(TTypedObject& Obj, std::string_view Name, T Value) {
    *static_cast<T*>(PropertyField(Obj, Name, TypeInfoOf<T>())) = std::move(Value);
  }

private:
  TTypeRecord* ByClassTypeLocked(TClass AClass);
  TTypeRecord* ByTypeInfoLocked(const TTypeInfo& Info);
  void* PropertyField(TTypedObject& Obj, std::string_view Name, const TTypeInfo& Expected);

  std::mutex FLock;
  std::unordered_map<const void*, std::unique_ptr<TTypeRecord>> FTypes;
};
