// What the program relies on of the update and nickname service: paths,
// file names, header lines, form fields and the reply marker. The service's
// host and scheme are settings ("service_host", "service_scheme" in
// service.ini); its API key lives in keys.ini ("service_api_key"). Without a
// host nothing is ever sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qtn {

// Request bits of the update session (a set; several may be combined).
inline constexpr std::uint8_t cUpdateSoftware = 1;
inline constexpr std::uint8_t cUpdateNetConfig = 2;
inline constexpr std::uint8_t cUpdateRides = 4;
inline constexpr std::uint8_t cUpdateVideos = 8;
inline constexpr std::uint8_t cUpdateRegisterNickname = 32;
inline constexpr std::uint8_t cUpdateNicknameList = 64;

// Codes of TqtnEventNetworUpdateSession.
enum TqtnUpdateCode : std::uint8_t {
  cUpdateCodeBusy = 0,
  cUpdateCodeFetchingVersion = 1,
  cUpdateCodeVersionRead = 2,
  cUpdateCodeVersionFailed = 3,
  cUpdateCodeFetchingRides = 4,
  cUpdateCodeRidesFetched = 5,
  cUpdateCodeRidesFailed = 6,
  cUpdateCodeFetchingVideo = 7,
  cUpdateCodeVideoFetched = 8,
  cUpdateCodeVideoFailed = 9,
  cUpdateCodeFetchingSoftware = 10,
  cUpdateCodeSoftwareFetched = 11,
  cUpdateCodeSoftwareFailed = 12,
  cUpdateCodeFetchingNetConfig = 13,
  cUpdateCodeNetConfigFetched = 14,
  cUpdateCodeNetConfigFailed = 15,
  cNickCodeRegistering = 29,
  cNickCodeFailed = 30,
  cNickCodeTaken = 31,
  cNickCodeBadLogin = 32,
  cNickCodeSuccess = 33,
};

// The download folder below the host (two slashes: the service's own form).
inline constexpr std::string_view qtnServiceDownloadPath = "//yrn_zelvo/";
// The form interface below the host.
inline constexpr std::string_view qtnServiceApiPath = "/zelvo_api/index.php";

// Files of the download folder.
inline constexpr std::string_view qtnVersionFileName = "version.ini";
inline constexpr std::string_view qtnSoftwarePackageName = "software.zip";
inline constexpr std::string_view qtnBridgePackageName = "zelvo_bridge.zip";
inline constexpr std::string_view qtnNetConfigFileName = "netconfig.xml";
inline constexpr std::string_view qtnRidesPackageName = "rides.zip";
inline constexpr std::string_view qtnVideoKeys[4] = {"video", "video1", "video2", "video3"};
// Every file of the download folder has its detached signature beside it:
// the file's name followed by this (update_signature.h).
inline constexpr std::string_view qtnSignatureSuffix = ".sig";
// The largest small file of the service (version.ini, netconfig.xml, a
// signature); packages are bounded by the setting "max_package_bytes".
inline constexpr std::uint64_t qtnSmallFileMaxBytes = 1u << 20;
inline constexpr std::int64_t qtnDefaultMaxPackageBytes = 4294967296;
// The FE-C bridge program in the program folder.
inline constexpr std::string_view qtnBridgeProgramName = "zelvo_bridge";

// version.ini: its section and keys.
inline constexpr std::string_view qtnVersionSection = "VER";
inline constexpr std::string_view qtnVersionKeyBridge = "zelvo_bridge";
inline constexpr std::string_view qtnVersionKeySoftware = "software";
inline constexpr std::string_view qtnVersionKeyRides = "ridesdb";
inline constexpr std::string_view qtnVersionKeyNetConfig = "netconfig";

// Header lines sent with every request, and the API key's header.
inline constexpr std::string_view qtnServiceAcceptHeader = "Accept: text/html, */*";
inline constexpr std::string_view qtnServiceUserAgentHeader = "User-Agent: Mozilla/3.0 (compatible; TALWinHttpClient)";
inline constexpr std::string_view qtnServiceKeyHeader = "X-Api-Zelvo-Key";
// The key's name in keys.ini; its text is 29 upper-case hexadecimal characters.
inline constexpr std::string_view qtnServiceKeyName = "service_api_key";
inline constexpr std::size_t qtnServiceKeyLength = 29;

// Form actions and the reply marker.
inline constexpr std::string_view qtnActionNicknameList = "get_nickname_list";
inline constexpr std::string_view qtnActionNickname = "get_nickname";
inline constexpr std::string_view qtnActionRegisterNickname = "register_nickname";
inline constexpr std::string_view qtnReplyJsonMarker = "response JSON: {";

// Service error codes the program tells apart.
inline constexpr std::int64_t qtnServiceOk = 0;
inline constexpr std::int64_t qtnServiceBadLogin = 3;
inline constexpr std::int64_t qtnServiceNicknameTaken = 5;

// The download base (host + "//yrn_zelvo/") and the API address (host +
// "/zelvo_api/index.php") from the "service_host" setting, without scheme;
// empty when no host is set, and when the setting is not a plain host with
// an optional port (user information, a path: nothing is contacted).
std::string qtnServiceDownloadBase();
std::string qtnServiceApiUrl();

// True when an update service is configured: a "service_host" setting that
// the addresses above accept (one they refuse contacts nothing).
bool qtnUpdateServiceConfigured();

}  // namespace qtn
