// Turns the input into data-set operations (add, set, set null, delete, lookup, sort, clear) on a data
// set with every index kind and checks the indexes against plain containers after every step.
#include "../tests/dataset/DataSetModel.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TDataSetModelCheck Check;
  const std::string Error = Check.Run(Data, Size);
  if (!Error.empty()) {
    std::fprintf(stderr, "model disagreement: %s\n", Error.c_str());
    std::abort();
  }
  return 0;
}
