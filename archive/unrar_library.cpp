// libunrar bound by name at its first use, and the once-per-process choice of provider.
#include <clocale>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "archive/rar_library.h"
#include "archive/rar_scan.h"
#include "archive/unrar_abi.h"
#include "archive/wide_text.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/shared_library.h"

namespace qlx::archive {

namespace {

using namespace unrar;

// Characters offered for a whole name or link target (the library's own limit
// for a name is far below).
constexpr std::size_t kNameBufferChars = 65536;

// One open archive: the library's handle and what its callback needs.
struct UnrarArchive {
  void* handle = nullptr;
  std::string path;
  std::function<void()> on_data;
  std::exception_ptr raised;  // what on_data raised, until it passes on
  std::vector<wchar_t> name = std::vector<wchar_t>(kNameBufferChars);
  std::vector<wchar_t> target = std::vector<wchar_t>(kNameBufferChars);
  RARHeaderDataEx header{};
  RarScan scan;            // the archive's own headers, read when it was opened
  std::size_t entry = 0;   // the file header the next ReadHeader gives
  // A RAR 4 archive's link targets, read at its first link.
  std::optional<std::vector<std::pair<std::size_t, std::string>>> rar4_links;
};

// The most of a RAR 4 link's data taken as its target (a path; the library
// itself takes no more than its own name limit).
constexpr std::size_t kMaxRar4Target = 4096;

// The library calls back on the GUI thread, inside its own functions; nothing
// may be thrown through them, so an exception waits in the archive until the
// call returns.
int QLX_LIBRARY_CALL OnLibraryMessage(unsigned msg, std::intptr_t user_data, std::intptr_t, std::intptr_t) {
  auto* arc = reinterpret_cast<UnrarArchive*>(user_data);
  switch (msg) {
    case UCM_PROCESSDATA:
      if (arc->raised) return -1;
      if (arc->on_data) {
        try {
          arc->on_data();
        } catch (...) {
          arc->raised = std::current_exception();
          return -1;
        }
      }
      return 1;
    case UCM_CHANGEVOLUME:
    case UCM_CHANGEVOLUMEW:
      return -1;  // an update is one file: another volume is never looked for
    case UCM_NEEDPASSWORD:
    case UCM_NEEDPASSWORDW:
      return -1;  // a password, when there is one, was given before
    default:
      return 0;  // UCM_LARGEDICT and later messages: refused
  }
}

// The library takes a RAR 5 archive cut short between two blocks (a partial
// download) for a whole one: it ends where the file ends. The end block says.
bool Cut(const RarScan& scan) { return scan.format == 5 && !scan.complete && !scan.encrypted_headers; }

// True when the library gave `given` for the stored name `stored` after putting
// '_' in place of characters its platform cannot take (on Windows ':', and ''
// in RAR 5 names): the same length, and every difference a '_' in `given`.
// The stored name is then the entry's name, judged (and refused) as it stands,
// never extracted under the library's substitute.
bool Substituted(const std::string& stored, const std::string& given) {
  if (stored.size() != given.size() || stored == given) return false;
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (stored[i] != given[i] && given[i] != '_') return false;
  return true;
}

std::string Narrow(const wchar_t* text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return Utf8FromWide(std::wstring_view(text, n)).value_or("");
}

class UnrarLibrary final : public Library {
 public:
  explicit UnrarLibrary(std::unique_ptr<SharedLibrary> lib) : lib_(std::move(lib)) {
    open_ = Bind<RAROpenArchiveExFn>("RAROpenArchiveEx");
    close_ = Bind<RARCloseArchiveFn>("RARCloseArchive");
    read_ = Bind<RARReadHeaderExFn>("RARReadHeaderEx");
    process_ = Bind<RARProcessFileWFn>("RARProcessFileW");
    password_ = Bind<RARSetPasswordFn>("RARSetPassword");
  }

