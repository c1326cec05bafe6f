// Cloning through the message type information: value, object, array and interface properties, the
// custom GUID properties, factories, and the four error messages.
#include "MessagingTestSupport.h"

namespace {

// The payload carried inside TRichMessage as single, array and nested-array objects. Its one
// exposed property lets each test see that a cloned payload keeps its Number. The rich-message
// test also shows that the clone keeps the inherited FReceiver.
class TPayload : public TBaseMessage {
  TT_CLASS(TPayload, TBaseMessage)
  int32_t FNumber = 0;
};
TT_BEGIN_CLASS(TPayload)
  TT_PROPERTY(Number, FNumber)
TT_END_CLASS

class TShared : public TCountedObject {
public:
  int Value = 0;
};

// An enumeration with a one-byte underlying type, used to check that an enumerated property is
// copied by value.
enum TColour : uint8_t { clRed, clGreen };

// Holds one field per property kind that cloning supports. The shared pointer checks that the
// source and the copy point to the same object, while the array and object fields check that the
// copy gets its own data.
class TRichMessage : public TSenderMessage {
  TT_CLASS(TRichMessage, TSenderMessage)
  bool FFlag = false;
  char FChar = 0;
  char16_t FWideChar = 0;
  TColour FColour = clRed;
  int16_t FSmall = 0;
  int64_t FBig = 0;
  double FReal = 0;
  Currency FMoney;
  AnsiString FAnsi;
  UnicodeString FText;
  std::variant<int, UnicodeString> FVariant;
  std::vector<uint8_t> FBytes;
  std::vector<UnicodeString> FTexts;
  // A null element must stay null in the copy, and the test puts one in the second slot on
  // purpose.
  std::vector<std::unique_ptr<TPayload>> FObjects;
  // An array of arrays of objects, which must be deep-copied at both levels.
  std::vector<std::vector<std::unique_ptr<TPayload>>> FNested;
  std::unique_ptr<TPayload> FObject;
  // Left null in the source, so the copy must hold null rather than a newly made payload.
  std::unique_ptr<TPayload> FNullObject;
  // The copy must point to the same TShared, so the object is shared and not duplicated.
  TCountedPtr<TShared> FShared;
  // Not listed between TT_BEGIN_CLASS and TT_END_CLASS, so cloning skips it and the copy keeps 0
  // even when the source holds 99.
  int FNotExposed = 0;
};
TT_BEGIN_CLASS(TRichMessage)
  TT_PROPERTY(Flag, FFlag)
  TT_PROPERTY(Char, FChar)
  TT_PROPERTY(WideChar, FWideChar)
  TT_PROPERTY(Colour, FColour)
  TT_PROPERTY(Small, FSmall)
  TT_PROPERTY(Big, FBig)
  TT_PROPERTY(Real, FReal)
  TT_PROPERTY(Money, FMoney)
  TT_PROPERTY(Ansi, FAnsi)
  TT_PROPERTY(Text, FText)
  TT_PROPERTY(Variant, FVariant)
  TT_PROPERTY(Bytes, FBytes)
  TT_PROPERTY(Texts, FTexts)
  TT_PROPERTY(Objects, FObjects)
  TT_PROPERTY(Nested, FNested)
  TT_PROPERTY(Object, FObject)
  TT_PROPERTY(NullObject, FNullObject)
  TT_PROPERTY(Shared, FShared)
TT_END_CLASS

class TEmptySender : public TSenderMessage {
  // Registered with TT_DEFINE_CLASS and no properties, so a clone copies only the inherited
  // Receiver and Sender, and FHidden stays 0.
  TT_CLASS(TEmptySender, TSenderMessage)
  int FHidden = 0;
};
TT_DEFINE_CLASS(TEmptySender)

struct TPlainRecord {
  // A plain struct used as a property type that cloning rejects.
  int A = 0;
};
enum TFlag : uint8_t { fA, fB };
// Its TSet property is a type that cloning rejects, so cloning this message throws. Sending it to
// two endpoints throws too.
class TSetMessage : public TBaseMessage {
  TT_CLASS(TSetMessage, TBaseMessage)
  TSet<TFlag> FFlags;
};
TT_BEGIN_CLASS(TSetMessage)
  TT_PROPERTY(Flags, FFlags)
TT_END_CLASS
class TRecordMessage : public TBaseMessage {
  TT_CLASS(TRecordMessage, TBaseMessage)
  TPlainRecord FRecord;
};
TT_BEGIN_CLASS(TRecordMessage)
  TT_PROPERTY(Record, FRecord)
TT_END_CLASS
class TPointerMessage : public TBaseMessage {
  // A raw pointer property, which cloning rejects.
  TT_CLASS(TPointerMessage, TBaseMessage)
  void* FPointer = nullptr;
};
TT_BEGIN_CLASS(TPointerMessage)
  TT_PROPERTY(Pointer, FPointer)
TT_END_CLASS
class TGUIDMessage : public TBaseMessage {
  // Only FOwner is registered, through GUIDProperty(). FPlain is not a property, so the name list
  // below holds just Owner and the inherited Receiver.
  TT_CLASS(TGUIDMessage, TBaseMessage)
  TGUID FOwner;
  TGUID FPlain;
};
TT_BEGIN_CLASS(TGUIDMessage)
  TT_CUSTOM_PROPERTY(Owner, FOwner, GUIDProperty())
TT_END_CLASS

class TNoDefault : public TBaseMessage {
  // With only an int constructor, no factory can create this class, so Clone fails with the "No
  // factory found" message.
  TT_CLASS(TNoDefault, TBaseMessage)
  explicit TNoDefault(int) {}
};
TT_DEFINE_CLASS(TNoDefault)

class TUnrelated : public TBaseMessage {
  // Has no relation to TPayload, so assigning between the two fails.
  TT_CLASS(TUnrelated, TBaseMessage)
};
TT_DEFINE_CLASS(TUnrelated)

using CloneTest = MessagingTest;

// Clone returns an untyped pointer. This wraps it as T so each test's copy is freed at the end of
// its scope, which relies on Clone returning an object of Source's class.
template <class T> std::unique_ptr<T> CloneOf(const T& Source) {
  return std::unique_ptr<T>(static_cast<T*>(Source.Clone()));
}

TEST_F(CloneTest, LogMessageCopyIsEqualAndIndependent) {
  TLogMessage Source;
  Source.FReceiver = NewGUID();
  Source.FThreadID = 17;
  Source.FLocation = 0xABCDEF;
  Source.FTimestamp = 133000000000000000;
  Source.FLogLevel = llDetails;
  Source.FCategory = lcWarning;
  Source.FContent = u"entry";
  auto Copy = CloneOf(Source);
  EXPECT_EQ(Copy->FReceiver, Source.FReceiver);
  EXPECT_EQ(Copy->FThreadID, 17u);
  EXPECT_EQ(Copy->FLocation, 0xABCDEFu);
  EXPECT_EQ(Copy->FTimestamp, Source.FTimestamp);
  EXPECT_EQ(Copy->FLogLevel, llDetails);
  EXPECT_EQ(Copy->FCategory, lcWarning);
  EXPECT_EQ(Copy->FContent, u"entry");
  // Changing the copy's string and GUID must leave the source unchanged, which shows that the two
  // are independent.
  Copy->FContent += u" changed";
  Copy->FReceiver = NewGUID();
  EXPECT_EQ(Source.FContent, u"entry");
  EXPECT_NE(Copy->FReceiver, Source.FReceiver);
}

TEST_F(CloneTest, ValuesAreCopiedObjectsAndArraysDeepAndInterfacesShared) {
  TRichMessage Source;
  Source.FReceiver = NewGUID();
  Source.FSender = NewGUID();
  Source.FFlag = true;
  Source.FChar = 'x';
  Source.FWideChar = u'\u20AC';
  Source.FColour = clGreen;
  Source.FSmall = -5;
  Source.FBig = 1LL << 40;
  Source.FReal = 2.5;
  Source.FMoney = Currency{123456};
  Source.FAnsi = "ansi";
  Source.FText = u"text";
  Source.FVariant = UnicodeString(u"v");
  Source.FBytes = {1, 2, 3};
  Source.FTexts = {u"a", u"b"};
  Source.FObjects.push_back(std::make_unique<TPayload>());
  Source.FObjects[0]->FNumber = 9;
  Source.FObjects.push_back(nullptr);
  Source.FNested.resize(1);
  Source.FNested[0].push_back(std::make_unique<TPayload>());
  Source.FNested[0][0]->FNumber = 11;
  Source.FObject = std::make_unique<TPayload>();
  Source.FObject->FNumber = 4;
  Source.FObject->FReceiver = NewGUID();
  Source.FShared = MakeCounted<TShared>();
  Source.FNotExposed = 99;

  auto Copy = CloneOf(Source);
  EXPECT_EQ(Copy->FReceiver, Source.FReceiver);
  EXPECT_EQ(Copy->FSender, Source.FSender);
  EXPECT_TRUE(Copy->FFlag);
  EXPECT_EQ(Copy->FChar, 'x');
  EXPECT_EQ(Copy->FWideChar, u'\u20AC');
  EXPECT_EQ(Copy->FColour, clGreen);
  EXPECT_EQ(Copy->FSmall, -5);
  EXPECT_EQ(Copy->FBig, 1LL << 40);
  EXPECT_EQ(Copy->FReal, 2.5);
  EXPECT_EQ(Copy->FMoney.Scaled, 123456);
  EXPECT_EQ(Copy->FAnsi, "ansi");
  EXPECT_EQ(Copy->FText, u"text");
  EXPECT_EQ(std::get<UnicodeString>(Copy->FVariant), u"v");
  EXPECT_EQ(Copy->FBytes, (std::vector<uint8_t>{1, 2, 3}));
  // Different buffers show that the byte array was copied and not shared.
  EXPECT_NE(Copy->FBytes.data(), Source.FBytes.data());
  EXPECT_EQ(Copy->FTexts, Source.FTexts);
  ASSERT_EQ(Copy->FObjects.size(), 2u);
  ASSERT_NE(Copy->FObjects[0], nullptr);
  EXPECT_NE(Copy->FObjects[0].get(), Source.FObjects[0].get());
  EXPECT_EQ(Copy->FObjects[0]->FNumber, 9);
  EXPECT_EQ(Copy->FObjects[1], nullptr);
  ASSERT_EQ(Copy->FNested.size(), 1u);
  ASSERT_EQ(Copy->FNested[0].size(), 1u);
  EXPECT_NE(Copy->FNested[0][0].get(), Source.FNested[0][0].get());
  EXPECT_EQ(Copy->FNested[0][0]->FNumber, 11);
  ASSERT_NE(Copy->FObject, nullptr);
  EXPECT_NE(Copy->FObject.get(), Source.FObject.get());
  EXPECT_EQ(Copy->FObject->FNumber, 4);
  EXPECT_EQ(Copy->FObject->FReceiver, Source.FObject->FReceiver);
  EXPECT_EQ(Copy->FNullObject, nullptr);
  EXPECT_EQ(Copy->FShared.Get(), Source.FShared.Get());
  EXPECT_EQ(Copy->FNotExposed, 0);

  // Changing the copy's array element and nested object must not reach the source.
  Copy->FBytes[0] = 100;
  Copy->FObject->FNumber = 5;
  EXPECT_EQ(Source.FBytes[0], 1);
  EXPECT_EQ(Source.FObject->FNumber, 4);
}

TEST_F(CloneTest, ClassWithoutExposedPropertiesCopiesReceiverAndSenderOnly) {
  TEmptySender Source;
  Source.FReceiver = NewGUID();
  Source.FSender = NewGUID();
  Source.FHidden = 3;
  auto Copy = CloneOf(Source);
  EXPECT_EQ(Copy->FReceiver, Source.FReceiver);
  EXPECT_EQ(Copy->FSender, Source.FSender);
  EXPECT_EQ(Copy->FHidden, 0);
}

TEST_F(CloneTest, GUIDsAreCopiedOnlyAsCustomProperties) {
  TGUIDMessage Source;
  Source.FOwner = NewGUID();
  auto Copy = CloneOf(Source);
  EXPECT_EQ(Copy->FOwner, Source.FOwner);
  // The type record lists its properties in order, so the name vector also checks the order: the
  // class's own Owner first, then the inherited Receiver.
  const TTypeRecord* R = System->RTTI().ByClassType(&TGUIDMessage::StaticClass());
  std::vector<std::string> Names;
  for (const TPropertyRecord& P : R->Properties) Names.push_back(P.FName);
  EXPECT_EQ(Names, (std::vector<std::string>{"Owner", "Receiver"}));
}

TEST_F(CloneTest, UnsupportedPropertyTypesRaiseWhenCloned) {
  // Each lambda clones a temporary message that has one rejected property type (set, plain record,
  // raw pointer), and each must fail with the same message.
  const std::function<void()> Clones[] = {
      [] { CloneOf(TSetMessage()); },
      [] { CloneOf(TRecordMessage()); },
      [] { CloneOf(TPointerMessage()); },
  };
  for (const auto& Clone : Clones) {
    try {
      Clone();
      // Reached only when the clone did not throw.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), "Property type not supported for cloning.");
    }
  }
}

// Delivery to a single handler needs no copy, so the set property does no harm there. Once A and B
// sit on two endpoints under the recorder service, delivery needs a clone, and cloning the set
// throws.
TEST_F(CloneTest, UnsupportedPropertyGoesToOneEndpointButNotToTwo) {
  auto A = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"A");
  (new TSetMessage)->SendTo(A->GetID());
  auto B = TMessageHandler::CreateAndAttach<TRecordingHandler>(u"B");
  EXPECT_THROW((new TSetMessage)->SendTo(SID_TEST_RECORDER), Exception);
}

