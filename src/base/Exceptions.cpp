// The exception base and the assertion failure raised by TT_ASSERT.
#include "base/Exceptions.h"

#include <string>

// FMessage is declared before FWhat, so it is initialised first, and the UTF-8 copy is built from
// the moved-in message. what() then returns that stored text.
Exception::Exception(UnicodeString AMessage) : FMessage(std::move(AMessage)), FWhat(UnicodeToUTF8(FMessage)) {}

Exception::Exception(std::string_view AsciiMessage) : Exception(UTF8ToUnicode(AsciiMessage)) {}

void RaiseAssertion(std::string_view Text, const char* File, int Line) {
  std::string F(File);
  const auto Slash = F.find_last_of('/');
  // Only the name after the last slash is kept, so "src/base/X.cpp" becomes "X.cpp".
  if (Slash != std::string::npos) F.erase(0, Slash + 1);
  throw EAssertionFailed(std::string(Text) + " (" + F + ", line " + std::to_string(Line) + ")");
}
