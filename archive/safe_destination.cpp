#include "archive/safe_destination.h"

#include <filesystem>
#include <vector>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace qlx::archive {

namespace {

// Splits on '/' and '\', dropping empty and "." components.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name + '/') {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

bool Absolute(const std::string& name) { return !name.empty() && (name[0] == '/' || name[0] == '\\'); }

}  // namespace

Destination MapEntryPath(const std::string& root, const std::string& entry_name) {
  Destination d;
  if (Absolute(entry_name)) {
    d.reason = "absolute name";
    return d;
  }
  if (entry_name.find(':') != std::string::npos) {
    d.reason = "drive letter or stream name";
    return d;
  }
  const auto parts = Components(entry_name);
  if (parts.empty()) {
    d.reason = "names no file";
    return d;
  }
  for (const auto& p : parts) {
    if (p == "..") {
      d.reason = "climbs out with ..";
      return d;
    }
  }
  std::string current = root;
  bool exists = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string next = InFolder(current, parts[i]);
    if (exists) {
      next = ResolveCase(next);
      std::error_code ec;
      const auto status = fs::symlink_status(next, ec);
      exists = !ec && status.type() != fs::file_type::not_found;
      // The entry may replace a link of its own name, but nothing is written through one.
      if (exists && status.type() == fs::file_type::symlink && i + 1 < parts.size()) {
        d.reason = "passes through the link " + next;
        return d;
      }
    }
    current = next;
  }
  d.ok = true;
  d.path = current;
  d.depth = static_cast<int>(parts.size()) - 1;
  return d;
}

int FolderDepth(const std::string& entry_name) {
  const auto parts = Components(entry_name);
  return parts.empty() ? 0 : static_cast<int>(parts.size()) - 1;
}

bool LinkStaysInside(const std::string& target, int depth) {
  if (target.empty() || Absolute(target) || target.find(':') != std::string::npos) return false;
  bool named = false;
  for (const auto& p : Components(target)) {
    if (p == "..") {
      if (named || --depth < 0) return false;
    } else {
      named = true;
    }
  }
  return true;
}

}  // namespace qlx::archive
