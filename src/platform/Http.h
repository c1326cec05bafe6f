// HTTP(S) and file:// transfers for the program's downloads: one GET with a fixed agent name, the
// system's proxy settings, caches bypassed, redirects followed and bounded waits. The answer carries
// its status and the reason of a failure, so callers can tell a published file from an error page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The agent name every request carries.
inline constexpr const char* HttpAgentName = "Viva Dazuvizadi";

struct THttpOptions {
  int32_t ConnectTimeoutMs = 15000;  // until the server accepted the connection
  int32_t TotalTimeoutMs = 120000;   // the whole transfer, redirects included
  int64_t MaxBodyBytes = 16 << 20;   // a longer body ends the transfer as a failure
  int32_t MaxRedirects = 10;
};

struct THttpResponse {
  // The transfer completed and, for HTTP(S), the final status is 2xx; file:// has no status.
  bool Succeeded = false;
  int32_t Status = 0;        // HTTP status of the final answer; 0 for file:// or when none arrived
  std::vector<uint8_t> Body; // the body as received, also of an error page
  std::string Error;         // why the transfer failed (empty when it completed), UTF-8
  std::string EffectiveURL;  // the address after redirects
};

// GET of URL (http, https or file). Never raises for transfer failures: they come back in Error.
// Proxies come from the usual environment variables (http_proxy, https_proxy, no_proxy); redirects
// follow RedirectProtocolsFor.
THttpResponse HttpGet(const std::string& URL, const THttpOptions& Options = {});

// The schemes a redirect from URL may lead to, as a comma-separated list: "https" from an https
// address (a secure request never continues in the clear), "http,https" from any other; never a local
// file.
std::string RedirectProtocolsFor(const std::string& URL);

// Reference resolved against Base as a browser resolves a link (an absolute address stays as it is);
// empty when either cannot be parsed.
std::string ResolveURL(const std::string& Base, const std::string& Reference);

// The file:// address of an absolute path, percent-encoded; a folder's address ends with "/" when
// TrailingSlash is set.
std::string FileURL(const std::filesystem::path& Path, bool TrailingSlash = false);
