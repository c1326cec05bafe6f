// Helpers of the shell tests: a small HTTP server on 127.0.0.1 whose answers each test chooses (status,
// body, redirects, stalls), ZIP archives built with libzip in memory, byte patches that give a member an
// encryption flag or another method, and environment overrides.
#pragma once

#include "ScopedEnv.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using TTestBytes = std::vector<uint8_t>;

struct THttpTestRoute {
  int Status = 200;
  std::string Reason = "OK";
  TTestBytes Body;
  std::string ContentType = "application/zip";
  std::string Location;     // sent as a Location header when not empty
  int32_t StallMs = 0;      // wait this long (or until the server stops) before answering
  int64_t DeclaredLength = -1; // Content-Length to announce instead of the body's size
};

struct THttpTestRequest {
  std::string Path;
  std::map<std::string, std::string> Headers; // names in lower case
};

class THttpTestServer {
public:
  THttpTestServer();
  ~THttpTestServer();
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;

  void Route(const std::string& Path, THttpTestRoute Route);
  // "http://127.0.0.1:<port>" followed by Path.
  std::string URL(const std::string& Path = "/") const;
  std::vector<THttpTestRequest> Requests() const;

private:
  void AcceptLoop();
  void Serve(int Client);

  int FListener = -1;
  int FWakePipe[2] = {-1, -1};
  uint16_t FPort = 0;
  std::thread FAcceptThread;
  std::vector<std::thread> FWorkers;
  mutable std::mutex FLock;
  std::condition_variable FStopped;
  bool FStopping = false;
  std::map<std::string, THttpTestRoute> FRoutes;
  std::vector<THttpTestRequest> FRequests;
};

enum TZipMethod { zmStore, zmDeflate };

struct TZipEntry {
  std::string Name;
  TTestBytes Data;
  TZipMethod Method = zmDeflate;
};

TTestBytes MakeZip(const std::vector<TZipEntry>& Entries, const std::string& Comment = {});
TTestBytes Bytes(const std::string& Text);

// Sets the general-purpose flag bit 0 (encrypted) or the method field of the member Name in both its
// local header and its central directory entry.
void MarkEncrypted(TTestBytes& Zip, const std::string& Name);
void SetMethod(TTestBytes& Zip, const std::string& Name, uint16_t Method);
// The method field of member Name in the central directory.
uint16_t MethodOf(const TTestBytes& Zip, const std::string& Name);
// Where member Name's central directory entry and its data begin.
size_t CentralEntryOffset(const TTestBytes& Zip, const std::string& Name);
size_t MemberDataOffset(const TTestBytes& Zip, const std::string& Name);

TTestBytes ReadTestFile(const std::filesystem::path& File);
void WriteTestFile(const std::filesystem::path& File, const TTestBytes& Data);