TEST_F(CloneTest, ErrorsOfFactoryAssignAndAddProperty) {
  TNoDefault NoDefault(1);
  try {
    CloneOf(NoDefault);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "No factory found for type [TNoDefault]");
  }
  TMessageRTTI Bare; // without the message factory
  try {
    // A bare TMessageRTTI fails the same way when asked to clone directly.
    std::unique_ptr<TTypedObject>(Bare.CloneObject(&NoDefault));
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "No factory found for type [TNoDefault]");
  }
  TUnrelated Unrelated;
  TPayload Payload;
  try {
    // The first argument is the source and the second the destination. Unrelated classes fail
    // here, while a derived source and a base destination succeed in the next test.
    System->RTTI().AssignObject(&Unrelated, &Payload);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Invalid classtype in Assign.");
  }
  // The byte vector's record is a dynamic array. AddProperty accepts only class types and names
  // the kind it got in the message.
  TTypeRecord* Bytes = System->RTTI().ByTypeInfo(TypeInfoOf<std::vector<uint8_t>>());
  try {
    Bytes->AddProperty("X", nullptr, GUIDProperty());
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Type is not a classtype [tkDynArray]");
  }
  // Null input gives null from both calls and does not throw.
  EXPECT_EQ(System->RTTI().ByClassType(nullptr), nullptr);
  EXPECT_EQ(System->RTTI().CloneObject(nullptr), nullptr);
}

