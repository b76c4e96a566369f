// The path routines of a library: splitting a path into drive, directory, name and extension,
// putting one together from parts of others, the archive file beside a catalog and the image path
// of an entry. Paths are POSIX paths of any length; there are no drive letters, so the drive
// component is always empty, and directories end at the last "/".
#pragma once

#include <string>

#include "runtime/platform.h"

namespace daruze::library {

struct PathParts {
  std::string drive;      // always empty here
  std::string directory;  // up to and including the last "/"
  std::string name;       // up to the last "." behind the directory
  std::string extension;  // from that "." to the end, or empty
};

PathParts SplitPath(const std::string& path);

// The path with each component that is given (not null) put in place of its own; an empty string
// drops the component.
std::string ComposePath(const std::string& path, const char* drive, const char* directory,
                        const char* name, const char* extension);

// Each component from `second` where its mask bit is set, else from `first`: bit 0 drive, bit 1
// directory, bit 2 name, bit 3 extension.
std::string MixPaths(const std::string& first, const std::string& second, unsigned mask);

// The directory, then "/" unless it already ends in "/", then the name.
std::string ImagePath(const std::string& directory, const std::string& name);

// The archive file of a catalog: the catalog path with the extension ".CLH". When no file of that
// exact name exists but exactly one file in its directory has that name ignoring the case of ASCII
// letters (as libraries copied from MS-DOS media arrive), that file is the archive.
std::string ArchivePathBeside(runtime::Platform& platform, const std::string& catalogPath);

// Whether two paths name one file: they are the same path, or both name one existing file (through
// a link, another spelling of its folder, or a second hard link).
bool NameOneFile(runtime::Platform& platform, const std::string& first, const std::string& second);

}  // namespace daruze::library
