// The drives the program offers, in index order: the physical CD drives first (so their
// indexes stay stable), then the user's virtual recorder. When KELVANE_VIRTUAL_DRIVES names
// a description file, exactly the drives it describes exist, and no physical ones.
//
// Virtual recorders live for the whole process: a disc written in one survives closing and
// reopening it. They are made again when their description (the file's text, or the user's
// settings) changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/scsi_transport.h"
#include "device/virtual_recorder.h"

namespace kelvane {

struct LDriveEntry {
  std::string label;                           // the device path, or the virtual recorder's name
  std::string device_path;                     // physical drives only
  std::shared_ptr<LVirtualRecorder> recorder;  // virtual drives only
  bool IsVirtual() const { return recorder != nullptr; }
};

// The drives now, in index order. error receives a message when a description file is set
// but cannot be read or parsed (the list is then empty).
std::vector<LDriveEntry> ListDrives(std::string* error = nullptr);

// The image files the virtual recorder of drive index has saved (a disc burned there is an
// image file); empty for a physical drive or an index with no drive.
std::vector<std::string> SavedDiscFiles(std::size_t index);

// True when drive index is a virtual recorder whose loaded disc is read from the file at path
// (the same file, whatever name it is reached by): writing an image there would destroy the
// disc being copied.
bool IsLoadedDiscImage(std::size_t index, const std::string& path);

// Opens a transport on one drive; null when it cannot be opened.
std::unique_ptr<LSCSITransport> OpenDriveTransport(const LDriveEntry& drive);

// The root folder under which sys/class/block and dev are looked for ("/" unless a test
// sets another).
void SetDeviceRootForTests(const std::string& root);

}  // namespace kelvane
