/*
 * Sends the update service's GET and POST requests through one libcurl easy handle that a multi
 * handle drives, and checks URLs, hosts and form fields with libcurl's own URL parser before
 * anything is sent. Each request runs in order: Prepare parses the URL into a TTransfer, adds the
 * service headers and sets the shared options; the request then adds its own body and write
 * callback; Perform polls the multi handle and asks fProgress between waits. Every request resets
 * and reuses the same easy handle. The TTransfer must outlive Perform, because libcurl reads its
 * header list and parsed URL during the transfer. fLastMoved carries the byte count from one
 * progress callback to the next and is reset in Prepare.
 */
#include "network/update/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "network/update/service_contract.h"
#include "support/crypto/program_keys.h"
#include "support/platform/service_settings.h"
#include "support/text/ascii_text.h"
#include "support/text/code_page_1252.h"
#include "support/text/unicode_text.h"

namespace qtn {

namespace {

// Runs curl_global_init once per process, whichever entry point comes first; every public function
// that parses, escapes or creates handles calls it before using libcurl.
void GlobalInit() {
  static std::once_flag lOnce;
  std::call_once(lOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The API key's text, or "" when keys.ini lacks a well-formed one.
std::string ServiceKey() {
  std::string lKey;
  try {
    // A key lookup that throws is treated like a missing key.
    const std::vector<std::uint8_t> lBytes = yrn::yrnProgramKey(qtnServiceKeyName);
    lKey.assign(lBytes.begin(), lBytes.end());
  } catch (const std::exception&) {
    return {};
  }
  // Only a key of exactly qtnServiceKeyLength upper-case hex digits is used; lower-case letters or
  // any other character give an empty result, and Prepare then sends nothing.
  if (lKey.size() != qtnServiceKeyLength) return {};
  for (const char c : lKey) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return {};
  }
  return lKey;
}

// No blanks or control characters.
bool PlainText(std::string_view aText) {
  for (const char c : aText) {
    // Space, every byte below it and DEL fail; bytes 0x80 and up, as in UTF-8 text, pass because
    // the unsigned cast keeps them above 0x20.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// A URL parsed by libcurl, which then connects to exactly what was checked.
class TUrl {
 public:
  // curl_url may return null; Parse then returns false.
  TUrl() : fHandle(curl_url()) {}
  ~TUrl() { curl_url_cleanup(fHandle); }
  TUrl(const TUrl&) = delete;
  TUrl& operator=(const TUrl&) = delete;

  // False when libcurl cannot read aUrl (with its scheme) or it has no host.
  bool Parse(const std::string& aUrl) {
    // PlainText runs first, so blanks and control bytes are refused whatever libcurl would make of
    // them; a URL that parses but has no host also fails.
    return fHandle != nullptr && PlainText(aUrl) &&
           curl_url_set(fHandle, CURLUPART_URL, aUrl.c_str(), 0) == CURLUE_OK && Get(CURLUPART_HOST).has_value();
  }
  // The part's text; none when the URL has no such part.
  std::optional<std::string> Get(CURLUPart aPart) const {
    char* lText = nullptr;
    // libcurl allocates the returned text; it is copied and released with curl_free, so the result
    // owns its memory.
    if (curl_url_get(fHandle, aPart, &lText, 0) != CURLUE_OK || lText == nullptr) return std::nullopt;
    std::string lOut(lText);
    curl_free(lText);
    return lOut;
  }
  // A user name, password or login options before the host.
  bool HasUserInfo() const {
    // Any one of the three parts is enough, e.g. "user@host" or "user:pw@host".
    return Get(CURLUPART_USER).has_value() || Get(CURLUPART_PASSWORD).has_value() ||
           Get(CURLUPART_OPTIONS).has_value();
  }
  CURLU* Handle() const { return fHandle; }

 private:
  CURLU* fHandle;
};

// 127.0.0.0/8 in dotted form.
bool IsLoopbackIpv4(std::string_view aHost) {
  if (!aHost.starts_with("127.")) return false;
  int lParts = 0;
  std::size_t lStart = 0;
  // The loop runs while lStart <= size, so a trailing dot yields one more, empty, part that fails;
  // after the last part lDot equals size and lStart becomes size + 1, which ends the loop.
  while (lStart <= aHost.size()) {
    const std::size_t lDot = std::min(aHost.find('.', lStart), aHost.size());
    const std::string_view lPart = aHost.substr(lStart, lDot - lStart);
    // The three-digit cap also keeps lValue small enough that it cannot overflow before the 255
    // check.
    if (lPart.empty() || lPart.size() > 3) return false;
    int lValue = 0;
    for (const char c : lPart) {
      if (c < '0' || c > '9') return false;
      lValue = lValue * 10 + (c - '0');
    }
    if (lValue > 255) return false;
    ++lParts;
    lStart = lDot + 1;
  }
  return lParts == 4;
}

// Converts aUtf8 to code page 1252 one code point at a time, then has libcurl percent-escape the
// bytes; aOut only grows when everything succeeds.
bool AppendCp1252Escaped(std::string_view aUtf8, std::string& aOut) {
  std::string lBytes;
  std::size_t lPos = 0;
  while (lPos < aUtf8.size()) {
    const std::size_t lStart = lPos;
    const char32_t lChar = yrn::yrnNextUtf8CodePoint(aUtf8, lPos);
    std::uint8_t lByte = 0;
    // Malformed UTF-8 decodes to U+FFFD, which the code page lacks.
    if (lChar == yrn::yrnReplacementChar && aUtf8.substr(lStart, lPos - lStart) != "\xEF\xBF\xBD") return false;
    // A character outside the code page, e.g. a CJK ideograph, fails the whole field.
    if (!yrn::yrnTryCharToCp1252(lChar, lByte)) return false;
    lBytes.push_back(static_cast<char>(lByte));
  }
  // An empty field adds nothing, so an empty value gives "name=".
  if (lBytes.empty()) return true;
  // No easy handle is needed for escaping; every byte but the unreserved characters is escaped, so
  // a space becomes %20.
  char* lEscaped = curl_easy_escape(nullptr, lBytes.data(), static_cast<int>(lBytes.size()));
  if (lEscaped == nullptr) return false;
  aOut += lEscaped;
  curl_free(lEscaped);
  return true;
}

// Owns a libcurl header list and frees all of it on destruction; Add keeps the old list when
// curl_slist_append returns null, so the list is not lost.
struct TSlist {
  curl_slist* fList = nullptr;
  ~TSlist() { curl_slist_free_all(fList); }
  bool Add(const std::string& aLine) {
    curl_slist* lNext = curl_slist_append(fList, aLine.c_str());
    if (lNext == nullptr) return false;
    fList = lNext;
    return true;
  }
};

}  // namespace

// Each name and value is escaped on its own and the pairs are joined with '&', so {{"a","x
// y"},{"b",""}} gives "a=x%20y&b="; an empty list gives an empty text.
bool qtnEncodeFormFields(const TqtnFormFields& aFields, std::string& aOut) {
  GlobalInit();
  aOut.clear();
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    if (i > 0) aOut += '&';
    if (!AppendCp1252Escaped(aFields[i].first, aOut)) return false;
    aOut += '=';
    if (!AppendCp1252Escaped(aFields[i].second, aOut)) return false;
  }
  return true;
}

bool qtnIsLoopbackUrl(std::string_view aUrl) {
  GlobalInit();
  TUrl lUrl;
  if (!lUrl.Parse("http://" + std::string(aUrl)) || lUrl.HasUserInfo()) return false;
  const std::string lHost = lUrl.Get(CURLUPART_HOST).value_or(std::string());
  // The host must be "localhost" in any ASCII case, the bracketed form libcurl gives for ::1, or a
  // dotted 127 address.
  return yrn::yrnSameTextAscii(lHost, "localhost") || lHost == "[::1]" || IsLoopbackIpv4(lHost);
}

bool qtnIsPlainServiceHost(std::string_view aHost) {
  GlobalInit();
  // Characters that would start a path, query, fragment or user part are refused before parsing,
  // so libcurl can read aHost only as host and port.
  if (aHost.empty() || aHost.find_first_of("/?#@\\") != std::string_view::npos) return false;
  TUrl lUrl;
  // A "/" is appended, so the parsed path must be exactly "/"; anything libcurl took as more path,
  // or a query or fragment, fails.
  return lUrl.Parse("http://" + std::string(aHost) + "/") && !lUrl.HasUserInfo() &&
         lUrl.Get(CURLUPART_PATH).value_or(std::string()) == "/" && !lUrl.Get(CURLUPART_QUERY).has_value() &&
         !lUrl.Get(CURLUPART_FRAGMENT).has_value();
}

// Holds what libcurl reads by pointer during a transfer: the header list and the parsed URL. Each
// request keeps one on its stack until Perform has returned.
struct TqtnHttpClient::TTransfer {
  TSlist fHeaders;
  TUrl fUrl;
};

// Both handles are made together; if either fails, both are cleaned up before throwing, because
// the destructor does not run after a constructor throws.
TqtnHttpClient::TqtnHttpClient() {
  GlobalInit();
  fCurl = curl_easy_init();
  fMulti = curl_multi_init();
  if (fCurl == nullptr || fMulti == nullptr) {
    curl_easy_cleanup(fCurl);
    curl_multi_cleanup(fMulti);
    throw std::runtime_error("TqtnHttpClient: cannot create the HTTP client");
  }
}

TqtnHttpClient::~TqtnHttpClient() {
  // The multi handle goes first; Perform has already removed fCurl from it.
  curl_multi_cleanup(fMulti);
  curl_easy_cleanup(fCurl);
}

// Only ends Perform's wait; the transfer stops only if fProgress then returns false.
void TqtnHttpClient::Wake() { curl_multi_wakeup(fMulti); }

// A secure request is https whatever the setting says. Otherwise an empty or "https" setting gives
// https and "http" gives http, in any ASCII case; anything else gives an empty text, and Prepare
// then refuses.
std::string TqtnHttpClient::Scheme(bool aSecure) {
  if (aSecure) return "https";
  const std::string lScheme = yrn::yrnServiceSetting("service_scheme", "https");
  if (lScheme.empty() || yrn::yrnSameTextAscii(lScheme, "https")) return "https";
  if (yrn::yrnSameTextAscii(lScheme, "http")) return "http";
  return {};
}

int TqtnHttpClient::OnProgress(void* aClient, std::int64_t, std::int64_t aDownNow, std::int64_t,
                               std::int64_t aUpNow) {
  // aClient is the this pointer that Prepare set as CURLOPT_XFERINFODATA.
  auto* lClient = static_cast<TqtnHttpClient*>(aClient);
  const std::int64_t lMoved = aDownNow + aUpNow;
  // Moved means the combined down-plus-up count differs from the last call and is above zero. The
  // first call after Prepare compares with -1: a count of 0 gives false, 512 gives true, and 512
  // again gives false.
  const bool lChanged = lMoved != lClient->fLastMoved && lMoved > 0;
  lClient->fLastMoved = lMoved;
  // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
  if (lClient->fProgress && !lClient->fProgress(lChanged)) return 1;  // abort
  return 0;
}

// Refuses before touching the handle when the scheme setting is unknown, the URL fails to parse or
// has user information, or the key is missing; only then does it build the headers and reset the
// handle.
bool TqtnHttpClient::Prepare(const std::string& aUrl, bool aSecure, TLimit aLimit, TTransfer& aTransfer) {
  const std::string lScheme = Scheme(aSecure);
  if (lScheme.empty()) return false;
  // libcurl connects to the host its own parser finds: that is what is
  // checked, and a URL with user information is never sent.
  if (!aTransfer.fUrl.Parse(lScheme + "://" + aUrl) || aTransfer.fUrl.HasUserInfo()) return false;
  const std::string lKey = ServiceKey();
  if (lKey.empty()) return false;
  // The empty "Expect:" line stops libcurl from adding its own Expect header to POST bodies.
  if (!aTransfer.fHeaders.Add(std::string(qtnServiceAcceptHeader)) ||
      !aTransfer.fHeaders.Add(std::string(qtnServiceUserAgentHeader)) ||
      !aTransfer.fHeaders.Add(std::string(qtnServiceKeyHeader) + ": " + lKey) || !aTransfer.fHeaders.Add("Expect:")) {
    return false;
  }
  // Each setting is read with the default and bounds shown; every upper bound fits in a long.
  const long lConnect = static_cast<long>(yrn::yrnServiceSettingInt("connect_timeout_seconds", 15, 1, 3600));
  const long lLowSpeedTime = static_cast<long>(yrn::yrnServiceSettingInt("low_speed_timeout_seconds", 30, 1, 3600));
  const long lLowSpeed = static_cast<long>(yrn::yrnServiceSettingInt("low_speed_limit_bytes", 1024, 1, 1 << 30));
  const long lOverall =
      aLimit == TLimit::Package
          ? static_cast<long>(yrn::yrnServiceSettingInt("package_timeout_seconds", cDefaultPackageTimeoutSeconds, 1,
                                                        cMaxPackageTimeoutSeconds))
          : static_cast<long>(yrn::yrnServiceSettingInt("small_file_timeout_seconds", 60, 1, 86400));
  // Reset here so that each request's first progress call compares against -1.
  fLastMoved = -1;

  CURL* c = fCurl;
  // Reset clears every option of the previous request, including its write callback and body,
  // before the shared options are set again.
  curl_easy_reset(c);
  bool lOk = curl_easy_setopt(c, CURLOPT_CURLU, aTransfer.fUrl.Handle()) == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // An empty proxy together with no-proxy "*" keeps libcurl from taking a proxy from the
  // environment.
  lOk = lOk && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_HTTPHEADER, aTransfer.fHeaders.fList) == CURLE_OK;
  // Peer and host checks apply to https; an http request has no certificate to check.
  lOk = lOk && curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // NOSIGNAL stops libcurl from using signals for its time-outs, which matters when it runs on a
  // worker thread.
  lOk = lOk && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // A transfer ended while its name lookup hangs does not wait for
  // libcurl's resolver thread: the thread ends by itself when the lookup
  // does.
  lOk = lOk && curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, lConnect) == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, lLowSpeed) == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, lLowSpeedTime) == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_TIMEOUT, lOverall) == CURLE_OK;
  // Progress reporting must be on, or the xferinfo callback is never called.
  lOk = lOk && curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TqtnHttpClient::OnProgress) == CURLE_OK;
  lOk = lOk && curl_easy_setopt(c, CURLOPT_XFERINFODATA, this) == CURLE_OK;
  return lOk;
}

