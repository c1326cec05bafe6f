// HttpGet and URL helpers over libcurl. One easy handle per request keeps requests from different
// threads apart; the global initialisation runs once.
#include "platform/Http.h"

#include "base/Text.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

void InitCurlOnce() {
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TEasyDeleter {
  void operator()(CURL* H) const { curl_easy_cleanup(H); }
};
struct TSListDeleter {
  void operator()(curl_slist* L) const { curl_slist_free_all(L); }
};
struct TUrlDeleter {
  void operator()(CURLU* U) const { curl_url_cleanup(U); }
};

struct TSink {
  std::vector<uint8_t>* Body;
  int64_t Limit;
  bool TooLong = false;
};

// When the body plus this chunk would exceed Limit, nothing is stored. For example, with a limit
// of 1000, 900 bytes stored and a 200-byte chunk, 1100 > 1000, so TooLong is set.
size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* Sink = static_cast<TSink*>(User);
  const size_t N = Size * Count;
  if (static_cast<int64_t>(Sink->Body->size() + N) > Sink->Limit) {
    Sink->TooLong = true;
    return 0; // ends the transfer with CURLE_WRITE_ERROR
  }
  Sink->Body->insert(Sink->Body->end(), Data, Data + N);
  return N;
}

// The scheme is compared without regard to case; a null scheme is not HTTP.
bool IsHttpScheme(const char* Scheme) {
  if (!Scheme) return false;
  const std::string S = AsciiLowerCase(Scheme);
  return S == "http" || S == "https";
}

} // namespace

// Uses one easy handle per call and always returns a response. Redirects are limited in count and
// protocol, the body is capped by MaxBodyBytes, and every failure becomes R.Error instead of an
// exception.
THttpResponse HttpGet(const std::string& URL, const THttpOptions& Options) {
  InitCurlOnce();
  THttpResponse R;
  std::unique_ptr<CURL, TEasyDeleter> H(curl_easy_init());
  if (!H) {
    R.Error = "cannot start a transfer";
    return R;
  }
  // No caches on the way: a stale copy of a list would hide a newer one.
  std::unique_ptr<curl_slist, TSListDeleter> Headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  // release hands the list to curl_slist_append, which returns the head of the two-header list
  // that Headers owns again.
  if (Headers) Headers.reset(curl_slist_append(Headers.release(), "Pragma: no-cache"));

  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  TSink Sink{&R.Body, Options.MaxBodyBytes};
  CURL* E = H.get();
  curl_easy_setopt(E, CURLOPT_URL, URL.c_str());
  curl_easy_setopt(E, CURLOPT_USERAGENT, HttpAgentName);
  curl_easy_setopt(E, CURLOPT_HTTPHEADER, Headers.get());
  curl_easy_setopt(E, CURLOPT_PROTOCOLS_STR, "http,https,file");
  const std::string RedirectProtocols = RedirectProtocolsFor(URL);
  curl_easy_setopt(E, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols.c_str());
  curl_easy_setopt(E, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(E, CURLOPT_MAXREDIRS, static_cast<long>(Options.MaxRedirects));
  curl_easy_setopt(E, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Options.ConnectTimeoutMs));
  curl_easy_setopt(E, CURLOPT_TIMEOUT_MS, static_cast<long>(Options.TotalTimeoutMs));
  curl_easy_setopt(E, CURLOPT_NOSIGNAL, 1L); // time-outs without SIGALRM, safe on any thread
  curl_easy_setopt(E, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(E, CURLOPT_WRITEDATA, &Sink);
  // The buffer is zeroed first, so an empty first byte later means curl left no detail.
  curl_easy_setopt(E, CURLOPT_ERRORBUFFER, ErrorBuffer);

  const CURLcode Code = curl_easy_perform(E);

  long Status = 0;
  curl_easy_getinfo(E, CURLINFO_RESPONSE_CODE, &Status);
  R.Status = static_cast<int32_t>(Status);
  char* Effective = nullptr;
  if (curl_easy_getinfo(E, CURLINFO_EFFECTIVE_URL, &Effective) == CURLE_OK && Effective) R.EffectiveURL = Effective;
  char* Scheme = nullptr;
  curl_easy_getinfo(E, CURLINFO_SCHEME, &Scheme);

  // TooLong is checked before Code, because the write error that it causes would otherwise show
  // only curl's generic text.
  if (Sink.TooLong) {
    R.Error = "the answer is longer than " + std::to_string(Options.MaxBodyBytes) + " bytes";
  } else if (Code != CURLE_OK) {
    R.Error = ErrorBuffer[0] ? ErrorBuffer : curl_easy_strerror(Code);
  } else if (IsHttpScheme(Scheme) && (Status < 200 || Status > 299)) {
    R.Error = "the server answered with status " + std::to_string(Status);
  }
  R.Succeeded = R.Error.empty();
  return R;
}

std::string RedirectProtocolsFor(const std::string& URL) {
  const std::string Lower = AsciiLowerCase(URL.substr(0, 8));
  return Lower.starts_with("https://") ? "https" : "http,https";
}

std::string ResolveURL(const std::string& Base, const std::string& Reference) {
  InitCurlOnce();
  std::unique_ptr<CURLU, TUrlDeleter> U(curl_url());
  // Every failure returns an empty string. With an empty Base, Reference must be absolute on its
  // own.
  if (!U) return {};
  // Setting a relative address on a handle that holds one resolves it as a redirect would.
  if (!Base.empty() && curl_url_set(U.get(), CURLUPART_URL, Base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  if (curl_url_set(U.get(), CURLUPART_URL, Reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  char* Out = nullptr;
  if (curl_url_get(U.get(), CURLUPART_URL, &Out, 0) != CURLUE_OK || !Out) return {};
  std::string Result(Out);
  curl_free(Out);
  return Result;
}

std::string FileURL(const std::filesystem::path& Path, bool TrailingSlash) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out = "file://";
  for (const unsigned char C : Path.string()) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '/' || C == '-' || C == '.' || C == '_' || C == '~') {
      Out += static_cast<char>(C);
    } else {
      Out += '%';
      Out += Hex[C >> 4];
      Out += Hex[C & 0x0F];
    }
  }
  if (TrailingSlash && Out.back() != '/') Out += '/';
  return Out;
}
