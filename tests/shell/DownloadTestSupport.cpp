// The shell tests' HTTP server, ZIP builders and environment helpers.
#include "DownloadTestSupport.h"

#include <zip.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// ---- HTTP server -----------------------------------------------------------------------------------------

THttpTestServer::THttpTestServer() {
  // The server listens on loopback at a port the kernel picks (port 0). It is read back with
  // getsockname so that URL can name it.
  FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListener < 0) throw std::runtime_error("socket");
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = 0;
  if (bind(FListener, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || listen(FListener, 16) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t Len = sizeof A;
  getsockname(FListener, reinterpret_cast<sockaddr*>(&A), &Len);
  FPort = ntohs(A.sin_port);
  // The pipe lets the destructor wake the accept loop out of its endless poll.
  if (pipe2(FWakePipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

// The order of stopping matters. Setting FStopping and notifying ends stalled waits. The pipe
// wakes the accept thread, and joining it means no worker is added afterwards. Only then are the
// workers joined and the descriptors closed.
THttpTestServer::~THttpTestServer() {
  {
    std::lock_guard<std::mutex> G(FLock);
    FStopping = true;
  }
  FStopped.notify_all();
  const char B = 1;
  (void)!write(FWakePipe[1], &B, 1);
  FAcceptThread.join();
  for (std::thread& T : FWorkers)
    T.join();
  close(FListener);
  close(FWakePipe[0]);
  close(FWakePipe[1]);
}

void THttpTestServer::Route(const std::string& Path, THttpTestRoute R) {
  std::lock_guard<std::mutex> G(FLock);
  // A later route for the same path replaces the earlier one. Serve copies the route under the
  // lock, so a change affects only requests that come after it.
  FRoutes[Path] = std::move(R);
}

std::string THttpTestServer::URL(const std::string& Path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::vector<THttpTestRequest> THttpTestServer::Requests() const {
  std::lock_guard<std::mutex> G(FLock);
  return FRequests;
}

void THttpTestServer::AcceptLoop() {
  for (;;) {
    // The poll has no time limit and watches both the listener and the wake pipe; any event on the
    // pipe ends the loop, even with connections pending.
    pollfd P[2] = {{FListener, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
    if (poll(P, 2, -1) < 0) continue;
    if (P[1].revents) return;
    if (P[0].revents & POLLIN) {
      const int Client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (Client < 0) continue;
      // Only this thread adds workers, and the destructor joins them after joining it.
      FWorkers.emplace_back([this, Client] { Serve(Client); });
    }
  }
}

namespace {

// Reading goes on until the blank line that ends the head. It stops after 30 s of silence, or when
// the peer closes or fails. Any body bytes read along with the head stay in Head unused.
bool ReadRequestHead(int Client, std::string& Head) {
  char Buffer[4096];
  while (Head.find("\r\n\r\n") == std::string::npos) {
    pollfd P{Client, POLLIN, 0};
    if (poll(&P, 1, 30000) <= 0) return false;
    const ssize_t N = recv(Client, Buffer, sizeof Buffer, 0);
    if (N <= 0) return false;
    Head.append(Buffer, static_cast<size_t>(N));
  }
  return true;
}

void SendAll(int Client, const std::string& Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and that ends the
    // send.
    const ssize_t N = send(Client, Data.data() + Done, Data.size() - Done, MSG_NOSIGNAL);
    if (N <= 0) return; // the client gave up
    Done += static_cast<size_t>(N);
  }
}

// Header names are lowered so that lookups in Headers do not depend on case.
std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return S;
}

} // namespace

void THttpTestServer::Serve(int Client) {
  std::string Head;
  if (!ReadRequestHead(Client, Head)) {
    close(Client);
    return;
  }
  THttpTestRequest Request;
  std::istringstream Lines(Head);
  std::string Line, Method, Version;
  std::getline(Lines, Line);
  // The request line is split at blanks into method, path and version; only the path is kept.
  std::istringstream(Line) >> Method >> Request.Path >> Version;
  // getline leaves the "\r" of each CRLF line, so the blank line ending the head reads as "\r".
  // Lines without a colon are skipped, and for a repeated header the last value wins.
  while (std::getline(Lines, Line) && Line != "\r") {
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos) continue;
    std::string Value = Line.substr(Colon + 1);
    // Leading spaces and the trailing "\r" are dropped, so "Host: a\r" gives "a".
    Value.erase(0, Value.find_first_not_of(' '));
    if (!Value.empty() && Value.back() == '\r') Value.pop_back();
    Request.Headers[Lower(Line.substr(0, Colon))] = Value;
  }

  THttpTestRoute R;
  {
    std::unique_lock<std::mutex> G(FLock);
    // Every request is recorded before its answer is sent, whether or not it has a route.
    FRequests.push_back(Request);
    if (auto It = FRoutes.find(Request.Path); It != FRoutes.end()) {
      R = It->second;
    } else {
      R.Status = 404;
      R.Reason = "Not Found";
      R.ContentType = "text/html";
      const std::string Page = "<html><body>Not found</body></html>";
      R.Body.assign(Page.begin(), Page.end());
    }
    // wait_for releases FLock while it waits, so other workers carry on; the wait ends early once
    // the destructor sets FStopping.
    if (R.StallMs > 0)
      FStopped.wait_for(G, std::chrono::milliseconds(R.StallMs), [this] { return FStopping; });
  }

  std::string Answer = "HTTP/1.1 " + std::to_string(R.Status) + " " + R.Reason + "\r\n";
  Answer += "Content-Type: " + R.ContentType + "\r\n";
  // A DeclaredLength of 0 or more is announced in place of the real body size, so a route can
  // claim more or fewer bytes than it sends.
  Answer += "Content-Length: " +
            std::to_string(R.DeclaredLength >= 0 ? R.DeclaredLength : static_cast<int64_t>(R.Body.size())) + "\r\n";
  if (!R.Location.empty()) Answer += "Location: " + R.Location + "\r\n";
  // Connection: close and the later write shutdown tell the client that the answer ends here.
  Answer += "Connection: close\r\n\r\n";
  Answer.append(R.Body.begin(), R.Body.end());
  SendAll(Client, Answer);
  shutdown(Client, SHUT_WR);
  close(Client);
}

// ---- ZIP -------------------------------------------------------------------------------------------------

TTestBytes Bytes(const std::string& Text) {
  return TTestBytes(Text.begin(), Text.end());
}

TTestBytes MakeZip(const std::vector<TZipEntry>& Entries, const std::string& Comment) {
  zip_error_t Error;
  zip_error_init(&Error);
  // The archive is built in a growable memory source. zip_source_keep adds a reference, so the
  // source survives zip_close, which would otherwise free it, and can be read back afterwards.
  zip_source_t* Out = zip_source_buffer_create(nullptr, 0, 0, &Error);
  zip_source_keep(Out);
  zip_t* Zip = zip_open_from_source(Out, ZIP_TRUNCATE, &Error);
  if (!Zip) throw std::runtime_error("zip_open_from_source");
  for (const TZipEntry& E : Entries) {
    zip_source_t* Data = zip_source_buffer(Zip, E.Data.data(), E.Data.size(), 0);
    // Names are stored as raw bytes, and a repeated name replaces the earlier member.
    const zip_int64_t Index = zip_file_add(Zip, E.Name.c_str(), Data, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    if (Index < 0) throw std::runtime_error("zip_file_add");
    zip_set_file_compression(Zip, static_cast<zip_uint64_t>(Index),
                             E.Method == zmStore ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (!Comment.empty()) zip_set_archive_comment(Zip, Comment.data(), static_cast<zip_uint16_t>(Comment.size()));
  if (zip_close(Zip) != 0) throw std::runtime_error("zip_close");
  zip_error_fini(&Error);

  TTestBytes Result;
  // After the close, the source holds the finished archive. Its size is found by seeking to the
  // end, and then it is read whole from the start.
  zip_source_open(Out);
  zip_source_seek(Out, 0, SEEK_END);
  Result.resize(static_cast<size_t>(zip_source_tell(Out)));
  zip_source_seek(Out, 0, SEEK_SET);
  zip_source_read(Out, Result.data(), Result.size());
  zip_source_close(Out);
  zip_source_free(Out);
  return Result;
}

namespace {

// Numbers are read and written little-endian, as ZIP stores them; at() throws for any offset past
// the end.
uint16_t Get16(const TTestBytes& B, size_t At) {
  return static_cast<uint16_t>(B.at(At) | (B.at(At + 1) << 8));
}
uint32_t Get32(const TTestBytes& B, size_t At) {
  return Get16(B, At) | (static_cast<uint32_t>(Get16(B, At + 2)) << 16);
}
void Put16(TTestBytes& B, size_t At, uint16_t V) {
  B.at(At) = static_cast<uint8_t>(V);
  B.at(At + 1) = static_cast<uint8_t>(V >> 8);
}

// Offsets of the central directory entry and the local header of member Name.
std::pair<size_t, size_t> FindMember(const TTestBytes& Zip, const std::string& Name) {
  // The end record is at least 22 bytes long, so the search starts 22 bytes from the end and steps
  // back, past any archive comment, to the record's signature.
  size_t End = Zip.size() - 22;
  while (!(Get32(Zip, End) == 0x06054B50)) {
    if (End == 0) throw std::runtime_error("no end record");
    --End;
  }
  // The end record gives the central directory's offset at +16 and the number of entries at +10.
  size_t At = Get32(Zip, End + 16);
  const uint16_t Count = Get16(Zip, End + 10);
  for (uint16_t I = 0; I < Count; ++I) {
    // Each central entry has 46 fixed bytes, followed by the name (length at +28), the extra field
    // (+30) and the comment (+32). The local header's offset is at +42.
    const uint16_t NameLen = Get16(Zip, At + 28);
    const std::string Entry(reinterpret_cast<const char*>(Zip.data() + At + 46), NameLen);
    if (Entry == Name) return {At, Get32(Zip, At + 42)};
    // For a name "a.txt" with no extra field and no comment, the next entry starts 46 + 5 = 51
    // bytes further on.
    At += 46 + NameLen + Get16(Zip, At + 30) + Get16(Zip, At + 32);
  }
  throw std::runtime_error("no member " + Name);
}

} // namespace

void MarkEncrypted(TTestBytes& Zip, const std::string& Name) {
  const auto [Central, Local] = FindMember(Zip, Name);
  // Bit 0 of the general purpose flags is set in both the central entry (+8) and the local header
  // (+6); the member's data stays as it was.
  Put16(Zip, Central + 8, Get16(Zip, Central + 8) | 1);
  Put16(Zip, Local + 6, Get16(Zip, Local + 6) | 1);
}

void SetMethod(TTestBytes& Zip, const std::string& Name, uint16_t Method) {
  const auto [Central, Local] = FindMember(Zip, Name);
  // The method is written into both headers (+10 central, +8 local) without recompressing, so the
  // data no longer has to match it.
  Put16(Zip, Central + 10, Method);
  Put16(Zip, Local + 8, Method);
}

uint16_t MethodOf(const TTestBytes& Zip, const std::string& Name) {
  // The method is read from the central entry only.
  return Get16(Zip, FindMember(Zip, Name).first + 10);
}

// ---- environment and files -----------------------------------------------------------------------------

TTestBytes ReadTestFile(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  // The whole file is read as bytes; a file that cannot be opened gives an empty vector.
  return TTestBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteTestFile(const fs::path& File, const TTestBytes& Data) {
  // Parent directories are made first, and an existing file is overwritten.
  fs::create_directories(File.parent_path());
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

size_t CentralEntryOffset(const TTestBytes& Zip, const std::string& Name) {
  return FindMember(Zip, Name).first;
}

size_t MemberDataOffset(const TTestBytes& Zip, const std::string& Name) {
  const size_t Local = FindMember(Zip, Name).second;
  // The local header has 30 fixed bytes, then the name (length at +26) and the extra field (+28).
  // For a 5-byte name with no extra field, the data starts 35 bytes after the header.
  return Local + 30 + Get16(Zip, Local + 26) + Get16(Zip, Local + 28);
}