TEST_F(CloneTest, AssignFromDerivedCopiesTheDestinationsProperties) {
  TDerivedCountedMessage Source;
  Source.FValue = 12;
  Source.FSender = NewGUID();
  TCountedMessage Dest;
  // Only the destination class's properties are copied, here Value and the inherited Sender.
  System->RTTI().AssignObject(&Source, &Dest);
  EXPECT_EQ(Dest.FValue, 12);
  EXPECT_EQ(Dest.FSender, Source.FSender);
}

TEST_F(CloneTest, AddPropertyReachesRecordsMadeBeforeAndAfter) {
  TMessageRTTI RTTI;
  // This record is made before registration and the derived one after. Both must end with the same
  // four names, so registration also updates records that already exist.
  TTypeRecord* Before = RTTI.ByClassType(&TCountedMessage::StaticClass());
  RegisterMessageRTTI(RTTI);
  TTypeRecord* After = RTTI.ByClassType(&TDerivedCountedMessage::StaticClass());
  for (const TTypeRecord* R : {Before, After}) {
    std::vector<std::string> Names;
    for (const TPropertyRecord& P : R->Properties) Names.push_back(P.FName);
    EXPECT_EQ(Names, (std::vector<std::string>{"Value", "Producer", "Receiver", "Sender"})) << R->TypeName;
  }
  // The derived record links to the same parent record object that was made earlier.
  EXPECT_EQ(After->ParentType, Before);
}

TEST_F(CloneTest, PropertiesAreReadAndWrittenByName) {
  TCountedMessage Msg;
  System->RTTI().SetPropertyValue<int32_t>(Msg, "Value", 31);
  EXPECT_EQ(Msg.FValue, 31);
  EXPECT_EQ(System->RTTI().GetPropertyValue<int32_t>(Msg, "Value"), 31);
  // Reading an int32 property as int64 throws, as does reading an unknown name.
  EXPECT_THROW(System->RTTI().GetPropertyValue<int64_t>(Msg, "Value"), Exception);
  EXPECT_THROW(System->RTTI().GetPropertyValue<int32_t>(Msg, "Missing"), Exception);
}

TEST_F(CloneTest, LocalMessageCannotBeCloned) {
  THandlerAttachedMessage Local;
  try {
    CloneOf(Local);
    ADD_FAILURE();
  } catch (const Exception& E) {
    // A THandlerAttachedMessage refuses to be cloned.
    EXPECT_STREQ(E.what(), "Local message could not be cloned.");
  }
}

} // namespace
