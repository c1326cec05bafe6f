// "ports": the serial ports as the program numbers them, one JSON object per port. Ports that
// discovery cannot see (an emulator's pseudo-terminal, a port bridged over the network) are declared
// with --port or TABLETENDER_PORTS, in the form PATH[=VID:PID[:MANUFACTURER]].
#include "CliCommon.h"

#include "serial/PortList.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

namespace {

struct TPortsOptions {
  std::vector<std::string> Declared;
};

void RunPorts(const TPortsOptions& O) {
  std::vector<TDeclaredPort> Ports;
  try {
    Ports = EnvironmentPorts();
    for (const std::string& Text : O.Declared) {
      const std::vector<TDeclaredPort> One = ParseDeclaredPorts(Text);
      if (One.size() != 1) CliFail("--port: " + Quoted(Text) + " is not one port declaration PATH[=VID:PID[:MANUFACTURER]]");
      Ports.push_back(One.front());
    }
  } catch (const EArgumentException& E) {
    CliFail(E.what());
  }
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
  std::cout << List.dump(2) << '\n';
}

} // namespace

void AddPortCommands(CLI::App& App, TCliAction& Action) {
  auto Options = std::make_shared<TPortsOptions>();
  CLI::App* Cmd = App.add_subcommand("ports", "List the serial ports (USB serial devices and declared ports) as JSON");
  Cmd->add_option("--port", Options->Declared,
                  "Also list this port: PATH[=VID:PID[:MANUFACTURER]] (repeatable; TABLETENDER_PORTS adds more)");
  Cmd->callback([&Action, Options] { Action = [Options] { RunPorts(*Options); }; });
}
