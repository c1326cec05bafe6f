// Build step: turns the tab-separated UTF-16 source of the translation table into Translations.dat
// (the data-set stream the program loads) and Translation.sha256 beside it, with the same code the
// program uses when it finds the source at run time.
//   tt_translations_generator SOURCE OUTPUT_FOLDER
#include "shell/Translations.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path Folder = argv[2];
    std::filesystem::create_directories(Folder);
    const IMemDataSet Table = ReadTranslationSource(argv[1]);
    WriteTranslationFiles(Table, Folder / "Translations.dat", Folder / "Translation.sha256");
    return 0;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s: %s\n", argv[1], E.what());
    return 1;
  }
}
