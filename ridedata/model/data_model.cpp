/*
 * Keeps the configuration, the current rider and the selected trainer settings as entities of one
 * EAV collection, loaded from and saved whole to a single data file. Open clears all state, reads
 * the file, checks its schema version, upgrades it or falls back to the default content, then
 * LoadCurrent picks the configuration and rider entities and builds the login index. Callers work
 * on record copies (Config, User, Device) and put them back through WriteConfig, StoreUser and
 * WriteDevice, each of which re-reads the entity so the cached record matches what is stored. Save
 * first runs StoreEntities, then replaces the file with owner-only permissions. After Open meets a
 * newer schema, every Save raises until the next Open.
 */
#include "ridedata/model/data_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <locale>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "ridedata/model/entity_access.h"
#include "support/io/folders.h"
#include "support/io/safe_file.h"
#include "support/io/stream.h"
#include "support/store/eav_simple.h"
#include "support/text/unicode_text.h"

namespace fs = std::filesystem;

namespace qtn {

namespace {

// Used whenever a caller passes an empty file name.
constexpr std::string_view cDataFileName = "zelvo.data";
// The data file holds the rider's e-mail address and password digest: it,
// its copies and its temporary files are for their owner only.
constexpr std::uint32_t cDataFileMode = 0600;

// Upper case by the Unicode rules of the C.UTF-8 locale (ASCII only when
// that locale is missing).
std::string UpperCase(std::string_view aText) {
  // Built once, on the first call; when the locale cannot be constructed it stays null and
  // non-ASCII characters pass through unchanged.
  static const std::locale* const kLocale = []() -> const std::locale* {
    try {
      return new std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  std::string out;
  out.reserve(aText.size());
  std::size_t pos = 0;
  while (pos < aText.size()) {
    // Decodes one code point at pos and moves pos past it.
    char32_t c = yrn::yrnNextUtf8CodePoint(aText, pos);
    if (c >= U'a' && c <= U'z') {
      // ASCII letters are shifted directly, for example 'a' (0x61) minus 32 gives 'A' (0x41), so
      // they never depend on the locale.
      c -= 32;
    } else if (c >= 0x80 && kLocale != nullptr) {
      c = static_cast<char32_t>(
          std::use_facet<std::ctype<wchar_t>>(*kLocale).toupper(static_cast<wchar_t>(c)));
    }
    yrn::yrnAppendUtf8(out, c);
  }
  return out;
}

// Current UTC time as eight digits, a dash and six digits, fifteen characters that fit the 32-byte
// buffer; used to give each damaged-file copy its own name.
std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// aBase, or aBase with ".2", ".3", ... when that name is taken.
fs::path CandidateName(const fs::path& aBase, int aAttempt) {
  // Attempt 1 gives aBase itself and attempt 3 gives aBase + ".3", so the first free name wins.
  return aAttempt == 1 ? aBase : fs::path(aBase.string() + "." + std::to_string(aAttempt));
}

bool NameTaken(const fs::path& aPath) {
  std::error_code ec;
  // symlink_status counts a link by itself, even when its target is missing, and the error_code
  // form keeps the check from throwing.
  return fs::exists(fs::symlink_status(aPath, ec));
}

// Moves aFile to a free name starting with aBase; never replaces a file.
fs::path MoveAside(const fs::path& aFile, const fs::path& aBase) {
  // At most 999 names are tried before giving up.
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const fs::path target = CandidateName(aBase, attempt);
    if (NameTaken(target)) continue;
    // RENAME_NOREPLACE makes the rename fail with EEXIST rather than replace a file that appeared
    // after the NameTaken check; that case moves on to the next name.
    if (::renameat2(AT_FDCWD, aFile.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      ::chmod(target.c_str(), cDataFileMode);
      return target;
    }
    // Another file took this name in the meantime, so the next candidate is tried.
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {  // no RENAME_NOREPLACE on this file system
      fs::rename(aFile, target);
      ::chmod(target.c_str(), cDataFileMode);
      return target;
    }
    // Any other rename error stops Open, and the damaged file stays where it was.
    throw std::system_error(errno, std::generic_category(),
                            "TqtnMainData.Open: cannot keep the damaged data file aside as " +
                                target.string());
  }
  throw std::runtime_error("TqtnMainData.Open: no free name to keep the damaged data file aside");
}

// Writes aData to a free name starting with aBase.
fs::path KeepCopy(std::span<const std::uint8_t> aData, const fs::path& aBase) {
  // Same naming scheme as MoveAside, but the bytes are written out through yrnSafeReplaceFile with
  // owner-only permissions instead of moving a file.
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const fs::path target = CandidateName(aBase, attempt);
    if (NameTaken(target)) continue;
    yrn::yrnSafeReplaceFile(target, aData, cDataFileMode);
    return target;
  }
  throw std::runtime_error("TqtnMainData.Open: no free name for the copy of the older data file");
}

// The entity a record is read from or written to; raises when Open has not
// (successfully) run.
const yrn::IyrnEavEntityPtr& Require(const yrn::IyrnEavEntityPtr& aEntity, const char* aWhat) {
  // Guards every record read and write, so a failed or missing Open raises a clear error instead
  // of dereferencing a null entity.
  if (!aEntity) throw std::runtime_error(std::string("TqtnMainData: ") + aWhat + " is not loaded");
  return aEntity;
}

}  // namespace

yrn::IyrnEavEntityPtr qtnDataNewEntity(std::int64_t aId, std::string_view aType) {
  // Attribute "0" carries the type that FirstOfType, RebuildLoginIndex and SelectDevice search on.
  auto entity = yrn::TyrnEavEntitySimple::Create(aId);
  qtnWriteText(entity, "0", aType);
  return entity;
}

// The configuration (ID 1) names the Guest rider (ID 2) in attribute "3"; that pair is exactly
// what LoadCurrent needs to succeed.
void qtnDataDefaultDatabase(yrn::IyrnEavCollection& aCollection) {
  const auto config = qtnDataNewEntity(cConfigEntityId, cEntityTypeConfig);
  qtnWriteInt(config, "3", cGuestUserId);
  aCollection.Add(config);
  TqtnDataUser guest;
  guest.Defaults("Guest");
  guest.ID = cGuestUserId;
  const auto user = qtnDataNewEntity(cGuestUserId, cEntityTypeUser);
  guest.WriteEntity(user);
  aCollection.Add(user);
}

TqtnMainData::TqtnMainData(const yrn::TyrnFolders& aFolders)
    : fFolders(aFolders), fCollection(yrn::TyrnEavCollectionSimple::Create()) {}

fs::path TqtnMainData::DataFileName(std::string_view aFileName) const {
  // An empty name falls back to cDataFileName; joining is left to yrnJoinPathComponent, which
  // receives the caller name for its messages.
  return yrn::yrnJoinPathComponent(fFolders.DataDirectory(),
                                   aFileName.empty() ? cDataFileName : aFileName,
                                   "TqtnMainData.DataFileName");
}

bool TqtnMainData::DataFileExists(std::string_view aFileName) const {
  return fs::exists(DataFileName(aFileName));
}

void TqtnMainData::Open(yrn::TyrnEavCollectionTransformer* aUpgrader,
                        std::string_view aFileName) {
  // All state is cleared first, so an Open that raises leaves no entities from the previous file,
  // and Require then rejects record access.
  fWasReset = false;
  fSaveRefused = false;
  fDamagedFileKeptAs.clear();
  fUpgradeBackupFile.clear();
  fCollection = yrn::TyrnEavCollectionSimple::Create();
  fConfigEntity.reset();
  fUserEntity.reset();
  fDeviceEntity.reset();
  fDeviceSelected = false;
  fLoginIndex.clear();

  const fs::path file = DataFileName(aFileName);
  yrn::yrnRemoveLeftoverTempFiles(file);  // of saves a kill interrupted
  const bool exists = fs::exists(file);
  bool saveNeeded = false;
  bool damaged = false;
  bool upgraded = false;
  std::vector<std::uint8_t> original;

  if (exists) {
    // An error reading the file (as opposed to understanding it) passes on.
    original = yrn::yrnReadWholeFile(file);
    try {
      yrn::TyrnMemoryStream stream(original);
      // A read that fails partway is caught below and treated as damage, not passed on.
      fCollection->LoadFromStream(stream, 0);
      // Bytes after the last entity: the entity count was damaged, and
      // the riders after it would be lost by the next save.
      if (stream.Remaining() != 0) damaged = true;
    } catch (const std::exception&) {
      damaged = true;
    }
    if (!damaged) {
      const std::int32_t version = fCollection->GetVersion();
      // fSaveRefused is set before raising, so a later Save cannot overwrite the newer file; the
      // collection is emptied so none of its content is used.
      if (version > cDataSchemaVersion) {
        fCollection = yrn::TyrnEavCollectionSimple::Create();
        fSaveRefused = true;
        throw EqtnDataFileTooNew("The settings file " + file.string() +
                                 " was written by a newer version of the program (schema " +
                                 std::to_string(version) + ")");
      }
      // Version 0 or a negative version counts as damage, like an unreadable file.
      if (version < 1) {
        damaged = true;
      } else if (aUpgrader != nullptr && version != cDataSchemaVersion) {
        try {
          fCollection->Upgrade(*aUpgrader, cDataSchemaVersion);
          saveNeeded = upgraded = true;
        } catch (const std::exception&) {
          damaged = true;
        }
      }
    }
  } else {
    // With no file, the default content stays in memory only; saveNeeded remains false, so no file
    // is written until Save is called.
    qtnDataDefaultDatabase(*fCollection);
    fCollection->SetVersion(cDataSchemaVersion);
  }

  if (!damaged) {
    try {
      // A file that loads but lacks a configuration entity fails here and is treated as damaged as
      // well.
      LoadCurrent();
    } catch (const std::exception&) {
      damaged = true;
    }
  }
  if (damaged) {
    // Damage from any step ends here: the default content replaces everything and must be saved.
    ResetToDefaults();
    saveNeeded = true;
  }

  if (!saveNeeded) return;
  // The damaged file is moved aside before Save replaces it, so its bytes survive under a name
  // such as the file name plus ".corrupt-" and the time stamp, with ".2" added when that name is
  // taken.
  if (exists && damaged) {
    fDamagedFileKeptAs = MoveAside(file, fs::path(file.string() + ".corrupt-" + UtcStamp()));
  } else if (upgraded) {
    // The copy comes from the bytes read before the upgrade and is written before Save replaces
    // the file.
    fUpgradeBackupFile = KeepCopy(original, fs::path(file.string() + ".v1.bak"));
  }
  Save(aFileName);
}

void TqtnMainData::ResetToDefaults() {
  // fWasReset stays set until the window calls ClearWasReset; the next Open clears it too.
  fWasReset = true;
  fCollection->Clear();
  fConfigEntity.reset();
  fUserEntity.reset();
  // The entity pointers are cleared before the default content goes in, and LoadCurrent then sets
  // them again from the new entities.
  qtnDataDefaultDatabase(*fCollection);
  LoadCurrent();
  fCollection->SetVersion(cDataSchemaVersion);
}

void TqtnMainData::Save(std::string_view aFileName) {
  if (fSaveRefused)
    throw EqtnDataFileTooNew("TqtnMainData.Save: the settings file belongs to a newer version of the program");
  // The current entities go into the collection first, so the file gets the latest config, rider
  // and device entities.
  StoreEntities();
  // Not saved (an exception): the changes still wait.
  fCollection->SaveToFile(DataFileName(aFileName), 0, cDataFileMode);
}

void TqtnMainData::StoreEntities() {
  // The configuration goes in through Update, while the rider and device go in through
  // AddOrReplace; the device only after SelectDevice has run.
  if (fConfigEntity) fCollection->Update(fConfigEntity);
  if (fUserEntity) fCollection->AddOrReplace(fUserEntity);
  if (fDeviceSelected && fDeviceEntity) fCollection->AddOrReplace(fDeviceEntity);
}

bool TqtnMainData::IsModified() { return fCollection->IsModified(); }

std::int64_t TqtnMainData::NewId() { return fCollection->NewID(); }

yrn::IyrnEavEntityPtr TqtnMainData::FirstOfType(std::string_view aType) {
  // The query lists attribute and value pairs; here only the type attribute "0" is matched.
  const auto list = fCollection->FindEntities({yrn::TyrnVariant("0"), yrn::TyrnVariant(aType)});
  yrn::IyrnEavEntityPtr first;
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    const auto entity = list->Get(i);
    // The lowest ID wins, so with two configuration entities, IDs 1 and 7, entity 1 is used
    // whatever order the list has.
    if (!first || entity->GetID() < first->GetID()) first = entity;
  }
  return first;
}

void TqtnMainData::LoadCurrent() {
  fConfigEntity = FirstOfType(cEntityTypeConfig);
  if (!fConfigEntity)
    throw std::runtime_error("TqtnMainData.LoadCurrent: the data file holds no configuration");
  const std::int64_t startup = qtnReadInt64(fConfigEntity, "3", 0);
  // A missing "3" reads as 0. When that rider ID is not found, the Guest rider is used, and if
  // Guest is missing too it is recreated.
  fUserEntity = fCollection->TryGet(startup);
  if (!fUserEntity) fUserEntity = fCollection->TryGet(cGuestUserId);
  if (!fUserEntity) {
    TqtnDataUser guest;
    guest.Defaults("guest");
    guest.ID = cGuestUserId;
    fUserEntity = qtnDataNewEntity(cGuestUserId, cEntityTypeUser);
    guest.WriteEntity(fUserEntity);
    fCollection->AddOrReplace(fUserEntity);
    // The configuration is pointed at the recreated Guest, so the next load finds the rider
    // directly.
    qtnWriteInt(fConfigEntity, "3", cGuestUserId);
    fCollection->AddOrReplace(fConfigEntity);
  }
  fConfig = ReadConfig();
  fUser = ReadUser();
  // Runs last, after the rider entity is settled, so the index includes any Guest just added.
  RebuildLoginIndex();
}

TqtnDataConfig TqtnMainData::ReadConfig() const {
  return TqtnDataConfig::ReadEntity(Require(fConfigEntity, "the configuration"));
}

void TqtnMainData::WriteConfig(const TqtnDataConfig& aConfig) {
  // Works on a copy, so forcing the entity's ID leaves the caller's record untouched.
  TqtnDataConfig config = aConfig;
  // The entity keeps its ID, and so its place in the collection.
  config.ID = Require(fConfigEntity, "the configuration")->GetID();
  config.WriteEntity(fConfigEntity);
  fCollection->SetModified(true);
  // Reading back makes Config() match the stored attributes, including the substituted ID, before
  // the callback runs.
  fConfig = ReadConfig();
  if (fOnConfigChanged) fOnConfigChanged();
}

void TqtnMainData::IncFirstRunCounter() {
  // Starts from the cached record; IsFirstRun holds while the counter is below 1, so the first
  // call turns 0 into 1 and ends the first run.
  TqtnDataConfig config = fConfig;
  ++config.FirstRunCounter;
  WriteConfig(config);
}

TqtnDataUser TqtnMainData::ReadUser() const {
  return TqtnDataUser::ReadEntity(Require(fUserEntity, "the current user"));
}

void TqtnMainData::SelectUser(std::int64_t aId) {
  // Only changes the current rider; the start-up rider in attribute "3" and the login index stay
  // as they were.
  fUserEntity = fCollection->Get(aId);
  fUser = ReadUser();
}

void TqtnMainData::StoreUser(const TqtnDataUser& aUser) {
  // A new entity is built from the record and put under the record's ID; the index is rebuilt
  // because the sign-in name may have changed.
  const auto entity = qtnDataNewEntity(aUser.ID, cEntityTypeUser);
  aUser.WriteEntity(entity);
  fCollection->AddOrReplace(entity);
  fUserEntity = entity;
  fUser = ReadUser();
  RebuildLoginIndex();
}

void TqtnMainData::RebuildLoginIndex() {
  fLoginIndex.clear();
  const auto list = fCollection->FindEntities({yrn::TyrnVariant("0"), yrn::TyrnVariant(cEntityTypeUser)});
  std::vector<yrn::IyrnEavEntityPtr> users;
  for (std::int32_t i = 0; i < list->Count(); ++i) users.push_back(list->Get(i));
  // Ascending IDs plus emplace keeping the first key mean the lowest ID wins for names that match
  // after upper-casing: "anna" with ID 5 and "Anna" with ID 3 both become "ANNA", and "ANNA" maps
  // to 3.
  std::stable_sort(users.begin(), users.end(),
                   [](const auto& aLeft, const auto& aRight) { return aLeft->GetID() < aRight->GetID(); });
  for (const auto& user : users)
    fLoginIndex.emplace(UpperCase(qtnReadText(user, "157")), user->GetID());
}

bool TqtnMainData::FindLogin(std::string_view aName, std::int64_t& aId) const {
  // aId is 0 whenever the name is not found.
  aId = 0;
  const auto it = fLoginIndex.find(UpperCase(aName));
  if (it == fLoginIndex.end()) return false;
  aId = it->second;
  return true;
}

bool TqtnMainData::CheckLogin(std::string_view aName, std::string_view aPassword,
                              std::int64_t& aId) {
  if (!FindLogin(aName, aId)) return false;
  // The entity is fetched again by ID. A rider without attribute "161" never matches, even for an
  // empty aPassword.
  const auto entity = fCollection->TryGet(aId);
  if (!entity || !qtnHasAttribute(entity, "161")) return false;
  const std::string stored = qtnReadText(entity, "161");
  // Lengths are compared first, so only the comparison of equal lengths runs over every byte.
  if (stored.size() != aPassword.size()) return false;
  unsigned char diff = 0;  // the same time for every stored value of this length
  for (std::size_t i = 0; i < stored.size(); ++i)
    diff |= static_cast<unsigned char>(stored[i] ^ aPassword[i]);
  return diff == 0;
}

void TqtnMainData::SelectDevice(std::int32_t aPart1, std::int32_t aPart2, std::int32_t aPart3) {
  // Matches devices of Kind 1 whose three serial parts, attributes "6" to "8", equal the given
  // ones.
  const auto list = fCollection->FindEntities(
      {yrn::TyrnVariant("0"), yrn::TyrnVariant(cEntityTypeDevice), yrn::TyrnVariant("5"),
       yrn::TyrnVariant(std::int32_t{1}), yrn::TyrnVariant("6"), yrn::TyrnVariant(aPart1),
       yrn::TyrnVariant("7"), yrn::TyrnVariant(aPart2), yrn::TyrnVariant("8"),
       yrn::TyrnVariant(aPart3)});
  yrn::IyrnEavEntityPtr found;
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    const auto entity = list->Get(i);
    // Among duplicates the lowest ID is chosen, as in FirstOfType.
    if (!found || entity->GetID() < found->GetID()) found = entity;
  }
  if (found) {
    fDeviceEntity = found;
  } else {
    TqtnDataDeviceSettings device;
    device.ID = NewId();
    device.Kind = 1;
    device.SerialPart1 = aPart1;
    device.SerialPart2 = aPart2;
    device.SerialPart3 = aPart3;
    device.CadenceForceStop = false;
    // These are the same values ReadEntity uses for missing calibration attributes, so a new
    // device reads the same as one stored without calibration.
    device.TorqueLowSpeed = 166;
    device.TorqueHighSpeed = 153;
    device.CalibrationTemperature = 30.0f;
    device.TorqueSlope = 1.0f;
    // The entity must exist before WriteDevice, which requires it and copies its ID into the
    // record.
    fDeviceEntity = qtnDataNewEntity(device.ID, cEntityTypeDevice);
    WriteDevice(device);
    // In the collection at once, so a second selection before the next
    // save finds it instead of starting over.
    fCollection->Add(fDeviceEntity);
  }
  fDevice = ReadDevice();
  // From now on StoreEntities also puts this device back at each Save.
  fDeviceSelected = true;
}

TqtnDataDeviceSettings TqtnMainData::ReadDevice() const {
  return TqtnDataDeviceSettings::ReadEntity(Require(fDeviceEntity, "the selected device"));
}

void TqtnMainData::WriteDevice(const TqtnDataDeviceSettings& aDevice) {
  // Raises before any copy is made when no device has been selected.
  Require(fDeviceEntity, "the selected device");
  TqtnDataDeviceSettings device = aDevice;
  device.ID = fDeviceEntity->GetID();  // the entity keeps its place in the collection
  device.WriteEntity(fDeviceEntity);
  // Re-reading keeps Device() equal to the stored attributes, including the stages that the writer
  // skipped when Kind is not 1.
  fDevice = ReadDevice();
  fCollection->SetModified(true);
}

}  // namespace qtn
