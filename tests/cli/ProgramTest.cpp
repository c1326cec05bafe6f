// The program as a whole: help on every command, and a missing or unknown command.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

// Checks that --help on the program and on each listed command prints a usage text with status 0
// and nothing on standard error. A missing command, an unknown command or too many arguments must
// end with status 2 and an error message.
TEST(CliProgram, EveryCommandHasHelp) {
  const std::vector<std::vector<std::string>> Commands = {
      {},        {"dataset"},       {"dataset", "dump"}, {"dataset", "build"}, {"csv"},  {"csv", "import"},
      {"table"}, {"table", "show"}, {"table", "image"},  {"table", "convert"}, {"wire"}, {"wire", "frame"}};
  for (std::vector<std::string> Args : Commands) {
    const std::string Name = Args.empty() ? "tabletender-cli" : Args.back();
    Args.push_back("--help");
    SCOPED_TRACE(Name);
    const TCliResult R = RunCli(Args);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_NE(R.Out.find("Usage:"), std::string::npos) << R.Out;
    EXPECT_EQ(R.Err, "");
  }
  EXPECT_NE(RunCli({"wire", "frame", "--help"}).Out.find("--start"), std::string::npos);
}

TEST(CliProgram, MissingOrUnknownCommandsAreBadInput) {
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {}, {"dataset"}, {"frobnicate"}, {"table", "show"}, {"dataset", "dump", "a", "b"}}) {
    const TCliResult R = RunCli(Args);
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Err, "");
  }
}
