// Folders of the C++ interface, opened once on the machine: every call on one reaches the folder
// that was opened, by a name in it.
#include <cerrno>
#include <string>

#include "daruze/daruze.hpp"
#include "format/names.h"
#include "runtime/files.h"
#include "runtime/platform.h"

namespace daruze {
namespace {

runtime::Platform& Machine() { return runtime::SystemPlatform(); }

Status HostError(int error) { return Status::Of(Status::Kind::HostError, 0, error != 0 ? error : EIO); }

// A name that stands for one file in the folder: no folder of its own, and not the folder itself or
// the one above it.
bool IsNameInFolder(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Folder::~Folder() { Close(); }

Folder::Folder(Folder&& other) noexcept : descriptor_(other.descriptor_), path_(std::move(other.path_)) {
  other.descriptor_ = 0;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = other.descriptor_;
    path_ = std::move(other.path_);
    other.descriptor_ = 0;
  }
  return *this;
}

void Folder::Close() {
  if (descriptor_ > 0) Machine().Close(descriptor_);
  descriptor_ = 0;
}

Status Folder::Open(const std::string& path) {
  Close();
  const int fd = Machine().OpenDirectory(path.empty() ? "." : path.c_str());
  if (fd < 0) return HostError(errno);
  descriptor_ = fd;
  path_ = path;
  return Status::Ok();
}

Status Folder::OpenChild(std::string_view name, Folder& child) const {
  child.Close();
  if (!is_open()) return Status::Of(Status::Kind::NotOpen);
  const std::string text(name);
  if (!IsNameInFolder(text)) return Status::Of(Status::Kind::InvalidArgument);
  runtime::Platform& machine = Machine();
  if (machine.MakeDirectoryIn(descriptor_, text.c_str(), 0777) != 0 && errno != EEXIST) return HostError(errno);
  // A link at the name fails instead of leading elsewhere.
  const int fd = machine.OpenIn(descriptor_, text.c_str(), runtime::kOpenRead | runtime::kOpenFolder, 0);
  if (fd < 0) return HostError(errno == ELOOP ? ENOTDIR : errno);
  child.descriptor_ = fd;
  child.path_ = path_ + (path_.empty() || path_.back() == '/' ? "" : "/") + text;
  return Status::Ok();
}

Folder::Holds Folder::What(std::string_view name) const {
  runtime::FileInfo info;
  const std::string text(name);
  if (!is_open() || Machine().StatIn(descriptor_, text.c_str(), info) != 0) return Holds::Nothing;
  if (info.IsRegular()) return Holds::File;
  if (info.IsFolder()) return Holds::Folder;
  return Holds::Other;
}

Status Folder::WriteFile(std::string_view name, ByteView bytes) const {
  if (!is_open()) return Status::Of(Status::Kind::NotOpen);
  const std::string text(name);
  if (!IsNameInFolder(text)) return Status::Of(Status::Kind::InvalidArgument);
  runtime::Platform& machine = Machine();
  int fd = -1;
  const std::string fresh = runtime::MakeFileInFolder(machine, descriptor_, fd);
  if (fresh.empty()) return HostError(errno);
  int error = 0;
  if (machine.Write(fd, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) error = errno;
  if (machine.Close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && machine.RenameIn(descriptor_, fresh.c_str(), text.c_str()) != 0) error = errno;
  if (error != 0) {
    machine.UnlinkIn(descriptor_, fresh.c_str());
    return HostError(error);
  }
  return Status::Ok();
}

}  // namespace daruze
