// The update session's HTTP client over one libcurl easy handle. Only the
// thread that owns it (the session's worker) may use it; other threads stop
// a transfer through the abort check, which the progress callback asks.
//
// Every request: HTTP/1.1, no proxy, no redirects, only http and https,
// the header lines of the service contract and its API key; success is
// status 200. A connect time-out and a low-speed limit (settings
// "connect_timeout_seconds" and "low_speed_timeout_seconds") fail a stalled
// transfer. URLs are given without scheme; the scheme is the setting
// "service_scheme" ("https" by default, with certificate checks; "http"),
// or https for a secure request. A URL without host sends nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef void CURL;

namespace qtn {

using TqtnFormFields = std::vector<std::pair<std::string, std::string>>;

// Converts the UTF-8 fields to code page 1252 and URL-encodes names and
// values, joined as "name=value&name=value". False (and aOut unspecified)
// when a field holds a character the code page lacks or invalid UTF-8.
bool qtnEncodeFormFields(const TqtnFormFields& aFields, std::string& aOut);

// True when aHost (the URL's part before the first "/", with an optional
// ":port") names this machine: "localhost", "127.x.y.z" or "[::1]".
bool qtnIsLoopbackHost(std::string_view aHost);

class TqtnHttpClient {
 public:
  // Called from the transfer's progress callback on the owning thread:
  // aMoved is true when bytes went up or down since the last call. Returning
  // false aborts the transfer.
  using TProgress = std::function<bool(bool aMoved)>;

  TqtnHttpClient();
  ~TqtnHttpClient();
  TqtnHttpClient(const TqtnHttpClient&) = delete;
  TqtnHttpClient& operator=(const TqtnHttpClient&) = delete;

  void SetProgress(TProgress aProgress) { fProgress = std::move(aProgress); }

  // The scheme the next request of aSecure uses ("http" or "https"), or ""
  // when the setting names another one (no request is then made).
  static std::string Scheme(bool aSecure);

  // GET of aUrl into aDestination + ".tmp" (deleted first), synced and
  // renamed to aDestination on status 200. A transfer that fails deletes the
  // ".tmp" file; a reply other than 200 leaves it.
  bool DownloadFile(const std::string& aUrl, const std::filesystem::path& aDestination, bool aSecure);

  // POST of the form; aReply gets the whole body. True on status 200. False
  // without sending when a field cannot be encoded.
  bool PostForm(const std::string& aUrl, const TqtnFormFields& aFields, std::string& aReply, bool aSecure = false);

  // Largest reply body a form post accepts.
  static constexpr std::size_t cMaxReplySize = 8u << 20;

 private:
  struct TTransfer;
  // Sets the handle up for aUrl; false when nothing may be sent.
  bool Prepare(const std::string& aUrl, bool aSecure, TTransfer& aTransfer);
  static int OnProgress(void* aClient, std::int64_t aDownTotal, std::int64_t aDownNow, std::int64_t aUpTotal,
                        std::int64_t aUpNow);

  CURL* fCurl = nullptr;
  TProgress fProgress;
  std::int64_t fLastMoved = -1;
};

}  // namespace qtn
