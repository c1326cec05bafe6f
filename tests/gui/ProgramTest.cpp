// The built desktop program as a user starts it: --help and --version without any display, an unknown
// option, a second start that raises the first and ends with 0, and SIGTERM ending the first as
// closing its window does, with status 0.
#include "GuiTestSupport.h"
#include "TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>

#include <csignal>

namespace {

QProcessEnvironment Environment(const TTempFolder& Folder, bool Display) {
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(Folder.File("config")));
  Env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(Folder.File("data")));
  Env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(Folder.File("run")));
  Env.remove(QStringLiteral("TABLETENDER_PORTS"));
  Env.remove(QStringLiteral("DISPLAY"));
  Env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  if (Display) Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  else Env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  return Env;
}

struct TRun {
  int Status;
  QString Out;
  QString Err;
};

TRun RunProgram(const TTempFolder& Folder, const QStringList& Args, bool Display) {
  QProcess P;
  P.setProcessEnvironment(Environment(Folder, Display));
  P.start(QStringLiteral(TT_TABLETENDER_PROGRAM), Args);
  EXPECT_TRUE(P.waitForFinished(60000)) << Args.join(' ').toStdString();
  return {P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1, QString::fromUtf8(P.readAllStandardOutput()),
          QString::fromUtf8(P.readAllStandardError())};
}

} // namespace

TEST(Program, HelpAndVersionNeedNoDisplayAndUnknownOptionsAreBadInput) {
  TTempFolder Folder("tt-program");
  const TRun Help = RunProgram(Folder, {QStringLiteral("--help")}, false);
  EXPECT_EQ(Help.Status, 0);
  EXPECT_TRUE(Help.Out.contains(QStringLiteral("--no-printer"))) << Help.Out.toStdString();
  const TRun Version = RunProgram(Folder, {QStringLiteral("--version")}, false);
  EXPECT_EQ(Version.Status, 0);
  EXPECT_TRUE(Version.Out.startsWith(QStringLiteral("tabletender "))) << Version.Out.toStdString();
  const TRun Bad = RunProgram(Folder, {QStringLiteral("--bogus")}, true);
  EXPECT_EQ(Bad.Status, 2);
  EXPECT_TRUE(Bad.Err.contains(QStringLiteral("--bogus"))) << Bad.Err.toStdString();
}

TEST(Program, ASecondStartEndsQuietlyAndSigtermEndsTheFirstCleanly) {
  TTempFolder Folder("tt-program");
  QProcess First;
  First.setProcessEnvironment(Environment(Folder, true));
  First.start(QStringLiteral(TT_TABLETENDER_PROGRAM), {QStringLiteral("--no-download")});
  ASSERT_TRUE(First.waitForStarted(30000));
  // The first instance listens once its lock is taken.
  const std::filesystem::path Socket = Folder / "run" / "tabletender" / "instance.socket";
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(Socket) || First.state() == QProcess::NotRunning; }, 60000));
  ASSERT_EQ(First.state(), QProcess::Running) << First.readAllStandardError().toStdString();

  // Raising itself is checked in-process (SingleInstance); a first process still busy starting may not
  // answer in time, and the second start ends with 0 all the same.
  const TRun Second = RunProgram(Folder, {}, true);
  EXPECT_EQ(Second.Status, 0) << Second.Err.toStdString();
  EXPECT_EQ(First.state(), QProcess::Running);

  ::kill(static_cast<pid_t>(First.processId()), SIGTERM);
  ASSERT_TRUE(First.waitForFinished(60000));
  EXPECT_EQ(First.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(First.exitCode(), 0) << First.readAllStandardError().toStdString();
}
