// The program's fixed names and texts that carry meaning: what more than one module (or
// ostrune-pack and the tests) must agree on, and what the game side reads, in one place.
#pragma once

#include <cstddef>
#include <string_view>

#include "build_settings.h"

namespace ostrune::config {

// The program's version, from the build's project version.
inline constexpr std::string_view kVersion = OSTRUNE_VERSION_TEXT;

// The updater's exit codes.
inline constexpr int kExitOK = 0;      // the mode ended without error, or the usage was asked for
inline constexpr int kExitFailed = 1;  // the mode failed; the log says why
// The command line could not be parsed, no game directory could be determined, or the data
// directory could not be created.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBusy = 3;  // manual run: another process holds the writer lock

// Sent by the HTTP client on every request that names no User-Agent of its own.
inline constexpr std::string_view kHttpUserAgent = "ostrune-updater/" OSTRUNE_VERSION_TEXT;
// Sent on the event stream's requests.
inline constexpr std::string_view kEventStreamUserAgent =
    "OstruneBackgroundUpdaterNative/" OSTRUNE_VERSION_TEXT;

// The pack server's paths: the signed manifest and the event stream.
inline constexpr std::string_view kManifestPath = "/api/client-pack/manifest-v2";
inline constexpr std::string_view kEventsPath = "/api/client-pack/events";

// The most that is read of the files the game side writes (the game marker, the settings, the
// launch description): any process of the player can write them, and far more than any real one
// holds (a settings line may be 65,535 bytes). A larger file counts as unreadable.
inline constexpr size_t kMaxGameSideFileBytes = size_t{1} << 20;

// The folder of the program's own files inside the game directory, and the files in it.
inline constexpr std::string_view kDataDirName = "ostrune-background-updater";
inline constexpr std::string_view kLogName = "background-updater.log";
inline constexpr std::string_view kSettingsName = "background-updater.properties";
inline constexpr std::string_view kStatusName = "background-status.properties";
inline constexpr std::string_view kVerifiedStatusName = "verified-status.properties";
inline constexpr std::string_view kDaemonMarkerName = "daemon-running.pid";
inline constexpr std::string_view kGameMarkerName = "game-running.pid";
inline constexpr std::string_view kManagedListName = "managed-mods.txt";
inline constexpr std::string_view kPendingDeleteName = "pending-delete.txt";
inline constexpr std::string_view kWriterLockName = "native-writer.lock";
// The last accepted envelope, byte for byte.
inline constexpr std::string_view kStoredManifestName = "verified-manifest-v2.json";
// The companion's runtime copy: <data folder>/runtime/<name>.
inline constexpr std::string_view kRuntimeDirName = "runtime";
inline constexpr std::string_view kRuntimeJarName = "ostrune_background_updater_runtime.jar";

// The game's mods folder, and the companion jar's usual name in it.
inline constexpr std::string_view kModsDirName = "mods";
inline constexpr std::string_view kCompanionJarName = "ostrune_background_updater.jar";
// Beside a mod in the mods folder: "<file><suffix>" marks a checked download waiting to move into
// place; a download in progress is "<prefix><random decimal><suffix>".
inline constexpr std::string_view kReadySuffix = ".ostrune-v2-ready";
inline constexpr std::string_view kDownloadPrefix = ".ostrune-v2-";
inline constexpr std::string_view kDownloadSuffix = ".part";

// In the launch folder: the launch description the game side writes, and the file of errors
// from before the data folder is known.
inline constexpr std::string_view kLaunchDescriptionName = "native-launch.json";
inline constexpr std::string_view kStartupErrorName = "native-startup-error.log";

// Why a pass runs. Only the two after a game stop may use the stored manifest; an event from the
// stream is "SSE " followed by the event's name.
inline constexpr std::string_view kReasonManualRun = "manual run";
inline constexpr std::string_view kReasonAfterExit = "after Minecraft exit";
inline constexpr std::string_view kReasonLifecycle = "Minecraft lifecycle changed";
inline constexpr std::string_view kReasonFallbackTimer = "fallback timer";
inline constexpr std::string_view kReasonDaemonStart = "daemon start";
inline constexpr std::string_view kReasonEventPrefix = "SSE ";

// The state words of the verified status, which the game side shows to the player.
inline constexpr std::string_view kVerifiedChecking = "CHECKING";
inline constexpr std::string_view kVerifiedCurrent = "CURRENT";
inline constexpr std::string_view kVerifiedDownloading = "DOWNLOADING";
inline constexpr std::string_view kVerifiedRestartRequired = "RESTART_REQUIRED";
inline constexpr std::string_view kVerifiedApplying = "APPLYING";
inline constexpr std::string_view kVerifiedError = "ERROR";

// The player's messages beside them. The counted ones are followed by ": <n>" or ": <i>/<n>",
// the error one by ": " and the error.
inline constexpr std::string_view kMessageChecking = "Проверка подписанного манифеста...";
inline constexpr std::string_view kMessageCurrent = "Актуальная версия";
inline constexpr std::string_view kMessageDownloading = "Загрузка проверенных модов";
inline constexpr std::string_view kMessageRestartRequired = "Версия обновлена, перезапустите игру!";
inline constexpr std::string_view kMessageApplyingStart = "Применение проверенного обновления...";
inline constexpr std::string_view kMessageApplying = "Применение проверенного обновления";
inline constexpr std::string_view kMessageError = "Ошибка защищённого обновления";

// The state words of the daemon's status file.
inline constexpr std::string_view kStateIdle = "idle";
inline constexpr std::string_view kStateError = "error";
inline constexpr std::string_view kStateDaemonStarted = "daemon_started";
inline constexpr std::string_view kStateConnecting = "sse_connecting";
inline constexpr std::string_view kStateConnected = "sse_connected";
inline constexpr std::string_view kStateRateLimited = "sse_rate_limited";

}  // namespace ostrune::config
