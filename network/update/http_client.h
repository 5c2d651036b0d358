// The update session's HTTP client over one libcurl easy handle. Only the
// thread that owns it (the session's worker) may use it; other threads stop
// a transfer through the abort check, which the progress callback asks.
//
// Every request: HTTP/1.1, no proxy, no redirects, only http and https,
// the header lines of the service contract and its API key; success is
// status 200. A connect time-out ("connect_timeout_seconds") and a
// low-speed limit that a stalled or trickling server cannot meet (less than
// "low_speed_limit_bytes" a second, default 1024, for
// "low_speed_timeout_seconds") fail a transfer, and so does its overall
// limit: "small_file_timeout_seconds" (default 60) for small files and form
// posts, "package_timeout_seconds" (default 86,400: a 4 GiB package still
// arrives at 50 KB/s) for packages, so that a server trickling just above
// the low-speed limit cannot hold a transfer without end.
// Every reply is bounded in size: a small file by qtnSmallFileMaxBytes, a
// package by "max_package_bytes" (default 4 GiB), a form reply by
// cMaxReplySize; a longer reply fails the transfer. URLs are given without
// scheme; the scheme is the setting "service_scheme" ("https" by default,
// with certificate checks; "http"), or https for a secure request. URLs go
// through libcurl's own parser: one without host, or with user
// information, sends nothing. A transfer ends at once when the progress
// check says so or Wake is called and the check then says so, also while
// its name lookup hangs: libcurl's resolver thread is not waited for but
// ends by itself when the lookup does (CURLOPT_QUICK_EXIT).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef void CURL;
typedef void CURLM;

namespace qtn {

using TqtnFormFields = std::vector<std::pair<std::string, std::string>>;

// Converts the UTF-8 fields to code page 1252 and URL-encodes names and
// values, joined as "name=value&name=value". False (and aOut unspecified)
// when a field holds a character the code page lacks or invalid UTF-8.
bool qtnEncodeFormFields(const TqtnFormFields& aFields, std::string& aOut);

// True when the URL aUrl (without scheme: host, optional ":port", path)
// reaches this machine: libcurl's URL parser finds no user information and
// the host it connects to is "localhost", 127.x.y.z or [::1].
bool qtnIsLoopbackUrl(std::string_view aUrl);

// True when aHost is a plain "host" or "host:port" as libcurl's URL parser
// reads it: no user information, path, query or fragment.
bool qtnIsPlainServiceHost(std::string_view aHost);

// What a download may be: a small file (version.ini, netconfig.xml, a
// signature) or a package.
enum class TqtnDownloadKind { SmallFile, Package };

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
  // renamed to aDestination on status 200. A transfer that fails (also one
  // whose reply passes aKind's size or time limit) deletes the ".tmp" file;
  // a reply other than 200 within the limits leaves it.
  bool DownloadFile(const std::string& aUrl, const std::filesystem::path& aDestination, bool aSecure,
                    TqtnDownloadKind aKind);

  // POST of the form; aReply gets the whole body. True on status 200. False
  // without sending when a field cannot be encoded.
  bool PostForm(const std::string& aUrl, const TqtnFormFields& aFields, std::string& aReply, bool aSecure = false);

  // The overall limit of a package transfer, and its largest setting.
  static constexpr std::int64_t cDefaultPackageTimeoutSeconds = 86400;
  static constexpr std::int64_t cMaxPackageTimeoutSeconds = 30 * 86400;

  // Largest reply body a form post accepts.
  static constexpr std::size_t cMaxReplySize = 8u << 20;

  // From any thread: a transfer in progress asks its progress check now
  // instead of at its next wait's end.
  void Wake();

 private:
  struct TTransfer;
  // Which overall time limit a transfer has.
  enum class TLimit { SmallFile, Package };
  // Sets the handle up for aUrl; false when nothing may be sent.
  bool Prepare(const std::string& aUrl, bool aSecure, TLimit aLimit, TTransfer& aTransfer);
  // Runs the prepared transfer; the result of libcurl.
  int Perform();
  static int OnProgress(void* aClient, std::int64_t aDownTotal, std::int64_t aDownNow, std::int64_t aUpTotal,
                        std::int64_t aUpNow);

  CURL* fCurl = nullptr;
  CURLM* fMulti = nullptr;  // runs fCurl; its wake-up is safe from any thread
  TProgress fProgress;
  std::int64_t fLastMoved = -1;
};

}  // namespace qtn
