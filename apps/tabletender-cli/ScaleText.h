// What the scale commands print for people, rendered from the same JSON objects scripts get, and the
// choice between the two; the words for a failed table transfer.
#pragma once

#include "JsonText.h"

#include "scale/TableTransfer.h"

#include <string>

// Prints J as JSON, or as Text(J) for people (see CliTextOutput).
void PrintResult(const TJson& J, std::string (*Text)(const TJson&));

std::string InfoText(const TJson& Info);
std::string CountBlockText(const TJson& Block);
std::string LiveUnitText(const TJson& Unit);
std::string WriteResultText(const TJson& Write);

// Why a transfer failed, for people: the transfer's reason when it is written in words, else the step
// it was in (LastStep) and what the scale did (StateWords).
std::string TransferFailureText(const std::string& Message, const std::string& StateWords, TTableTransferState LastStep);
