// Exception classes shared by every library: one base with a UTF-16 message and a UTF-8 what(), and
// the assertion macro that raises for programming errors naming the source file and line.
#pragma once

#include "base/Text.h"

#include <exception>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(UnicodeString AMessage);
  explicit Exception(std::string_view AsciiMessage);
  const UnicodeString& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FWhat.c_str(); }

private:
  UnicodeString FMessage;
  std::string FWhat;
};

#define TT_DECLARE_EXCEPTION(Name, Parent)                                                                  \
  class Name : public Parent {                                                                              \
  public:                                                                                                   \
    using Parent::Parent;                                                                                   \
  }

TT_DECLARE_EXCEPTION(EConvertError, Exception);
TT_DECLARE_EXCEPTION(ERangeError, Exception);
TT_DECLARE_EXCEPTION(EArgumentException, Exception);
TT_DECLARE_EXCEPTION(ENotImplemented, Exception);
TT_DECLARE_EXCEPTION(EAssertionFailed, Exception);

[[noreturn]] void RaiseAssertion(std::string_view Text, const char* File, int Line);

// Programming errors: raise EAssertionFailed "<text> (<file>, line <n>)".
#define TT_ASSERT(Condition)                                                                                \
  do {                                                                                                      \
    if (!(Condition)) RaiseAssertion("Assertion failed: " #Condition, __FILE__, __LINE__);                  \
  } while (false)
#define TT_ASSERT_MSG(Condition, Text)                                                                      \
  do {                                                                                                      \
    if (!(Condition)) RaiseAssertion(Text, __FILE__, __LINE__);                                             \
  } while (false)
