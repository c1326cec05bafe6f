// GUID text form, parser and creation.
#include "base/Exceptions.h"
#include "base/GUID.h"

#include <gtest/gtest.h>
#include <set>

// One value goes through all three text routes. GUIDToString writes upper-case hex, StringToGUID
// accepts lower case, and GUIDFromLiteral takes a narrow string.
TEST(GUID, TextFormRoundTrips) {
  const TGUID G{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(GUIDToString(G), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(StringToGUID(u"{01234567-89ab-cdef-0123-456789abcdef}"), G);
  EXPECT_EQ(GUIDFromLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}"), G);
}

TEST(GUID, MalformedTextIsRefused) {
  // Each text breaks one rule of the braced 8-4-4-4-12 form: empty, no braces, no closing brace, a
  // non-hex digit, '+' as a separator, dashes in the wrong places, and parentheses in place of
  // braces.
  for (const char16_t* S : {u"", u"01234567-89AB-CDEF-0123-456789ABCDEF", u"{01234567-89AB-CDEF-0123-456789ABCDEF",
                            u"{01234567-89AB-CDEF-0123-456789ABCDEG}", u"{01234567+89AB-CDEF-0123-456789ABCDEF}",
                            u"{0123456789AB-CDEF-0123-456789ABCDEF00}", u"(01234567-89AB-CDEF-0123-456789ABCDEF)"}) {
    TGUID G;
    EXPECT_FALSE(TryStringToGUID(S, G)) << UnicodeToUTF8(S);
  }
  try {
    StringToGUID(u"nope");
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), u"String is not a valid GUID");
  }
}

TEST(GUID, OrderIsD1D2D3ThenBytes) {
  const TGUID A{1, 0xFFFF, 0xFFFF, {0xFF}};
  const TGUID B{2, 0, 0, {0}};
  const TGUID C{2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_LT(A, B);
  EXPECT_LT(B, C);
  EXPECT_LT(TGUID({0x7FFFFFFF}), TGUID({0x80000000})); // D1 compares unsigned
}

TEST(GUID, NewGUIDsAreVersion4AndDistinct) {
  std::set<UnicodeString> Seen;
  for (int I = 0; I < 1000; ++I) {
    const TGUID G = NewGUID();
    // Version 4 puts 4 in the top four bits of D3 and the variant bits 10 in the top two bits of
    // D4[0]. The set then holds 1000 strings only if no GUID repeated.
    EXPECT_EQ(G.D3 >> 12, 4);
    EXPECT_EQ(G.D4[0] & 0xC0, 0x80);
    Seen.insert(GUIDToString(G));
  }
  EXPECT_EQ(Seen.size(), 1000u);
}
