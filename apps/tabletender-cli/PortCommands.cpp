// "ports": the serial ports as the program numbers them, one JSON object per port. Ports that
// discovery cannot see (an emulator's pseudo-terminal, a port bridged over the network) are declared
// with --port or TABLETENDER_PORTS, in the form PATH[=VID:PID[:MANUFACTURER]].
#include "CliCommon.h"
#include "CliOutput.h"
#include "PortCheck.h"

#include "serial/PortList.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

namespace {

void RunPorts() {
  std::vector<TDeclaredPort> Ports;
  try {
    Ports = EnvironmentPorts();
  } catch (const EArgumentException& E) {
    CliFail(std::string("TABLETENDER_PORTS: ") + E.what());
  }
  for (const TDeclaredPort& P : DeclaredPortOptions()) Ports.push_back(P);
  for (const TDeclaredPort& P : Ports) DeclarePort(P);

  nlohmann::json List = nlohmann::json::array();
  const IMemDataSet DS = ListComPorts();
  for (TMemRecord* R = DS->First(); R; R = R->Next()) {
    const auto* P = static_cast<const TComportRecord*>(R);
    List.push_back({{"com", P->COMPort()},
                    {"file", UnicodeToUTF8(P->Filename())},
                    {"portName", UnicodeToUTF8(P->PortName())},
                    {"manufacturer", UnicodeToUTF8(P->Manufacturer())},
                    {"hardwareId", UnicodeToUTF8(P->HardwareID())},
                    {"vid", UnicodeToUTF8(P->VID())},
                    {"pid", UnicodeToUTF8(P->PID())}});
  }
  if (!CliTextOutput()) {
    std::cout << List.dump(2) << '\n';
    return;
  }
  if (List.empty()) std::cout << "no serial ports\n";
  for (const auto& P : List)
    std::cout << "COM" << P["com"].get<int>() << "  " << P["file"].get<std::string>() << "  "
              << (P["vid"].get<std::string>().empty() ? std::string("-") : P["vid"].get<std::string>() + ":" + P["pid"].get<std::string>())
              << "  " << P["portName"].get<std::string>() << "\n";
}

} // namespace

void AddPortCommands(CLI::App& App, TCliAction& Action) {
  CLI::App* Cmd = App.add_subcommand(
      "ports", "List the serial ports (USB serial devices, and ports declared with --port or TABLETENDER_PORTS)");
  Cmd->callback([&Action] { Action = RunPorts; });
}
