// The port a command is told to use, looked at before the scale is asked: a path that does not exist,
// is no serial device, is a directory, is held by another program or may not be opened fails at once
// with the reason and what to do, instead of a silent wait for a scale that cannot answer.
#pragma once

#include "serial/PortList.h"

#include <optional>
#include <string>
#include <vector>

// The --port declarations given, parsed; raises ECliError for a malformed one.
std::vector<TDeclaredPort> DeclaredPortOptions();
// The one port a single-scale command is told to use; none when no --port was given. Raises ECliError
// when more than one was given.
std::optional<TDeclaredPort> SingleScalePort();

// Why Path cannot be the scale's port, with the remedy; none when it opens as a serial device.
std::optional<std::string> PortProblem(const std::string& Path);

// The declaration under which a named port is taken for the scale: its own identity when that is a
// scale's, else the scale's vendor and first product (the port is the scale, whatever it reports).
TDeclaredPort ScaleDeclaration(const TDeclaredPort& Named);
