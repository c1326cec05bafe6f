// Binding of processing methods and the dispatch walk: exact class, ancestors by binding and by
// conventional name, attributes, ProcessBaseMessage, caching, and the service list.
#include "MessagingTestSupport.h"

namespace {

class TAlphaMessage : public TBaseMessage {
  TT_CLASS(TAlphaMessage, TBaseMessage)
};
class TBetaMessage : public TAlphaMessage { // derived from a class that has a method
  TT_CLASS(TBetaMessage, TAlphaMessage)
};
class TGammaMessage : public TBaseMessage { // reached only through ProcessBaseMessage
  TT_CLASS(TGammaMessage, TBaseMessage)
};
class TDeltaMessage : public TBaseMessage { // method named by convention, declared for TBaseMessage
  TT_CLASS(TDeltaMessage, TBaseMessage)
};
class TEpsilonMessage : public TDeltaMessage {
  TT_CLASS(TEpsilonMessage, TDeltaMessage)
};
class TZetaMessage : public TBaseMessage { // bound by attribute to a method of another name
  TT_CLASS(TZetaMessage, TBaseMessage)
};
class TEtaMessage : public TBaseMessage { // a method of its name that takes another class
  TT_CLASS(TEtaMessage, TBaseMessage)
};
TT_DEFINE_CLASS(TAlphaMessage)
TT_DEFINE_CLASS(TBetaMessage)
TT_DEFINE_CLASS(TGammaMessage)
TT_DEFINE_CLASS(TDeltaMessage)
TT_DEFINE_CLASS(TEpsilonMessage)
TT_DEFINE_CLASS(TZetaMessage)
TT_DEFINE_CLASS(TEtaMessage)

const TGUID SID_BASE_SERVICE{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID SID_OWN_SERVICE{0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};

class TBaseHandler : public TMessageHandler {
  TT_CLASS(TBaseHandler, TMessageHandler)
  void ProcessAlphaMessage(TAlphaMessage*) { Calls.push_back("Base.Alpha"); }
  std::vector<std::string> Calls;
};
TT_BEGIN_CLASS(TBaseHandler)
  TT_SERVICE(SID_BASE_SERVICE)
  TT_SERVICE(IID_IMessageHandler)
  TT_METHOD(ProcessAlphaMessage)
TT_END_CLASS

class TTestHandler : public TBaseHandler {
  TT_CLASS(TTestHandler, TBaseHandler)
  void ProcessAlphaMessage2(TAlphaMessage*) { Calls.push_back("Derived.Alpha"); }
  void ProcessDeltaMessage(TBaseMessage* Msg) { Calls.push_back(std::string("Delta:") + Msg->ClassName()); }
  void OnZeta(TBaseMessage*) { Calls.push_back("Zeta"); }
  void ProcessEtaMessage(TAlphaMessage*) { Calls.push_back("Eta"); }
  void ProcessBaseMessage(TBaseMessage* Msg) override { Calls.push_back(std::string("Base:") + Msg->ClassName()); }
};
// ProcessAlphaMessage2 does not follow the convention; the derived class re-exposes the base's name
// through its own entry to show that the most derived entry wins.
TT_BEGIN_CLASS(TTestHandler)
  TT_SERVICE(SID_OWN_SERVICE)
  TT_SERVICE(SID_BASE_SERVICE)
  TT_SERVICE(GUID_NULL)
  TT_METHOD(ProcessDeltaMessage)
  TT_PROCESS(OnZeta, TZetaMessage)
  TT_METHOD(ProcessEtaMessage)
  TT_METHOD(ProcessBaseMessage)
TT_END_CLASS

// Exposes nothing: ProcessBaseMessage stays silent.
class TQuietHandler : public TMessageHandler {
  TT_CLASS(TQuietHandler, TMessageHandler)
  void ProcessBaseMessage(TBaseMessage*) override { ++Calls; }
  int Calls = 0;
};
TT_DEFINE_CLASS(TQuietHandler)

template <class T> void Dispatch(TMessageHandler& H) {
  T Msg;
  H.ProcessMessage(&Msg);
}

TEST(ConventionalName, DropsTheFirstLetterAndTheLowerCaseLettersAfterIt) {
  const std::pair<const char*, const char*> Cases[] = {
      {"TSerialMessage", "ProcessSerialMessage"},
      {"TMS7391ResponseMessage", "ProcessMS7391ResponseMessage"},
      {"TPingMessage", "ProcessPingMessage"},
      {"TBaseMessage", "ProcessBaseMessage"},
      {"TfooBarMessage", "ProcessBarMessage"},
      {"X", "Process"},
  };
  for (const auto& [Class, Expected] : Cases) EXPECT_EQ(ConventionalProcessName(Class), Expected) << Class;
}

TEST(Dispatch, ExactAncestorNameAttributeAndBaseMessageBindings) {
  auto H = MakeCounted<TTestHandler>();
  Dispatch<TAlphaMessage>(*H);   // the base class's method
  Dispatch<TBetaMessage>(*H);    // derived message: the ancestor's binding
  Dispatch<TEpsilonMessage>(*H); // by name of an ancestor, parameter declared as TBaseMessage
  Dispatch<TZetaMessage>(*H);    // by attribute
  Dispatch<TGammaMessage>(*H);   // nothing nearer: the exposed ProcessBaseMessage
  EXPECT_EQ(H->Calls, (std::vector<std::string>{"Base.Alpha", "Base.Alpha", "Delta:TEpsilonMessage", "Zeta",
                                                "Base:TGammaMessage"}));
}

TEST(Dispatch, ResolvedClassesAreCachedUnderTheExactClass) {
  auto H = MakeCounted<TTestHandler>();
  EXPECT_EQ(H->FindMessageClassEvent(&TBetaMessage::StaticClass()), nullptr);
  Dispatch<TBetaMessage>(*H);
  const TMessageEvent* Beta = H->FindMessageClassEvent(&TBetaMessage::StaticClass());
  const TMessageEvent* Alpha = H->FindMessageClassEvent(&TAlphaMessage::StaticClass());
  ASSERT_NE(Beta, nullptr);
  ASSERT_NE(Alpha, nullptr);
  EXPECT_EQ(Beta->Code, Alpha->Code);
}

TEST(Dispatch, MethodNamedForAClassButTakingAnotherIsPassedOver) {
  // ProcessEtaMessage takes TAlphaMessage: a TEtaMessage must not be handed to it.
  auto H = MakeCounted<TTestHandler>();
  Dispatch<TEtaMessage>(*H);
  EXPECT_EQ(H->Calls, (std::vector<std::string>{"Base:TEtaMessage"}));
}

TEST(Dispatch, MessageWithoutMethodIsIgnoredAndNotCached) {
  auto H = MakeCounted<TQuietHandler>();
  Dispatch<TAlphaMessage>(*H);
  Dispatch<TAlphaMessage>(*H);
  EXPECT_EQ(H->Calls, 0);
  EXPECT_EQ(H->FindMessageClassEvent(&TAlphaMessage::StaticClass()), nullptr);
}

TEST(Dispatch, FindMethodAddressKnowsExposedMethodsOfTheWholeChain) {
  auto H = MakeCounted<TTestHandler>();
  EXPECT_NE(H->FindMethodAddress("ProcessAlphaMessage"), nullptr);
  EXPECT_NE(H->FindMethodAddress("ProcessDeltaMessage"), nullptr);
  EXPECT_EQ(H->FindMethodAddress("OnZeta"), nullptr); // bound by attribute, not exposed
  EXPECT_EQ(H->FindMethodAddress("processalphamessage"), nullptr);
}

TEST(Dispatch, AddMessageClassEventOptionalKeepsAndReplaceOverwrites) {
  auto H = MakeCounted<TTestHandler>();
  int Calls = 0;
  const TMessageEvent Counter{[](void* Object, TBaseMessage*) { ++*static_cast<int*>(Object); }, &Calls,
                              &TBaseMessage::StaticClass()};
  H->AddMessageClassEvent(&TZetaMessage::StaticClass(), Counter, mcesAttribute, mceoOptional);
  Dispatch<TZetaMessage>(*H);
  EXPECT_EQ(Calls, 0);
  H->AddMessageClassEvent(&TZetaMessage::StaticClass(), Counter, mcesAttribute, mceoReplace);
  Dispatch<TZetaMessage>(*H);
  EXPECT_EQ(Calls, 1);
  EXPECT_THROW(H->AddMessageClassEvent(nullptr, Counter, mcesAttribute, mceoUnique), EAssertionFailed);
  EXPECT_THROW(H->AddMessageClassEvent(&TZetaMessage::StaticClass(), TMessageEvent{Counter.Code, nullptr, nullptr},
                                       mcesAttribute, mceoUnique),
               EAssertionFailed);
}

TEST(Dispatch, ServicesListTheIDFirstThenDeclaredGUIDsMostDerivedFirstWithoutRepeats) {
  auto H = MakeCounted<TTestHandler>();
  EXPECT_EQ(H->GetServices(), (std::vector<TGUID>{H->GetID(), SID_OWN_SERVICE, SID_BASE_SERVICE}));
  auto B = MakeCounted<TBaseHandler>();
  EXPECT_EQ(B->GetServices(), (std::vector<TGUID>{B->GetID(), SID_BASE_SERVICE}));
  EXPECT_NE(H->GetID(), B->GetID());
}

} // namespace
