// The receipt parser of the printer link: bytes from the printer port in, receipts out. It splits the
// bytes into lines, recognises which counting machine printed the receipt (sources "5897", "9416",
// "630-T", "8729", and "8753" for the machine assumed when a port opens), reads the count rows, checks
// them against the printed total, collects the serial numbers of the notes and reports every receipt
// it finishes or throws away. Time is given by the caller, in milliseconds of any steady clock, so the
// live link, the command line, the tests and the fuzz target drive the same code.
#pragma once

#include "printerlink/Receipt.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TReceiptParser {
public:
  // A count whose total (or last serial number) was accepted is finished this long after it unless a
  // later line finishes it first: a serial block may still follow.
  static constexpr int64_t ReadyDelayMs = 2000;
  // Longer lines are no receipt's; they are dropped up to their line feed, so that noise on the line
  // cannot grow the pending bytes without limit.
  static constexpr size_t MaxLineLength = 4096;

  // Receives each finished count (TotalOk) and each count thrown away after it had a row or its total
  // line. It must not feed the parser again.
  std::function<void(const TReceipt&)> OnReceipt;

  // A port was opened: the receipts now come from Source, and the bytes of an unfinished line of the
  // previous port are dropped. The state of the receipt in progress is kept.
  void Restart(AnsiStringView ASource);
  // Bytes as they arrive; every complete line ("\n" ends it) is handled, the rest waits for more.
  void Feed(std::string_view Bytes, int64_t NowMs);
  // One line without its line feed: trimmed (spaces and control characters other than ESC), upper-cased,
  // cut after its first CR unless it holds ESC "D", then handled by the state. Blank lines are skipped.
  void HandleLine(std::string_view RawLine, int64_t NowMs);
  // The 100 ms timer: a count whose ready time has come is finished.
  void Tick(int64_t NowMs);
  // The end of the input (the end of a file): a count waiting for its ready time is finished, a receipt
  // still open is thrown away, an unfinished line is dropped.
  void EndOfInput();

  TParseState State() const noexcept { return FState; }
  // A receipt is being read.
  bool Busy() const noexcept { return FState != psHeader; }
  const AnsiString& Source() const noexcept { return FSource; }
  const AnsiString& Currency() const noexcept { return FCurrency; }
  // "\n" or "\r\n" as the last 5897 receipt left it; informational only.
  const AnsiString& LineEnding() const noexcept { return FLineEnding; }
  const std::vector<TReceiptLine>& Data() const noexcept { return FData; }
  const std::vector<TReceiptSerial>& Serials() const noexcept { return FSerials; }
  // When the count read so far will be finished; none when no count waits.
  std::optional<int64_t> Ready() const noexcept { return FReady; }

private:
  enum TParseResult : uint8_t { prOk, prFailed, prEnded };

  void Handle(const AnsiString& Line, int64_t NowMs);
  void HandleHeader(const AnsiString& Line);
  // A line that fits no rule of its state: back to psHeader, where it may start the next receipt.
  void Back(const AnsiString& Line);
  // A line that starts a receipt arrived while one was in progress: that one is finished when its
  // total was accepted and thrown away otherwise.
  void EndInProgress();
  TParseResult ParseCountLine(std::string_view Text);
  TParseResult Add(const AnsiString& ACurrency, int64_t Denom, int64_t Count, int64_t Value);
  bool ParseSerialLine(std::string_view Text, int64_t NowMs);
  void ResetCount();
  void ClearCount();
  void FinishCount();
  void ThrowAway();

  TParseState FState = psHeader;
  AnsiString FSource;
  AnsiString FCurrency;
  AnsiString FLineEnding = "\n";
  std::vector<TReceiptLine> FData;
  std::vector<TReceiptSerial> FSerials;
  std::optional<int64_t> FReady;
  std::optional<int64_t> FTotal; // the last total entry read
  bool FTotalAccepted = false;   // and the rows add up to it
  std::optional<TDateTime> FWhen;
  bool FReported = false;        // the count in hand was finished or thrown away already
  bool FAfterFinishedCount = false;

  std::string FPending; // bytes of an unfinished line
  bool FSkipping = false; // inside an overlong line, up to its line feed
};
