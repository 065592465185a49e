#include "core/archive_name.h"

#include <string_view>

#include "core/program_folder.h"
#include "core/update_trust.h"
#include "platform/paths.h"
#include "platform/shared_library.h"

namespace qlx::core {

std::string FileUrl(const std::string& base_url, const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::string url = base_url;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // What a path segment holds as it stands: unreserved, sub-delims, ':' and
    // '@', and escapes already written.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos ||
                      (c == '%' && i + 2 < name.size() && hex(name[i + 1]) && hex(name[i + 2]));
    if (keep) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

namespace {

// The name may stand for a file in the program folder that the launcher may
// write and delete: everything IsSafeArchiveName asks but the code rule.
bool NamesAnArchiveFile(const std::string& name) {
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return false;  // "", ".", "..", "..."
  if (name.back() == '.' || name.back() == ' ') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  // On Windows a '~' may make a short name that stands for a long one (TIRVAL~1.EXE).
  if (name.find('~') != std::string::npos) return false;
  // A device: written there, the archive would go wherever the device leads.
  if (qlx::IsDeviceName(name)) return false;
  // The launcher's own files, its program and the library it loads among
  // them: an archive never lands on one, and a download record naming one
  // never deletes it.
  return !IsLauncherFileName(name);
}

}  // namespace

bool IsSafeArchiveName(const std::string& name) {
  // A file the system would load or run beside the launcher or the game (a
  // partial bcrypt.dll, say) is never an archive's name.
  return NamesAnArchiveFile(name) && !qlx::IsCodeFileName(name);
}

bool IsRemovablePartialName(const std::string& name) { return NamesAnArchiveFile(name); }

}  // namespace qlx::core