// Adds the easy handle, drives it until libcurl reports it done or nothing is running, and always
// removes it again so the next request can add it. CURLE_FAILED_INIT comes back when a multi call
// fails before a result arrives.
int TqtnHttpClient::Perform() {
  if (curl_multi_add_handle(fMulti, fCurl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode lResult = CURLE_FAILED_INIT;
  for (;;) {
    int lRunning = 0;
    if (curl_multi_perform(fMulti, &lRunning) != CURLM_OK) break;
    int lLeft = 0;
    bool lDone = false;
    while (CURLMsg* lMessage = curl_multi_info_read(fMulti, &lLeft)) {
      // Only the DONE message for fCurl gives the result; the message queue is read to the end
      // either way.
      if (lMessage->msg == CURLMSG_DONE && lMessage->easy_handle == fCurl) {
        lResult = lMessage->data.result;
        lDone = true;
      }
    }
    // lRunning reaching 0 without a DONE message leaves CURLE_FAILED_INIT.
    if (lDone || lRunning == 0) break;
    // A cancel wakes the wait; the check decides at once.
    if (fProgress && !fProgress(false)) {
      lResult = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Waits at most 1000 ms for socket activity or Wake, so a cancel without Wake is still seen
    // within about a second.
    if (curl_multi_poll(fMulti, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }
  curl_multi_remove_handle(fMulti, fCurl);
  return lResult;
}

namespace {

// Write target of a download: the open ".tmp" descriptor, the bytes accepted so far, the size cap,
// and whether the callback refused data, which DownloadFile checks as well as libcurl's result.
struct TFileSink {
  int fFd = -1;
  std::uint64_t fWritten = 0;
  std::uint64_t fMaxBytes = 0;
  bool fFailed = false;
};

std::size_t WriteToFile(char* aData, std::size_t aSize, std::size_t aCount, void* aSink) {
  auto* lSink = static_cast<TFileSink*>(aSink);
  std::size_t lLeft = aSize * aCount;
  // A reply longer than the file can be ends the transfer.
  if (lLeft > lSink->fMaxBytes - lSink->fWritten) {
    // E.g. with a cap of 100 and 90 written, a 20-byte chunk lands here; fWritten never passes
    // fMaxBytes, so the subtraction above cannot wrap.
    lSink->fFailed = true;
    // Returning fewer bytes than given makes libcurl end the transfer with a write error.
    return 0;
  }
  lSink->fWritten += lLeft;
  const char* lAt = aData;
  while (lLeft > 0) {
    // A short write goes on from where it stopped; EINTR retries the same chunk.
    const ssize_t lDone = ::write(lSink->fFd, lAt, lLeft);
    if (lDone < 0) {
      if (errno == EINTR) continue;
      lSink->fFailed = true;
      return 0;
    }
    lAt += lDone;
    lLeft -= static_cast<std::size_t>(lDone);
  }
  return aSize * aCount;
}

// Refuses any chunk that would take the reply past cMaxReplySize, which ends the transfer; the
// reply then holds only the bytes before that chunk.
std::size_t WriteToString(char* aData, std::size_t aSize, std::size_t aCount, void* aReply) {
  auto* lReply = static_cast<std::string*>(aReply);
  const std::size_t lBytes = aSize * aCount;
  if (lReply->size() + lBytes > TqtnHttpClient::cMaxReplySize) return 0;
  lReply->append(aData, lBytes);
  return lBytes;
}

// fsyncs the folder that holds aFile so the rename into it is made durable; a bare file name uses
// the current folder, and a folder that cannot be opened is skipped.
void SyncFolder(const std::filesystem::path& aFile) {
  const std::filesystem::path lFolder = aFile.has_parent_path() ? aFile.parent_path() : std::filesystem::path(".");
  const int lDir = ::open(lFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lDir >= 0) {
    ::fsync(lDir);
    ::close(lDir);
  }
}

}  // namespace

bool TqtnHttpClient::DownloadFile(const std::string& aUrl, const std::filesystem::path& aDestination, bool aSecure,
                                  TqtnDownloadKind aKind) {
  const bool lSmall = aKind == TqtnDownloadKind::SmallFile;
  TTransfer lTransfer;
  // lTransfer stays alive to the end of this function, which covers Perform.
  if (!Prepare(aUrl, aSecure, lSmall ? TLimit::SmallFile : TLimit::Package, lTransfer)) return false;
  std::filesystem::path lTemp = aDestination;
  lTemp += ".tmp";
  ::unlink(lTemp.c_str());
  TFileSink lSink;
  // The same cap also goes to libcurl as CURLOPT_MAXFILESIZE_LARGE, so a declared length over it
  // fails early; WriteToFile enforces it for bodies that declare no length.
  lSink.fMaxBytes = lSmall ? qtnSmallFileMaxBytes
                           : static_cast<std::uint64_t>(yrn::yrnServiceSettingInt(
                                 "max_package_bytes", qtnDefaultMaxPackageBytes, 1, INT64_MAX));
  // O_NOFOLLOW makes the open fail when the ".tmp" name is a symbolic link.
  lSink.fFd = ::open(lTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lSink.fFd < 0) return false;
  bool lOk = curl_easy_setopt(fCurl, CURLOPT_WRITEFUNCTION, &WriteToFile) == CURLE_OK &&
             curl_easy_setopt(fCurl, CURLOPT_WRITEDATA, &lSink) == CURLE_OK &&
             curl_easy_setopt(fCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(lSink.fMaxBytes)) ==
                 CURLE_OK &&
             curl_easy_setopt(fCurl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  const CURLcode lResult = lOk ? static_cast<CURLcode>(Perform()) : CURLE_FAILED_INIT;
  long lStatus = 0;
  // The status stays 0 when no reply arrived.
  curl_easy_getinfo(fCurl, CURLINFO_RESPONSE_CODE, &lStatus);
  // A refusal by the sink counts as failure too, since libcurl reports it only as a write error.
  if (lResult != CURLE_OK || lSink.fFailed) {
    // The transfer failed: nothing of it stays.
    ::close(lSink.fFd);
    ::unlink(lTemp.c_str());
    return false;
  }
  if (lStatus != 200) {
    // Answered, but not with the file: the ".tmp" stays until the next try.
    ::close(lSink.fFd);
    return false;
  }
  // The data is synced and the descriptor closed before the rename, so the destination name never
  // points at a partial file; a failure at any of these steps removes the ".tmp".
  const bool lSynced = ::fsync(lSink.fFd) == 0;
  const bool lClosed = ::close(lSink.fFd) == 0;
  if (!lSynced || !lClosed || ::rename(lTemp.c_str(), aDestination.c_str()) != 0) {
    ::unlink(lTemp.c_str());
    return false;
  }
  SyncFolder(aDestination);
  return true;
}

bool TqtnHttpClient::PostForm(const std::string& aUrl, const TqtnFormFields& aFields, std::string& aReply,
                              bool aSecure) {
  aReply.clear();
  std::string lBody;
  // Encoding comes before Prepare, so a field that cannot be encoded sends nothing.
  if (!qtnEncodeFormFields(aFields, lBody)) return false;
  TTransfer lTransfer;
  if (!Prepare(aUrl, aSecure, TLimit::SmallFile, lTransfer)) return false;
  // libcurl keeps only a pointer to lBody's text, and lBody stays alive through Perform; the
  // explicit size lets the body hold any bytes.
  const bool lOk = curl_easy_setopt(fCurl, CURLOPT_POST, 1L) == CURLE_OK &&
                   curl_easy_setopt(fCurl, CURLOPT_POSTFIELDS, lBody.c_str()) == CURLE_OK &&
                   curl_easy_setopt(fCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(lBody.size())) ==
                       CURLE_OK &&
                   curl_easy_setopt(fCurl, CURLOPT_WRITEFUNCTION, &WriteToString) == CURLE_OK &&
                   curl_easy_setopt(fCurl, CURLOPT_WRITEDATA, &aReply) == CURLE_OK;
  if (!lOk) return false;
  const CURLcode lResult = static_cast<CURLcode>(Perform());
  long lStatus = 0;
  curl_easy_getinfo(fCurl, CURLINFO_RESPONSE_CODE, &lStatus);
  // On false, aReply may still hold a partial or non-200 body.
  return lResult == CURLE_OK && lStatus == 200;
}

}  // namespace qtn