  void* OpenArchive(const OpenRequest& request, ArchiveInfo& info) override {
    info = {};
    auto arc = std::make_unique<UnrarArchive>();
    arc->path = request.path;
    arc->on_data = request.on_data;
    std::optional<std::wstring> path = WideFromUtf8(request.path);
    if (!path) {
      info.result = ERAR_EOPEN;
      return nullptr;
    }
    std::vector<char> comment(kCommentBufferSize, ' ');
    RAROpenArchiveDataEx data{};
    data.ArcNameW = path->data();
    data.OpenMode = request.mode;
    data.CmtBuf = comment.data();
    data.CmtBufSize = static_cast<std::uint32_t>(comment.size());
    data.Callback = &OnLibraryMessage;
    data.UserData = reinterpret_cast<std::intptr_t>(arc.get());
    arc->handle = open_(&data);
    info.result = data.OpenResult;
    if (info.result == 0 && arc->handle == nullptr) info.result = ERAR_UNKNOWN;
    if (info.result != 0) return nullptr;  // the library's handle is not valid
    info.volume = (data.Flags & ROADF_VOLUME) != 0;
    if (data.CmtState == 1) info.comment = std::string(comment.data(), ::strnlen(comment.data(), comment.size()));
    arc->scan = ScanRar(request.path);
    return arc.release();
  }

  void SetPassword(void* handle, const std::string& password) override {
    std::vector<char> text(password.begin(), password.end());
    text.push_back('\0');
    password_(static_cast<UnrarArchive*>(handle)->handle, text.data());
  }

  int ReadHeader(void* handle, EntryHeader& out) override {
    auto* arc = static_cast<UnrarArchive*>(handle);
    RARHeaderDataEx& h = arc->header;
    std::memset(&h, 0, sizeof(h));
    arc->name[0] = 0;
    arc->target[0] = 0;
    h.FileNameEx = arc->name.data();
    h.FileNameExSize = static_cast<std::uint32_t>(arc->name.size());
    h.RedirName = arc->target.data();
    h.RedirNameSize = static_cast<std::uint32_t>(arc->target.size());
    const int status = read_(arc->handle, &h);
    if (status == ERAR_END_ARCHIVE && Cut(arc->scan)) return ERAR_BAD_DATA;
    if (status != ERAR_SUCCESS) return status;
    out = {};
    if (arc->name[0] != 0) {
      out.name = Narrow(arc->name.data(), arc->name.size());
    } else {
      // A library without FileNameEx: the fixed field holds at most 1023
      // characters, so a name that fills it may have been cut.
      out.name = Narrow(h.FileNameW, kFixedNameChars);
      out.whole_name = std::wcslen(h.FileNameW) < kFixedNameChars - 1;
    }
    if (arc->entry < arc->scan.files.size() && Substituted(arc->scan.files[arc->entry].name, out.name))
      out.name = arc->scan.files[arc->entry].name;
    ++arc->entry;
    if (out.name.empty()) out.whole_name = false;  // not text: refused, never guessed
    out.flags = h.Flags;
    out.unpacked_size = (static_cast<std::uint64_t>(h.UnpSizeHigh) << 32) | h.UnpSize;
    out.redirection = static_cast<Redirection>(h.RedirType);
    out.redirection_target = Narrow(arc->target.data(), arc->target.size());
    if (out.redirection == Redirection::UnixSymlink && out.redirection_target.empty() && arc->scan.format == 4) {
      // The library reports a RAR 4 link without its target, which is the
      // entry's data (read as is, never unpacked) and which the library does
      // not hand to the callback when it tests the entry: read from the
      // archive here, so the link is judged by where it points.
      if (!arc->rar4_links) arc->rar4_links = Rar4LinkTargets(arc->path, kMaxRar4Target);
      for (const auto& [index, target] : *arc->rar4_links)
        if (index == arc->entry - 1) out.redirection_target = target;
    }
    return ERAR_SUCCESS;
  }

  int ProcessFile(void* handle, int operation, const std::string& dest_path, const std::string& dest_name) override {
    auto* arc = static_cast<UnrarArchive*>(handle);
    std::optional<std::wstring> path = WideFromUtf8(dest_path);
    std::optional<std::wstring> name = WideFromUtf8(dest_name);
    if (!path || !name) return ERAR_ECREATE;
    // Hard-link and copy targets, and the safety of link targets, are judged
    // against the destination path: the root, never the current folder.
    const int result = process_(arc->handle, operation, path->empty() ? nullptr : path->data(),
                                name->empty() ? nullptr : name->data());
    if (arc->raised) {
      std::exception_ptr raised = arc->raised;
      arc->raised = nullptr;
      std::rethrow_exception(raised);
    }
    return result;
  }

