// Helpers of the data-set core tests: checking an engine error's exact text, and small data sets.
#pragma once

#include "dataset/MemDataSet.h"

#include <gtest/gtest.h>

#include <string>

// Runs Statement and expects an EDatasetException whose message is exactly Text (UTF-8 literal).
#define EXPECT_DATASET_ERROR(Statement, Text)                                                                \
  do {                                                                                                       \
    try {                                                                                                    \
      Statement;                                                                                             \
      ADD_FAILURE() << "no EDatasetException from " #Statement;                                              \
    } catch (const EDatasetException& Error_) {                                                              \
      EXPECT_EQ(std::string(Error_.what()), std::string(Text)) << "from " #Statement;                        \
    }                                                                                                        \
  } while (false)

// The same for any exception class.
#define EXPECT_ERROR_TEXT(Statement, ExceptionClass, Text)                                                   \
  do {                                                                                                       \
    try {                                                                                                    \
      Statement;                                                                                             \
      ADD_FAILURE() << "no " #ExceptionClass " from " #Statement;                                            \
    } catch (const ExceptionClass& Error_) {                                                                 \
      EXPECT_EQ(std::string(Error_.what()), std::string(Text)) << "from " #Statement;                        \
    }                                                                                                        \
  } while (false)

inline std::string Utf8(const UnicodeString& S) {
  return UnicodeToUTF8(S);
}

// One stored field of every type, in ordinal order, named after the type (nullable).
inline IMemDataSet AllTypesDataSet(UnicodeStringView Name = u"All") {
  IMemDataSet DS = CreateDataSet(Name, 0);
  static const char16_t* const Names[] = {u"I", u"I64", u"A", u"U", u"S", u"D", u"C", u"B", u"G", u"W", u"Y"};
  for (int T = mftInteger; T <= mftByte; ++T)
    DS->AddField(static_cast<TMemFieldType>(T), Names[T], {mffNullable});
  return DS;
}
