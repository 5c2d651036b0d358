// The data model: the configuration, the riders and the stored calibration
// of each Dorv trainer, kept in one EAV collection in the data file
// "zelvo.data" of the data folder.
//
// The file is only ever replaced whole (temporary file, sync, rename). A
// file that cannot be understood is moved aside under a new name before the
// default content is written, and a file of an older layout is copied aside
// before the first save of its upgraded content. A file written by a newer
// version of the program is never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ridedata/model/data_types.h"
#include "support/store/eav.h"

namespace yrn {
class TyrnFolders;
}

namespace qtn {

// The data file's schema version.
inline constexpr std::int32_t cDataSchemaVersion = 2;
// The ID of the built-in Guest rider and of the configuration entity.
inline constexpr std::int64_t cGuestUserId = 2;
inline constexpr std::int64_t cConfigEntityId = 1;

// Raised by Open for a data file of a schema newer than this program knows;
// the file is left as it is and the data model refuses to save.
class EqtnDataFileTooNew : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new entity of the given type (attribute "0") with the given ID.
yrn::IyrnEavEntityPtr qtnDataNewEntity(std::int64_t aId, std::string_view aType);
// Fills the default content into an empty collection: the configuration
// (ID 1, start-up rider 2) and the Guest rider (ID 2).
void qtnDataDefaultDatabase(yrn::IyrnEavCollection& aCollection);

class TqtnMainData {
 public:
  using TConfigChanged = std::function<void()>;

  // Keeps the folders (not owned) and starts with an empty collection.
  explicit TqtnMainData(const yrn::TyrnFolders& aFolders);
  TqtnMainData(const TqtnMainData&) = delete;
  TqtnMainData& operator=(const TqtnMainData&) = delete;

  // Loads the data file, upgrades an older schema with aUpgrader (none: no
  // upgrade), or fills the default content when there is no file. Content
  // that cannot be read, upgraded or turned into the current records is
  // replaced by the default content (WasReset) after the file was moved
  // aside (DamagedFileKeptAs). Raises EqtnDataFileTooNew for a file of a
  // newer schema, and passes on errors reading the file or keeping a copy.
  void Open(yrn::TyrnEavCollectionTransformer* aUpgrader, std::string_view aFileName = {});
  // Puts the current entities back and replaces the data file.
  void Save(std::string_view aFileName = {});
  void StoreEntities();

  // The data folder joined with aFileName, or with "zelvo.data" when it is
  // empty; the name must be one plain path component.
  std::filesystem::path DataFileName(std::string_view aFileName = {}) const;
  bool DataFileExists(std::string_view aFileName = {}) const;

  bool IsModified();
  std::int64_t NewId();

  TqtnDataConfig ReadConfig() const;
  // Writes the record into the configuration entity, marks the collection
  // modified, re-reads Config and calls the change callback.
  void WriteConfig(const TqtnDataConfig& aConfig);
  bool IsFirstRun() const { return fConfig.FirstRunCounter < 1; }
  void IncFirstRunCounter();

  TqtnDataUser ReadUser() const;
  // Raises "TyrnEavCollection: ID does not exsist" for an unknown ID.
  void SelectUser(std::int64_t aId);
  void StoreUser(const TqtnDataUser& aUser);

  void RebuildLoginIndex();
  bool HasSeveralUsers() const { return fLoginIndex.size() > 1; }
  bool FindLogin(std::string_view aName, std::int64_t& aId) const;
  // True when the name is found and the stored password value equals
  // aPassword; aId is set whenever the name is found.
  bool CheckLogin(std::string_view aName, std::string_view aPassword, std::int64_t& aId);

  // Finds or creates the settings of the Dorv trainer with these serial
  // number groups and makes them the selected device. A new settings entity
  // joins the collection at once.
  void SelectDevice(std::int32_t aPart1, std::int32_t aPart2, std::int32_t aPart3);
  TqtnDataDeviceSettings ReadDevice() const;
  void WriteDevice(const TqtnDataDeviceSettings& aDevice);

  void LoadCurrent();

  const TqtnDataConfig& Config() const { return fConfig; }
  const TqtnDataUser& User() const { return fUser; }
  const TqtnDataDeviceSettings& Device() const { return fDevice; }
  bool DeviceSelected() const { return fDeviceSelected; }
  const yrn::IyrnEavCollectionPtr& Collection() const { return fCollection; }
  const yrn::IyrnEavEntityPtr& ConfigEntity() const { return fConfigEntity; }
  const yrn::IyrnEavEntityPtr& UserEntity() const { return fUserEntity; }
  const yrn::IyrnEavEntityPtr& DeviceEntity() const { return fDeviceEntity; }

  void SetOnConfigChanged(TConfigChanged aCallback) { fOnConfigChanged = std::move(aCallback); }
  // Set when Open replaced unreadable content by the default content; the
  // main window shows "Settings file was corrupted\r\nyou will have to enter
  // your settings again" and clears it.
  bool WasReset() const { return fWasReset; }
  void ClearWasReset() { fWasReset = false; }
  // Where the last Open moved a damaged data file (empty when it did not).
  const std::filesystem::path& DamagedFileKeptAs() const { return fDamagedFileKeptAs; }
  // Where the last Open kept the file of the older schema before saving the
  // upgraded content (empty when there was no upgrade).
  const std::filesystem::path& UpgradeBackupFile() const { return fUpgradeBackupFile; }

  // The corrupted-settings message.
  static constexpr std::string_view cResetMessage =
      "Settings file was corrupted\r\nyou will have to enter your settings again";

 private:
  void ResetToDefaults();
  yrn::IyrnEavEntityPtr FirstOfType(std::string_view aType);

  const yrn::TyrnFolders& fFolders;
  yrn::IyrnEavCollectionPtr fCollection;
  yrn::IyrnEavEntityPtr fConfigEntity;
  TqtnDataConfig fConfig;
  yrn::IyrnEavEntityPtr fUserEntity;
  TqtnDataUser fUser;
  yrn::IyrnEavEntityPtr fDeviceEntity;
  TqtnDataDeviceSettings fDevice;
  bool fDeviceSelected = false;
  std::map<std::string, std::int64_t> fLoginIndex;
  TConfigChanged fOnConfigChanged;
  bool fWasReset = false;
  bool fSaveRefused = false;  // the file on disk belongs to a newer version
  std::filesystem::path fDamagedFileKeptAs;
  std::filesystem::path fUpgradeBackupFile;
};

}  // namespace qtn