  int CloseArchive(void* handle) override {
    std::unique_ptr<UnrarArchive> arc(static_cast<UnrarArchive*>(handle));
    return close_(arc->handle);
  }

  std::string Name() const override { return "libunrar (" + lib_->Origin() + ")"; }
  bool WorksUnseen() const override { return true; }

 private:
  static constexpr std::uint32_t kCommentBufferSize = 16384;

  template <typename Fn>
  Fn Bind(const char* name) {
    void* address = lib_->Symbol(name);
    if (address == nullptr) Raise(ErrorKind::LibraryMissing, lib_->Origin() + " lacks the export " + name);
    Fn fn;
    static_assert(sizeof(fn) == sizeof(address));
    std::memcpy(&fn, &address, sizeof(fn));
    return fn;
  }

  std::unique_ptr<SharedLibrary> lib_;
  RAROpenArchiveExFn open_ = nullptr;
  RARCloseArchiveFn close_ = nullptr;
  RARReadHeaderExFn read_ = nullptr;
  RARProcessFileWFn process_ = nullptr;
  RARSetPasswordFn password_ = nullptr;
};

Library* g_override = nullptr;

}  // namespace

void UseUtf8CharacterType() {
  static const bool done = [] {
    const char* now = std::setlocale(LC_CTYPE, "");
    if (now != nullptr && (std::strstr(now, "UTF-8") != nullptr || std::strstr(now, "utf8") != nullptr)) return true;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
    return true;
  }();
  (void)done;
}

std::unique_ptr<Library> LoadUnrar(const std::vector<std::string>& candidates) {
  std::string reasons;
  for (const auto& candidate : candidates) {
    std::string error;
    auto lib = LoadSharedLibrary(candidate, &error);
    if (lib) {
      try {
        return std::make_unique<UnrarLibrary>(std::move(lib));
      } catch (const Failure& missing_export) {
        error = missing_export.detail();
      }
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += error;
  }
  Raise(ErrorKind::LibraryMissing, "libunrar cannot be loaded: " + reasons);
}

std::vector<std::string> UnrarCandidates(const std::string& program_folder) {
  const std::vector<std::string>& names = UnrarLibraryNames();
  std::vector<std::string> candidates = {ResolveCase(InFolder(program_folder, names.front()))};
  candidates.insert(candidates.end(), names.begin(), names.end());
  return candidates;
}

namespace {

// The provider this process chose: one per process, made again only by
// ReloadExtraction (an update replaced the library).
struct Choice {
  std::unique_ptr<Library> chosen;
  std::optional<Failure> failed;
  bool tried = false;
};

Choice& TheChoice() {
  static Choice choice;
  return choice;
}

}  // namespace

Library& ActiveLibrary() {
  if (g_override != nullptr) return *g_override;
  // Chosen once: a library that appears later in the process (planted while an
  // update downloads) is not loaded before the next start or ReloadExtraction.
  Choice& choice = TheChoice();
  if (!choice.tried) {
    choice.tried = true;
    try {
      choice.chosen = LoadUnrar(UnrarCandidates(Services().ProgramFolder()));
      UseUtf8CharacterType();
    } catch (const Failure&) {
      try {
        choice.chosen = MakeFallbackLibrary();
      } catch (const Failure& none) {
        choice.failed = none;
      }
    }
  }
  if (choice.failed) throw *choice.failed;
  return *choice.chosen;
}

void ChooseLibrary(const std::string& library_path) {
  Choice& choice = TheChoice();
  choice.chosen.reset();  // the library is unloaded here
  choice.failed.reset();
  choice.tried = false;
  choice.chosen = LoadUnrar({library_path});
  choice.tried = true;
  UseUtf8CharacterType();
}

void UseLibraryForTesting(Library* library) { g_override = library; }

}  // namespace qlx::archive
