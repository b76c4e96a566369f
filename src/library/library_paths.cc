#include "library/library_paths.h"

#include <vector>

#include "format/archive_path.h"

namespace daruze::library {

PathParts SplitPath(const std::string& path) {
  PathParts parts;
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  parts.directory = path.substr(0, nameStart);
  size_t dot = path.rfind('.');
  // A dot in front of the name belongs to a directory: in "/a.b/NAME" the last dot is at 2 and the
  // name starts at 5, so there is no extension.
  if (dot == std::string::npos || dot < nameStart) dot = path.size();
  parts.name = path.substr(nameStart, dot - nameStart);
  parts.extension = path.substr(dot);
  return parts;
}

std::string ComposePath(const std::string& path, const char* drive, const char* directory,
                        const char* name, const char* extension) {
  PathParts parts = SplitPath(path);
  std::string out = drive != nullptr ? drive : parts.drive;
  out += directory != nullptr ? directory : parts.directory;
  out += name != nullptr ? name : parts.name;
  out += extension != nullptr ? extension : parts.extension;
  return out;
}

std::string MixPaths(const std::string& first, const std::string& second, unsigned mask) {
  PathParts a = SplitPath(first);
  PathParts b = SplitPath(second);
  std::string out = (mask & 1) != 0 ? b.drive : a.drive;
  out += (mask & 2) != 0 ? b.directory : a.directory;
  out += (mask & 4) != 0 ? b.name : a.name;
  out += (mask & 8) != 0 ? b.extension : a.extension;
  return out;
}

std::string ImagePath(const std::string& directory, const std::string& name) {
  std::string path = directory;
  // An empty directory gives "/NAME", in the root; callers that mean the current directory pass
  // ".".
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

std::string ArchivePathBeside(runtime::Platform& platform, const std::string& catalogPath) {
  std::string exact = ComposePath(catalogPath, nullptr, nullptr, nullptr, format::kArchiveExtension);
  runtime::FileInfo info;
  if (platform.Stat(exact.c_str(), info) == 0) return exact;
  PathParts parts = SplitPath(exact);
  std::vector<std::string> names;
  if (platform.ListDirectory(parts.directory.empty() ? "." : parts.directory.c_str(), names) != 0) {
    return exact;
  }
  std::optional<size_t> found = format::ArchiveNameAmong(names, parts.name + parts.extension);
  return found ? parts.directory + names[*found] : exact;
}

bool NameOneFile(runtime::Platform& platform, const std::string& first, const std::string& second) {
  if (first == second) return true;
  runtime::FileInfo a;
  runtime::FileInfo b;
  return platform.Stat(first.c_str(), a) == 0 && platform.Stat(second.c_str(), b) == 0 &&
         a.device == b.device && a.file == b.file;
}

}  // namespace daruze::library
